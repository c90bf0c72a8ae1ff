#pragma once
// The last check before a frame is handed over: does the decoded frame really present the
// requested timestamp? A frame that does not is never delivered; the request ends as skipped,
// with a notice for the user a limited number of times per file.
#include <cstdint>
#include <string>

#include "engine/state/TimestampRange.h"
#include "foundation/NrResult.h"

struct nr_file;
struct AVFrame;

// Where users report problems; appended to the notices.
extern const char* const supportContactAddress;

// Code 0 when the frame may be used for requestedTs, code 3 otherwise (with or without a notice).
NrResult validateOutputFrame(nr_file* file, const AVFrame* frame, std::int64_t requestedTs,
                             const TimestampRange& accurateRange, bool verified, bool forward);

// "[start, end]" with both ends as decimal numbers.
std::string formatTimestampRange(const TimestampRange& range);
