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
// A stream whose packets end well before the file's (sound running on past the pictures, or the
// pictures past the sound) is read again from a cluster this long before the last.
constexpr std::int64_t earlierReachSeconds = 30;

// The clusters in the held file's last bytes: the first window that holds more than
// `clustersBack`, or the largest.
std::vector<MatroskaCluster> clustersNearEnd(nr_file* file) {
    HeldBytes held(file->heldFile);
    if (held.open(file->path) < 0) return {};
    AVIOContext* input = held.get();
    const std::int64_t size = avio_size(input);
    std::vector<MatroskaCluster> clusters;
    for (const std::int64_t window : tailWindows) {
        const std::int64_t from = std::max<std::int64_t>(0, size - window);
        std::vector<unsigned char> bytes(static_cast<std::size_t>(std::max<std::int64_t>(0, size - from)));
        if (bytes.empty() || avio_seek(input, from, SEEK_SET) != from ||
            avio_read(input, bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()))
            break;
        std::vector<MatroskaCluster> found = matroskaClustersIn(bytes.data(), bytes.size(), from, size);
        if (!found.empty()) clusters = std::move(found);
        if (clusters.size() > clustersBack || from == 0) break;
    }
    return clusters;
}

// The cluster `clustersBack` before the last in the held file's last bytes; position -1 when none.
MatroskaCluster clusterNearEnd(nr_file* file) {
    const std::vector<MatroskaCluster> clusters = clustersNearEnd(file);
    if (clusters.empty()) return {};
    return clusters[clusters.size() > clustersBack ? clusters.size() - 1 - clustersBack : 0];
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

std::int64_t primeMatroskaTailEarlier(nr_file* file, AVFormatContext* demuxer, int streamIndex) {
    if (demuxer == nullptr || streamIndex < 0 || static_cast<unsigned>(streamIndex) >= demuxer->nb_streams ||
        !file->container.matroskaLengthRules || !file->heldFile.held())
        return AV_NOPTS_VALUE;
    const std::vector<MatroskaCluster> clusters = clustersNearEnd(file);
    if (clusters.empty() || clusters.back().timestamp > static_cast<std::uint64_t>(INT64_MAX)) return AV_NOPTS_VALUE;
    AVStream* stream = demuxer->streams[streamIndex];
    const std::int64_t reach = av_rescale_q(earlierReachSeconds, AVRational{1, 1}, stream->time_base);
    const std::int64_t last = static_cast<std::int64_t>(clusters.back().timestamp);
    // The latest cluster at least `reach` before the last, or the earliest the window holds.
    MatroskaCluster chosen = clusters.front();
    for (const MatroskaCluster& cluster : clusters)
        if (static_cast<std::int64_t>(cluster.timestamp) <= last - reach) chosen = cluster;
    const std::int64_t time = static_cast<std::int64_t>(chosen.timestamp);
    av_add_index_entry(stream, chosen.position, time, 0, 0, AVINDEX_KEYFRAME);
    return time;
}
