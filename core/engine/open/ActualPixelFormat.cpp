#include "engine/open/ActualPixelFormat.h"

#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "engine/decode/DecodeLoop.h"
#include "engine/seek/FrameDecodeDriver.h"
#include "engine/seek/Reposition.h"
#include "engine/state/NrFile.h"
#include "engine/state/VideoDecoderLifetimes.h"
#include "foundation/Logger.h"
#include "foundation/PixelFormatMapping.h"

namespace {

// One call as a request of its own: the request's records start afresh and the call's seek events
// go to a list of its own.
class SeekEventScope {
public:
    explicit SeekEventScope(VideoDecoderState& video) : sink_(video.position, events_) { resetRequestRecords(video); }
    SeekEventScope(const SeekEventScope&) = delete;
    SeekEventScope& operator=(const SeekEventScope&) = delete;

private:
    std::vector<SeekEvent> events_;
    SeekEventSink sink_;
};

const AVFrame* activeSlotFrame(const nr_file* file) {
    const VideoDecoderState& video = file->nr_video_stream;
    const AVFrame* frame = video.handles.slots[video.handles.activeSlot].frame;
    return frame != nullptr && frame->data[0] != nullptr ? frame : nullptr;
}

NrResult readFirstFrame(nr_file* file) {
    static const std::int64_t noFastStep[2] = {0, 0};
    std::int64_t timestamp = AV_NOPTS_VALUE;
    return readNextFrame(file, 0, &timestamp, noFastStep, nullptr);
}

// The frame that shows the file's output format: a still image's frame when it already holds one
// or the next frame decodes, else the first frame after a reposition to the start.
NrResult findFormatFrame(nr_file* file, const AVFrame** frame) {
    *frame = nullptr;
    // Without an open decoder there is nothing to read; the read would reach a missing context.
    NrResult available = checkVideoDecoderAvailable(file);
    if (file->header.frameCount <= 1) {
        *frame = activeSlotFrame(file);
        if (*frame != nullptr) return NrResult();
        if (available.ok() && readFirstFrame(file).ok()) *frame = activeSlotFrame(file);
        if (*frame != nullptr) return NrResult();
    }
    if (!available.ok()) return available;
    NrResult repositioned = repositionToTimestamp(file, 0, 0, AV_NOPTS_VALUE);
    if (!repositioned.ok()) return repositioned;
    NrResult read = readFirstFrame(file);
    if (!read.ok()) return read;
    *frame = activeSlotFrame(file);
    return NrResult();
}

}  // namespace

NrResult GetActualPixelFormat(nr_file* file, ZelPixelFormat* pixelFormat) {
    if (file == nullptr || pixelFormat == nullptr) return nrUnknownError("failed GetActualPixelFormat");
    ZEL_LOG_FN(zlog::debug, "GetActualPixelFormat", "TRACE ZELKOR CORE {}(nr_file{}, {});", "GetActualPixelFormat",
               file->id, static_cast<int>(*pixelFormat));
    SeekEventScope scope(file->nr_video_stream);
    const AVFrame* frame = nullptr;
    NrResult found = findFormatFrame(file, &frame);
    if (!found.ok()) return found;
    if (frame == nullptr) return nrUnknownError("failed GetActualPixelFormat, frame was null");
    *pixelFormat = naturalOutputPixelFormat(static_cast<AVPixelFormat>(frame->format));
    return NrResult();
}
