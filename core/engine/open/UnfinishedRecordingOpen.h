#pragma once
// An open that fails on a recording still being written: the container's index or header is not
// written yet (an MP4 or MOV file gets its moov only when its recorder stops; an MXF file its
// index). Such a failure is told as a recording not finished, with what to do, rather than as a
// broken or unsupported file; a file at rest without such a trace keeps the failure it met.
#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

// `failure`, or, when it is the container's failure (unsupported, or an unexpected library
// failure) on a file that may still be written, the failure that says so.
NrResult unfinishedRecordingOr(const nr_file* file, NrResult failure);

// Whether the held file is an MP4 or QuickTime file whose top level reaches, before any moov, media
// data whose size is still the writer's placeholder (0): a recording whose recorder has not written
// its index yet (or never will, cut short by a crash). A file cut after its sizes were written
// (copied or downloaded in part) shows no such trace.
bool mp4IndexNotWrittenYet(const nr_file* file);
