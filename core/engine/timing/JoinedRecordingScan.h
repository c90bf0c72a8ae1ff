#pragma once
// Finds recordings joined end to end in a file whose demuxer flags time discontinuities. The
// times of one stream are searched for a jump by sampling and narrowing down (TimeJumpSearch);
// only when one is found is the whole file read to learn each recording's byte position and time
// offset. A jump is treated as the ffmpeg command line treats one: a decode time that goes back by
// more than 0.1 s, or forward by more than 10 s. A file is examined once per process: every
// decoding object of the same file content shares the result.
#include "engine/state/NrFile.h"

// Takes the file's timeline (examining the file when no object of the process has; later calls
// only attach); when it holds joined recordings, lets the demuxer slot's reads move packet times
// onto it.
void findJoinedRecordings(nr_file* file, DemuxerSlot& demuxer);
