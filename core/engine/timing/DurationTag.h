#pragma once
// A stream's length as a Matroska "DURATION" tag states it.
#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
}

// A Matroska "DURATION" tag in microseconds; AV_NOPTS_VALUE when there is none.
std::int64_t parseDurationTag(AVDictionary* metadata);
// One "HH:MM:SS.fraction" text in microseconds; AV_NOPTS_VALUE when invalid.
std::int64_t parseDurationText(const char* text);
