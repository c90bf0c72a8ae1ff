#include "engine/timing/Timestamps.h"

#include <algorithm>
#include <limits>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/state/NrFile.h"

namespace {

const AVFormatContext* videoDemuxer(const nr_file* file) {
    if (file->vid_format_ctx.ctx != nullptr) return file->vid_format_ctx.ctx;
    return file->header_format_ctx.ctx;
}

}  // namespace

std::int64_t frameToTimestampWith(std::int64_t frame, std::int64_t timeBaseNum, std::int64_t timeBaseDen,
                                  std::int64_t rateNum, std::int64_t rateDen, std::int64_t startOffset) {
    if (rateDen == 0) return 0;
    return startOffset + av_rescale_rnd(frame, rateDen * timeBaseDen, rateNum * timeBaseNum, AV_ROUND_ZERO);
}

std::int64_t timestampToFrameWith(const TimestampConversion& c) {
    if (c.value == AV_NOPTS_VALUE || c.startOffset == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    if (c.rateDen == 0) return 0;
    return av_rescale_rnd(c.value - c.startOffset, c.rateNum * c.timeBaseNum, c.rateDen * c.timeBaseDen,
                          AV_ROUND_NEAR_INF);
}

std::int64_t firstPictureTime(const ContainerTraits& container, const AVStream* stream, std::int64_t firstTimestamp) {
    return firstPictureTimeFromStart(container, stream != nullptr ? stream->start_time : AV_NOPTS_VALUE,
                                     firstTimestamp);
}

std::int64_t firstPictureTimeFromStart(const ContainerTraits& container, std::int64_t startTime,
                                       std::int64_t firstTimestamp) {
    if (startTime == AV_NOPTS_VALUE) return 0;
    // An MPEG stream whose 33-bit clock wraps inside the file starts below zero once FFmpeg has
    // unwrapped its times; its first frame is still frame 0.
    if (container.mpegClock && startTime < 0) return startTime;
    // The first picture belongs later than the stream's start (a start taken from another stream,
    // a first sample moved back to 0): frame 0 is that picture.
    if (!container.mpegClock && firstTimestamp >= 1 && firstTimestamp > startTime) return firstTimestamp;
    if (startTime < 1) return 0;
    // The first picture the decoder gives, where it is not the first packet's.
    if (firstTimestamp >= 1 && firstTimestamp != startTime) return firstTimestamp;
    return startTime;
}

std::int64_t videoStartOffset(const nr_file* file) {
    const AVStream* stream = file->nr_video_stream.handles.stream;
    if (stream == nullptr) return 0;
    // Decode times only: every frame comes out with its time shifted by the decoder's reordering
    // delay, the first one included.
    if (file->firstDecodedTimestamp != AV_NOPTS_VALUE) return file->firstDecodedTimestamp;
    return firstPictureTime(file->container, stream, file->header.firstTimestamp);
}

std::int64_t movStartTimeOffset(const nr_file* file) {
    const AVStream* stream = file->nr_video_stream.handles.stream;
    if (videoDemuxer(file) == nullptr || !file->container.editListOffset || stream == nullptr) return AV_NOPTS_VALUE;
    const AVIndexEntry* entry = avformat_index_get_entry(const_cast<AVStream*>(stream), 0);
    if (entry == nullptr || entry->timestamp == AV_NOPTS_VALUE || stream->start_time == AV_NOPTS_VALUE)
        return AV_NOPTS_VALUE;
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(stream->start_time, entry->timestamp, &difference)) return AV_NOPTS_VALUE;
    return difference;
}

TimestampConversion makeTimestampConversion(const nr_file* file, std::int64_t value) {
    TimestampConversion conversion;
    conversion.value = value;
    if (const AVStream* stream = file->nr_video_stream.handles.stream) {
        conversion.timeBaseNum = stream->time_base.num;
        conversion.timeBaseDen = stream->time_base.den;
    }
    conversion.rateNum = file->header.frameRateNum;
    conversion.rateDen = file->header.frameRateDen;
    conversion.startOffset = videoStartOffset(file);
    return conversion;
}

std::int64_t frameToTimestamp(const nr_file* file, std::int32_t frame) {
    const TimestampConversion c = makeTimestampConversion(file, 0);
    return frameToTimestampWith(frame, c.timeBaseNum, c.timeBaseDen, c.rateNum, c.rateDen, c.startOffset);
}

std::int64_t timestampToFrame(const nr_file* file, std::int64_t timestamp) {
    return timestampToFrameWith(makeTimestampConversion(file, timestamp));
}
