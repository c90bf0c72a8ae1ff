#pragma once
// Frame 0's time stamp in containers that carry decode times only (AVI; a raw MPEG-1/2 video stream,
// whose pictures are timed by their decode times). There the decoder gives
// each frame the decode time of the packet it received when the frame came out, so every frame's
// time is its presentation number shifted by the decoder's reordering delay: the first frame's
// time tells that shift.
#include "foundation/NrResult.h"

struct nr_file;

// For such a container: decodes the first frame of the freshly opened video stream, keeps its time
// stamp in the file as frame 0's, and positions the decoder back at the start. Does nothing for
// other containers. A first frame that cannot be decoded leaves the stream's start time in charge.
NrResult learnFirstDecodedTimestamp(nr_file* file);
