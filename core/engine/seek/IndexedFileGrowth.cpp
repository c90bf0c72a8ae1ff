/*
 * Replaces a video demuxer whose index has fallen behind its growing file. The new demuxer is
 * opened and compared while the old one is still in place, so a refusal returns false with the old
 * one untouched. Only then is the old end discarded and the demuxer swapped.
 */
#include "engine/seek/IndexedFileGrowth.h"

#include <utility>

#include "engine/decode/UnfinishedFileEnd.h"
#include "engine/demux/DemuxerReopen.h"
#include "engine/state/WrittenEndRecord.h"
#include "foundation/Logger.h"

namespace {

bool sameVideoStream(const AVStream* before, const AVStream* after) {
    const AVCodecParameters* a = before->codecpar;
    const AVCodecParameters* b = after->codecpar;
    // The time bases must be equal because timestamps already kept, such as the seeking table's,
    // are in the old stream's units.
    return b->codec_type == AVMEDIA_TYPE_VIDEO && a->codec_id == b->codec_id && a->width == b->width &&
           a->height == b->height && av_cmp_q(before->time_base, after->time_base) == 0;
}

}  // namespace

bool reopenVideoDemuxerAfterGrowth(nr_file* file) {
    VideoDecoderState& state = file->nr_video_stream;
    if (state.handles.stream == nullptr || !indexBehindFile(file->vid_format_ctx.writtenEnd, *file)) return false;
    const std::int64_t indexed = indexedFileSize(file->vid_format_ctx.writtenEnd, *file);
    const int index = state.handles.streamIndex;
    DemuxerReopening reopening;
    if (!openDemuxerAnew(file, index, reopening).ok() ||
        !sameVideoStream(state.handles.stream, reopening.context->streams[index]))
        return false;
    ZEL_LOG_INFO("[FILE] nr_file#{} '{}' grew from {} to {} bytes past what its video demuxer indexed; reading on "
                 "from a new index",
                 file->id, stripExtendedPathPrefix(file->path), indexed, reopening.fileSize);
    // The end reached was the end of the old index: what was decoded from it goes, and the last
    // keyframe group it closed is open again.
    discardEndOfReplacedDemuxer(file);
    replaceSlotDemuxer(file->vid_format_ctx, std::move(reopening));
    // The old stream pointer belonged to the replaced context, so it is taken again from the new
    // one.
    state.handles.stream = file->vid_format_ctx.ctx->streams[index];
    return true;
}
