#include "engine/timing/StreamPasses.h"

#include "engine/timing/MatroskaLastCluster.h"
#include "engine/timing/StreamHeadPass.h"
#include "engine/timing/StreamTailPass.h"

namespace {

// Whether the description of the stream asking for its head reads the streams' tails too: an MPEG
// stream's always, a Matroska video stream's where its end is read from its last cluster.
bool describedFromTails(const nr_file* file, const AVStream* asking) {
    if (file->container.mpegClock) return true;
    return file->container.matroskaLengthRules && asking->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           matroskaEndUnstated(asking);
}

}  // namespace

void readStreamPasses(nr_file* file, StreamPasses& passes, StreamPassWanted wanted, const AVStream* asking) {
    const bool head = !passes.headRead;
    const bool tail = !passes.tailRead && (wanted == StreamPassWanted::tail || describedFromTails(file, asking));
    if (!head && !tail) return;
    passes.headRead = true;
    TailReadLimit limit;  // outlives the demuxer, whose interrupt reads it
    DemuxerSlot pass;
    pass.ctx.reset(avformat_alloc_context());
    if (pass.ctx == nullptr) return;
    limit.context = pass.ctx.get();
    pass.ctx->interrupt_callback.callback = tailReadInterrupt;
    pass.ctx->interrupt_callback.opaque = &limit;
    passes.tailRead = passes.tailRead || tail;
    ++passes.runs;
    if (file->heldFile.openInput(pass.ctx, file->path) < 0) return;
    pass.container = &file->container;
    limit.context = pass.ctx.get();
    // A container whose header does not list its streams (a transport or program stream) finds
    // them, and numbers them as the clip's demuxer does, from its first packets; the tails start
    // from the lengths it then estimates, as the clip's demuxer does.
    if ((pass.ctx->ctx_flags & AVFMTCTX_NOHEADER) != 0 && avformat_find_stream_info(pass.ctx, nullptr) < 0) return;
    if (head) readStreamHeads(file, pass.ctx, passes.heads);
    if (tail) readStreamTails(file, pass, limit, passes.tails);
}
