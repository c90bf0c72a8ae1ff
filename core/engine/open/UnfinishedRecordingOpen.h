#pragma once
// An open that fails on a recording still being written: the container's index or header is not
// written yet (an MP4 or MOV file gets its moov only when its recorder stops; an MXF file its
// index). Such a failure is told as a recording not finished, with what to do, rather than as a
// broken or unsupported file; a file at rest without such a trace keeps the failure it met.
#include <string>

#include "engine/file/Mp4FileEnd.h"
#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

// `failure`, or, when it is the container's failure (unsupported, or an unexpected library
// failure) on a file that may still be written, the failure that says so.
NrResult unfinishedRecordingOr(const nr_file* file, NrResult failure);

// What the top level of the held file, when it is an MP4 or QuickTime file, tells of its index
// (Mp4FileEnd.h).
Mp4IndexState mp4IndexState(const nr_file* file);

// The failure that tells an empty file (0 bytes) for what it is, with what to do.
NrResult emptyFileResult(const std::string& path);
