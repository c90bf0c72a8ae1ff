#include "engine/open/FirstDecodedTimestamp.h"

#include "engine/seek/FrameDecodeDriver.h"
#include "engine/state/NrFile.h"
#include "engine/seek/VideoMove.h"
#include "engine/seek/SeekPlanner.h"
#include "foundation/Logger.h"

NrResult learnFirstDecodedTimestamp(nr_file* file) {
    if (file->firstDecodedTimestamp != AV_NOPTS_VALUE || !file->container.decodeTimesOnly) return NrResult();
    VideoDecoderState& state = file->nr_video_stream;
    std::int64_t frameTimestamp = AV_NOPTS_VALUE;
    const std::int64_t noFastStep[2] = {0, 0};
    const NrResult decoded = readNextFrame(file, AV_NOPTS_VALUE, &frameTimestamp, noFastStep, nullptr);
    if (decoded.ok() && frameTimestamp != AV_NOPTS_VALUE) {
        file->firstDecodedTimestamp = frameTimestamp;
        ZEL_LOG_DEBUG("nr_file#{} decode times only: the first frame comes out at {} (stream start {})", file->id,
                      frameTimestamp, state.handles.stream->start_time);
    }
    return seekToVideoStart(file);
}
