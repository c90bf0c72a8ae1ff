/*
 * Replaces the video demuxer with a freshly opened one when the stream has no index entries, so
 * that reading resumes from the first packet. The old demuxer stays in place until the new one has
 * passed its checks, so a false return leaves the file's state as it was.
 */
#include "engine/seek/UnindexedDemuxerRestart.h"

#include <utility>

#include "engine/decode/UnfinishedFileEnd.h"
#include "engine/demux/DemuxerReopen.h"
#include "foundation/Logger.h"

bool restartUnindexedVideoDemuxer(nr_file* file) {
    VideoDecoderState& state = file->nr_video_stream;
    AVStream* stream = state.handles.stream;
    if (stream == nullptr || file->vid_format_ctx.ctx == nullptr || file->timeline.joined() ||
        avformat_index_get_entries_count(stream) > 0)
        return false;
    const int index = state.handles.streamIndex;
    DemuxerReopening reopening;
    if (!openDemuxerAnew(file, index, reopening).ok() ||
        avformat_index_get_entries_count(reopening.context->streams[index]) > 0 ||
        reopening.context->streams[index]->codecpar->codec_id != stream->codecpar->codec_id)
        return false;
    ZEL_LOG_INFO("[FILE] nr_file#{} '{}' holds no keyframe index its demuxer can seek by; reading from its first "
                 "packet",
                 file->id, stripExtendedPathPrefix(file->path));
    discardEndOfReplacedDemuxer(file);
    replaceSlotDemuxer(file->vid_format_ctx, std::move(reopening));
    // The old stream pointer belonged to the replaced context, so it must be taken again from the
    // new one.
    state.handles.stream = file->vid_format_ctx.ctx->streams[index];
    return true;
}
