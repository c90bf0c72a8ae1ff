#pragma once
// Frame indexes and stream timestamps of a file's video stream. A frame index maps to a timestamp
// rounded toward zero; a timestamp maps to the nearest frame index; both are relative to the
// stream's start offset.
#include <cstdint>

struct nr_file;
struct AVFormatContext;
struct AVStream;
struct ContainerTraits;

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

// The presented time of a video stream's first frame (stream time base) by the container's times:
// its start time, the first decodable frame's when that comes earlier (firstTimestamp, 0 none) or
// outside the MPEG clock the first picture's place on its grid when that comes later,
// 0 for a start below 0 that an edit list cut, except on the MPEG clock, whose wrap puts a start
// below 0. 0 when the start is unknown.
std::int64_t firstPictureTime(const ContainerTraits& container, const AVStream* stream, std::int64_t firstTimestamp);
// The same for a stream whose start time is `startTime` (AV_NOPTS_VALUE unknown).
std::int64_t firstPictureTimeFromStart(const ContainerTraits& container, std::int64_t startTime,
                                       std::int64_t firstTimestamp);
// Frame 0's time stamp as the decoder hands it out: the first picture's time (the one the sound is
// placed against), except where the decoder's times are not the container's (decode times only).
std::int64_t videoStartOffset(const nr_file* file);
std::int64_t movStartTimeOffset(const nr_file* file);
std::int64_t frameToTimestamp(const nr_file* file, std::int32_t frame);
std::int64_t timestampToFrame(const nr_file* file, std::int64_t timestamp);
TimestampConversion makeTimestampConversion(const nr_file* file, std::int64_t value);
