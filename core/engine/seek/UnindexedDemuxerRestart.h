#pragma once
// A Matroska file written without Cues (the CLI's VC-2, whose packets carry no keyframe mark when
// muxed) gives its demuxer no keyframe to seek to: FFmpeg's seek fails at every time, the start's
// too, and leaves the demuxer somewhere on. Such a demuxer is opened anew instead, at the stream's
// first packet, and the decoder reads on from there to the frame asked for.
#include "engine/state/NrFile.h"

// Opens the video demuxer anew at its first packet when it holds no keyframe index for the stream
// (a seek could only fail), dropping what was decoded from the end the old one met, as any
// replaced demuxer does. True when it did.
bool restartUnindexedVideoDemuxer(nr_file* file);
