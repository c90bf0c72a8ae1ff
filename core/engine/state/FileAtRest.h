#pragma once
// The one "at rest" of a decoding object's file, asked alike by the video, the sound, the open and
// the reference path: unchanged for the settle time, or finished by its container's writer
// (engine/file/WrittenEnd.h, engine/file/FinishedEndMark.h). What a demuxer read at the file's end
// while the file is not at rest is never answered.
#include "engine/state/NrFile.h"

bool fileAtRest(const nr_file& file);

// Whether the end a demuxer of the file met is where the file's writer may have got to: it read to
// the file's end, or it reads no further than the index it made when it opened and the file holds
// bytes past the whole boxes of that index (a fragment written in part).
bool endMetIsWrittenEnd(const nr_file& file, const AVFormatContext* demuxer);
