#include "engine/demux/MatroskaTailPriming.h"

#include <algorithm>
#include <vector>

#include "engine/file/MatroskaClusters.h"

namespace {

// The file's last bytes looked through for clusters: first a few seconds of a high-rate stream,
// then more when they hold too few.
constexpr std::int64_t tailWindows[] = {4LL << 20, 32LL << 20};
// The read starts this many clusters before the last: a cluster may start between a picture and
// the reordered ones presented before it, or hold no keyframe of the stream.
constexpr std::size_t clustersBack = 2;

// The cluster `clustersBack` before the last in the held file's last bytes; position -1 when none.
MatroskaCluster clusterNearEnd(nr_file* file) {
    HeldBytes held(file->heldFile);
    if (held.open(file->path) < 0) return {};
    AVIOContext* input = held.get();
    const std::int64_t size = avio_size(input);
    MatroskaCluster found;
    for (const std::int64_t window : tailWindows) {
        const std::int64_t from = std::max<std::int64_t>(0, size - window);
        std::vector<unsigned char> bytes(static_cast<std::size_t>(std::max<std::int64_t>(0, size - from)));
        if (bytes.empty() || avio_seek(input, from, SEEK_SET) != from ||
            avio_read(input, bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()))
            break;
        const std::vector<MatroskaCluster> clusters = matroskaClustersIn(bytes.data(), bytes.size(), from, size);
        if (!clusters.empty()) found = clusters[clusters.size() > clustersBack ? clusters.size() - 1 - clustersBack : 0];
        if (clusters.size() > clustersBack || from == 0) break;
    }
    return found;
}

}  // namespace

void primeMatroskaTail(nr_file* file, AVFormatContext* demuxer) {
    if (demuxer == nullptr || !file->container.matroskaLengthRules || !file->heldFile.held()) return;
    const MatroskaCluster cluster = clusterNearEnd(file);
    if (cluster.position < 0 || cluster.timestamp > static_cast<std::uint64_t>(INT64_MAX)) return;
    const std::int64_t time = static_cast<std::int64_t>(cluster.timestamp);
    for (unsigned i = 0; i < demuxer->nb_streams; ++i) {
        AVStream* stream = demuxer->streams[i];
        const int count = avformat_index_get_entries_count(stream);
        const AVIndexEntry* last = count > 0 ? avformat_index_get_entry(stream, count - 1) : nullptr;
        if (last != nullptr && (last->timestamp >= time || last->pos >= cluster.position)) continue;
        av_add_index_entry(stream, cluster.position, time, 0, 0, AVINDEX_KEYFRAME);
    }
}
