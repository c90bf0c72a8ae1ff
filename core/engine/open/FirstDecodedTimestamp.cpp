#include "engine/open/FirstDecodedTimestamp.h"

#include <algorithm>

#include "engine/seek/FrameDecodeDriver.h"
#include "engine/state/NrFile.h"
#include "engine/timing/DecodedFrameTime.h"
#include "engine/seek/VideoMove.h"
#include "engine/seek/SeekPlanner.h"
#include "foundation/Logger.h"

namespace {

// The first frame comes out later than the decoder's reordering delay accounts for (a capture that
// wrote empty chunks for the frames it dropped right after the first): the pictures' time line
// starts there and ends the delay after the last packet, so it is shorter than the packets' by the
// excess.
void shortenByLateFirstFrame(nr_file* file, const AVStream* stream) {
    NrFileHeader& header = file->header;
    if (stream->start_time == AV_NOPTS_VALUE || header.frameRateNum <= 0 || header.frameRateDen <= 0) return;
    const AVRational timeBase = stream->time_base;
    const std::int64_t delay =
        av_rescale_rnd(std::max(0, stream->codecpar->video_delay), timeBase.den * header.frameRateDen,
                       timeBase.num * header.frameRateNum, AV_ROUND_NEAR_INF);
    const std::int64_t excess = file->firstDecodedTimestamp - stream->start_time - delay;
    if (excess <= 0) return;
    const std::int64_t frames = av_rescale_rnd(excess, timeBase.num * header.frameRateNum,
                                               timeBase.den * header.frameRateDen, AV_ROUND_NEAR_INF);
    if (frames <= 0) return;
    header.frameCount = static_cast<std::int32_t>(std::max<std::int64_t>(1, header.frameCount - frames));
    header.durationMicros = std::max<std::int64_t>(
        0, header.durationMicros - av_rescale_q(excess, timeBase, AVRational{1, 1000000}));
}

}  // namespace

NrResult learnFirstDecodedTimestamp(nr_file* file) {
    VideoDecoderState& state = file->nr_video_stream;
    const bool decodeTimes =
        file->container.decodeTimesOnly ||
        (state.handles.stream != nullptr && rawMpegVideoStream(file->container, state.handles.stream->codecpar->codec_id));
    if (file->firstDecodedTimestamp != AV_NOPTS_VALUE || !decodeTimes) return NrResult();
    std::int64_t frameTimestamp = AV_NOPTS_VALUE;
    const std::int64_t noFastStep[2] = {0, 0};
    const NrResult decoded = readNextFrame(file, AV_NOPTS_VALUE, &frameTimestamp, noFastStep, nullptr);
    if (decoded.ok() && frameTimestamp != AV_NOPTS_VALUE) {
        file->firstDecodedTimestamp = frameTimestamp;
        ZEL_LOG_DEBUG("nr_file#{} decode times only: the first frame comes out at {} (stream start {})", file->id,
                      frameTimestamp, state.handles.stream->start_time);
        shortenByLateFirstFrame(file, state.handles.stream);
    }
    return seekToVideoStart(file);
}
