#pragma once
// The one "at rest" of a decoding object's file, asked alike by the video, the sound, the open and
// the reference path: unchanged for the settle time, or finished by its container's writer
// (engine/file/WrittenEnd.h, engine/file/FinishedEndMark.h). What a demuxer read at the file's end
// while the file is not at rest is never answered.
#include "engine/state/NrFile.h"

bool fileAtRest(const nr_file& file);
