#pragma once
// Frame indexes and stream timestamps of a file's video stream. A frame index maps to a timestamp
// rounded toward zero; a timestamp maps to the nearest frame index; both are relative to the
// stream's start offset.
#include <cstdint>

struct nr_file;
struct AVFormatContext;

// What the frame-index arithmetic needs for one timestamp.
struct TimestampConversion {
    std::int64_t value = 0;
    std::int64_t timeBaseNum = 0;
    std::int64_t timeBaseDen = 1;
    std::int64_t rateNum = 0;
    std::int64_t rateDen = 0;
    std::int64_t startOffset = 0;
};

// The pure arithmetic, on explicit values.
std::int64_t frameToTimestampWith(std::int64_t frame, std::int64_t timeBaseNum, std::int64_t timeBaseDen,
                                  std::int64_t rateNum, std::int64_t rateDen, std::int64_t startOffset);
std::int64_t timestampToFrameWith(const TimestampConversion& conversion);

std::int64_t videoStartOffset(const nr_file* file);
std::int64_t movStartTimeOffset(const nr_file* file);
std::int64_t frameToTimestamp(const nr_file* file, std::int32_t frame);
std::int64_t timestampToFrame(const nr_file* file, std::int64_t timestamp);
TimestampConversion makeTimestampConversion(const nr_file* file, std::int64_t value);
