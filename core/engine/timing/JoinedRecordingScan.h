#pragma once
// Finds recordings joined end to end in a file whose demuxer flags time discontinuities. A few
// byte positions spread over the file are sampled first; only when their times jump back, or
// forward by more than 10 s beyond what the bytes between them hold, is the whole file read to
// learn each recording's byte position and time offset. A jump is treated as the ffmpeg command
// line treats one: a decode time that goes back by more than 0.1 s, or forward by more than 10 s.
#include "engine/state/NrFile.h"

// Examines the file once (later calls only attach); when it holds joined recordings, fills the
// file's timeline and lets the demuxer slot's reads move packet times onto it.
void findJoinedRecordings(nr_file* file, DemuxerSlot& demuxer);
