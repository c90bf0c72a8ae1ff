#include "engine/seek/IndexedFileGrowth.h"

#include <utility>

#include "engine/decode/UnfinishedFileEnd.h"
#include "foundation/Logger.h"

namespace {

bool sameVideoStream(const AVStream* before, const AVStream* after) {
    const AVCodecParameters* a = before->codecpar;
    const AVCodecParameters* b = after->codecpar;
    return b->codec_type == AVMEDIA_TYPE_VIDEO && a->codec_id == b->codec_id && a->width == b->width &&
           a->height == b->height && av_cmp_q(before->time_base, after->time_base) == 0;
}

}  // namespace

bool reopenVideoDemuxerAfterGrowth(nr_file* file) {
    VideoDecoderState& state = file->nr_video_stream;
    if (!file->container.indexedWhenOpened || state.handles.stream == nullptr || !file->heldFile.held()) return false;
    const std::int64_t indexed = videoIndexedFileSize(file);
    const std::int64_t size = file->heldFile.sizeNow();
    if (size <= indexed || !file->heldFile.checkUnchanged(file->path).ok()) return false;
    DemuxerHandle context;
    if (file->heldFile.openInput(context, file->path) < 0) return false;
    const int index = state.handles.streamIndex;
    if (index < 0 || index >= static_cast<int>(context->nb_streams)) return false;
    for (unsigned i = 0; i < context->nb_streams; ++i)
        context->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    if (avformat_find_stream_info(context, nullptr) < 0 || !sameVideoStream(state.handles.stream, context->streams[index]))
        return false;
    ZEL_LOG_INFO("[FILE] nr_file#{} '{}' grew from {} to {} bytes past what its video demuxer indexed; reading on "
                 "from a new index",
                 file->id, stripExtendedPathPrefix(file->path), indexed, size);
    // The end reached was the end of the old index: what was decoded from it goes, and the last
    // keyframe group it closed is open again.
    forgetEndReached(file);
    DemuxerSlot& slot = file->vid_format_ctx;
    const std::int32_t seekCount = slot.seek_count;
    const TimelineSegments* timeline = slot.timeline;
    slot = DemuxerSlot{};
    slot.timeline = timeline;
    slot.seek_count = seekCount + 1;
    slot.ctx = std::move(context);
    state.handles.stream = slot.ctx->streams[index];
    state.indexedFileSize = size;
    return true;
}
