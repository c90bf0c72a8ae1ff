/*
 * Turns an opened file's read counts into text: the number of runs first, then heads, then tails,
 * both checked by one routine. A file that isn't open yields a line too, so it can't pass for a
 * faultless one.
 */
#include "support/StreamPassReads.h"

#include <map>
#include <set>

namespace zeltest {

namespace {

// Each stream the records count read once, and each of `required` among them.
void expectEachOnce(const std::map<std::int32_t, std::int32_t>& reads, std::set<int> required, const std::string& kind,
                    std::string& out) {
    for (const auto& [index, times] : reads) {
        // Streams still in the set after the loop have no count. With 0 and 1 required, and counts
        // of one for 0 and two for 2, stream 2 is reported as read 2 times and stream 1 as never
        // read.
        required.erase(index);
        if (times != 1) out += kind + " of stream " + std::to_string(index) + " read " + std::to_string(times) + " times\n";
    }
    for (int index : required) out += kind + " of stream " + std::to_string(index) + " never read\n";
}

}  // namespace

std::string streamPassesReadOtherThanOnce(const nr_file* file, const std::vector<int>& tailStreams) {
    if (file == nullptr || file->facts == nullptr || file->vid_format_ctx.ctx == nullptr) return "no opened file\n";
    const StreamPassReads reads = file->facts->passReads();
    std::string out;
    if (reads.runs != 1) out += std::to_string(reads.runs) + " runs of the passes\n";
    std::set<int> streams;
    for (unsigned i = 0; i < file->vid_format_ctx.ctx->nb_streams; ++i) streams.insert(static_cast<int>(i));
    expectEachOnce(reads.heads, streams, "head", out);
    expectEachOnce(reads.tails, std::set<int>(tailStreams.begin(), tailStreams.end()), "tail", out);
    return out;
}

}  // namespace zeltest
