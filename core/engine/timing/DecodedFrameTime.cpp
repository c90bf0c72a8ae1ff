#include "engine/timing/DecodedFrameTime.h"

#include <limits>

#include "engine/state/NrFile.h"
#include "engine/state/TimestampRange.h"
#include "engine/timing/Timestamps.h"

namespace {

// Containers store cover art without any time; the picture is the stream's only frame, so it is
// given the stream's first timestamp instead of being skipped as untimed.
void giveAttachedPictureItsTimestamp(const AVStream* stream, AVFrame* frame) {
    if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) return;
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE || frame->pts != AV_NOPTS_VALUE) return;
    const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    frame->pts = start;
    frame->best_effort_timestamp = start;
}

// The time that follows the last frame that came out: its time plus its duration, one frame at the
// stream's rate when that is unknown. AV_NOPTS_VALUE before the first timed frame after a seek.
std::int64_t timeAfterPredecessor(const nr_file* file) {
    const DecodePosition& position = file->nr_video_stream.position;
    if (position.sinceMove.lastOutputTimestamp == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    std::int64_t next = AV_NOPTS_VALUE;
    if (position.sinceMove.lastOutputDuration > 0) {
        if (__builtin_add_overflow(position.sinceMove.lastOutputTimestamp, position.sinceMove.lastOutputDuration, &next)) return AV_NOPTS_VALUE;
        return next;
    }
    const std::int64_t frameIndex = timestampToFrame(file, position.sinceMove.lastOutputTimestamp);
    if (frameIndex == AV_NOPTS_VALUE || frameIndex >= std::numeric_limits<std::int32_t>::max()) return AV_NOPTS_VALUE;
    next = frameToTimestamp(file, static_cast<std::int32_t>(frameIndex + 1));
    return next > position.sinceMove.lastOutputTimestamp ? next : AV_NOPTS_VALUE;
}

// A frame without any time (the frames AVI leaves to the decoder's drain, small frames sharing one
// time-stamped packet of a program stream) follows its predecessor. Before the first timed frame
// after a seek nothing places it, and it stays untimed.
void timeFrameAfterItsPredecessor(const nr_file* file, AVFrame* frame) {
    const std::int64_t next = timeAfterPredecessor(file);
    if (next == AV_NOPTS_VALUE) return;
    frame->pts = next;
    frame->best_effort_timestamp = next;
}

// A raw MPEG-1/2 video stream carries decode times; its parser gives a presentation time to the
// first picture and to B-pictures only, so the first picture would be presented a reordering delay
// before the next one. Every picture takes the decode time it comes out with instead (the delay
// after its own), as FFmpeg's decode of the stream numbers them; frame 0 is the first picture's
// (learned when the file is opened, as for decode times only). A picture that comes out without one
// (the drain's) follows its predecessor.
void takeDecodeTimeOfRawMpegVideo(const nr_file* file, AVFrame* frame) {
    const AVStream* stream = file->nr_video_stream.handles.stream;
    if (stream == nullptr || !rawMpegVideoStream(file->container, stream->codecpar->codec_id)) return;
    frame->pts = AV_NOPTS_VALUE;
    frame->best_effort_timestamp = frame->pkt_dts;
}

bool streamTimesAreLoose(const nr_file* file) {
    return programStreamTimesAreLoose(file->container, file->nr_video_stream.handles.stream->codecpar->codec_id);
}

// Untimed frames take their time from their predecessor. Where program stream times are loose, a
// frame keeps its own presentation time only when that lies within half a frame of the time after
// its predecessor (or, first after a seek, when it has one at all): a decode time, or a time handed
// over from a neighbour, is dropped and the frame follows its predecessor.
bool needsTimeFromPredecessor(const nr_file* file, AVFrame* frame) {
    const std::int64_t ts = frameTimestampWithSource(frame).timestamp;
    if (ts == AV_NOPTS_VALUE) return true;
    if (!streamTimesAreLoose(file)) return false;
    const std::int64_t expected = timeAfterPredecessor(file);
    const std::int64_t last = file->nr_video_stream.position.sinceMove.lastOutputTimestamp;
    bool keep = frame->pts != AV_NOPTS_VALUE;
    if (keep && expected != AV_NOPTS_VALUE) {
        const std::int64_t step = expected - last;
        const std::int64_t off = frame->pts > expected ? frame->pts - expected : expected - frame->pts;
        keep = off < std::numeric_limits<std::int64_t>::max() / 2 && 2 * off < step;
    }
    if (keep) {
        frame->best_effort_timestamp = frame->pts;
        return false;
    }
    frame->pts = AV_NOPTS_VALUE;
    frame->best_effort_timestamp = AV_NOPTS_VALUE;
    frame->pkt_dts = AV_NOPTS_VALUE;
    return true;
}

}  // namespace

bool programStreamTimesAreLoose(const ContainerTraits& container, AVCodecID codec) {
    return container.programStream && codec != AV_CODEC_ID_MPEG1VIDEO && codec != AV_CODEC_ID_MPEG2VIDEO;
}

bool rawMpegVideoStream(const ContainerTraits& container, AVCodecID codec) {
    return container.rawElementaryStream && (codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO);
}

void stampDecodedFrameTime(const nr_file* file, AVFrame* frame) {
    takeDecodeTimeOfRawMpegVideo(file, frame);
    giveAttachedPictureItsTimestamp(file->nr_video_stream.handles.stream, frame);
    if (needsTimeFromPredecessor(file, frame)) timeFrameAfterItsPredecessor(file, frame);
}
