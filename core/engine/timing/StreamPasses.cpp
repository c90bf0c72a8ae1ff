#include "engine/timing/StreamPasses.h"

#include "engine/timing/StreamHeadPass.h"
#include "engine/timing/StreamTailPass.h"

void readStreamPasses(nr_file* file, StreamPasses& passes, StreamPassWanted wanted) {
    const bool head = !passes.headRead;
    const bool tail = !passes.tailRead && (wanted == StreamPassWanted::tail || file->container.mpegClock);
    if (!head && !tail) return;
    passes.headRead = true;
    passes.tailRead = passes.tailRead || tail;
    DemuxerSlot pass;
    if (file->heldFile.openInput(pass.ctx, file->path) < 0) return;
    // A container whose header does not list its streams (a transport or program stream) finds
    // them, and numbers them as the clip's demuxer does, from its first packets; the tails start
    // from the lengths it then estimates, as the clip's demuxer does.
    if (((pass.ctx->ctx_flags & AVFMTCTX_NOHEADER) != 0 || tail) && avformat_find_stream_info(pass.ctx, nullptr) < 0)
        return;
    if (head) readStreamHeads(file, pass.ctx, passes.heads);
    if (tail) readStreamTails(file, pass, passes.tails);
}
