#include "engine/demux/MatroskaIndexPriming.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/demux/IndexAnchor.h"
#include "engine/file/MatroskaClusters.h"

namespace {

// An indexed keyframe this close before the time needs no look (seconds).
constexpr double clusterLookCloseEnoughSeconds = 2.0;
// The bytes one probe reads: a cluster's header is looked for in them, and a cluster's first
// blocks are read with them.
constexpr std::int64_t probeBytes = 64 << 10;
// Bytes read past a probe's end, so that a cluster header that starts in it is whole.
constexpr std::int64_t headerBytes = 32;
// The bytes looked through for one cluster header at most (a cluster of a high-rate stream).
constexpr std::int64_t clusterSearchBytes = 16 << 20;
// Clusters stepped back from the one found, when the blocks a probe reads of it hold no keyframe of
// the stream at or before the time.
constexpr int clustersBackAtMost = 8;

bool statesNoLength(const AVFormatContext* demuxer) {
    return demuxer->duration == AV_NOPTS_VALUE || demuxer->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
}

// The demuxer is Matroska's: its callers ask the file's container.
bool seekableMatroska(const AVFormatContext* demuxer, std::int32_t streamIndex) {
    return demuxer != nullptr && demuxer->pb != nullptr && (demuxer->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0 &&
           streamIndex >= 0 && static_cast<unsigned>(streamIndex) < demuxer->nb_streams && statesNoLength(demuxer);
}

// The index's keyframe entry at or before the time, and the entry after it (position -1: none).
void anchorsAround(const AVStream* stream, std::int64_t timestamp, IndexAnchor& before, IndexAnchor& after) {
    auto* indexed = const_cast<AVStream*>(stream);
    const int at = av_index_search_timestamp(indexed, timestamp, AVSEEK_FLAG_BACKWARD);
    if (const AVIndexEntry* entry = at >= 0 ? avformat_index_get_entry(indexed, at) : nullptr)
        before = IndexAnchor{entry->timestamp, entry->pos};
    const AVIndexEntry* next = at >= 0 ? avformat_index_get_entry(indexed, at + 1) : nullptr;
    if (next != nullptr) after = IndexAnchor{next->timestamp, next->pos};
}

std::int64_t closeEnough(const AVStream* stream) {
    return av_rescale_q(static_cast<std::int64_t>(clusterLookCloseEnoughSeconds * 1000), AVRational{1, 1000}, stream->time_base);
}

// The file's bytes [from, from + count), fewer at its end.
std::vector<unsigned char> bytesAt(AVIOContext* input, std::int64_t from, std::int64_t count) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(std::max<std::int64_t>(0, count)));
    if (bytes.empty() || avio_seek(input, from, SEEK_SET) != from) return {};
    const int read = avio_read(input, bytes.data(), static_cast<int>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(std::max(read, 0)));
    return bytes;
}

// The clusters whose headers start in [from, until), read in one probe.
std::vector<MatroskaCluster> clustersStartingIn(AVIOContext* input, std::int64_t from, std::int64_t until,
                                                std::int64_t size) {
    const std::vector<unsigned char> bytes = bytesAt(input, from, std::min(until + headerBytes, size) - from);
    std::vector<MatroskaCluster> clusters = matroskaClustersIn(bytes.data(), bytes.size(), from, size);
    clusters.erase(std::remove_if(clusters.begin(), clusters.end(),
                                  [&](const MatroskaCluster& c) {
                                      return c.position >= until || c.timestamp > static_cast<std::uint64_t>(INT64_MAX);
                                  }),
                   clusters.end());
    return clusters;
}

// The first cluster whose header starts in [from, until).
std::optional<MatroskaCluster> firstClusterFrom(AVIOContext* input, std::int64_t from, std::int64_t until,
                                                std::int64_t size) {
    for (std::int64_t at = from; at < until && at - from < clusterSearchBytes; at += probeBytes) {
        const std::vector<MatroskaCluster> clusters = clustersStartingIn(input, at, std::min(at + probeBytes, until), size);
        if (!clusters.empty()) return clusters.front();
    }
    return std::nullopt;
}

// The last cluster whose header starts in [floor, until).
std::optional<MatroskaCluster> lastClusterBefore(AVIOContext* input, std::int64_t floor, std::int64_t until,
                                                 std::int64_t size) {
    for (std::int64_t end = until; end > floor && until - end < clusterSearchBytes; end -= probeBytes) {
        const std::vector<MatroskaCluster> clusters =
            clustersStartingIn(input, std::max(floor, end - probeBytes), end, size);
        if (!clusters.empty()) return clusters.back();
    }
    return std::nullopt;
}

// The last cluster in (floor, end) whose timestamp is at or before the time, where the cluster at
// `floor` is at or before it: a bisection of the bytes between them.
std::optional<MatroskaCluster> lastClusterAtOrBefore(AVIOContext* input, std::int64_t floor, std::int64_t end,
                                                     std::int64_t timestamp, std::int64_t size) {
    std::int64_t low = floor, high = end;
    while (high - low > probeBytes) {
        const std::int64_t middle = low + (high - low) / 2;
        const std::optional<MatroskaCluster> cluster = firstClusterFrom(input, middle, high, size);
        if (cluster && static_cast<std::int64_t>(cluster->timestamp) <= timestamp)
            low = cluster->position;
        else
            high = middle;
    }
    std::optional<MatroskaCluster> last;
    for (const MatroskaCluster& cluster : clustersStartingIn(input, low, high, size))
        if (cluster.position > floor && static_cast<std::int64_t>(cluster.timestamp) <= timestamp) last = cluster;
    return last;
}

// The blocks of the cluster the file holds at `position` (none when no cluster header is there),
// as far as a probe reads.
std::vector<MatroskaBlock> blocksOfClusterAt(AVIOContext* input, std::int64_t position, std::int64_t size) {
    if (position < 0 || position >= size) return {};
    const std::vector<unsigned char> bytes = bytesAt(input, position, std::min(probeBytes, size - position));
    const std::vector<MatroskaCluster> clusters = matroskaClustersIn(bytes.data(), bytes.size(), position, size);
    if (clusters.empty() || clusters.front().position != position) return {};
    return matroskaBlocksIn(bytes.data(), bytes.size(), clusters.front());
}

// The track number of the stream (FFmpeg keeps it to itself): the one track with a keyframe block
// at the time of each of the stream's first index entries, in the cluster the entry names. 0 when
// they do not tell it.
std::uint64_t trackOfStream(AVIOContext* input, AVStream* stream, std::int64_t size) {
    std::vector<std::uint64_t> candidates;
    const int entries = std::min(avformat_index_get_entries_count(stream), 2);
    for (int n = 0; n < entries; ++n) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, n);
        if (entry == nullptr) continue;
        std::vector<std::uint64_t> here;
        for (const MatroskaBlock& block : blocksOfClusterAt(input, entry->pos, size))
            if (block.keyframe && block.time == entry->timestamp &&
                std::find(here.begin(), here.end(), block.track) == here.end())
                here.push_back(block.track);
        if (n == 0) candidates = here;
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                        [&](std::uint64_t track) {
                                            return std::find(here.begin(), here.end(), track) == here.end();
                                        }),
                         candidates.end());
    }
    return candidates.size() == 1 ? candidates.front() : 0;
}

// The time of the stream's last keyframe block in the cluster at or before the time, as far as a
// probe read the cluster's blocks. An index entry names a keyframe by its cluster and its time, as
// FFmpeg's own entries do: its seek to the cluster passes over the packets before that time.
bool keyframeBy(const std::vector<MatroskaBlock>& blocks, std::uint64_t track, std::int64_t timestamp,
                std::int64_t& time) {
    bool found = false;
    for (const MatroskaBlock& block : blocks) {
        if (block.track != track || !block.keyframe || block.time > timestamp) continue;
        time = block.time;
        found = true;
    }
    return found;
}

}  // namespace

bool matroskaSeekLooksForCluster(const AVFormatContext* demuxer, std::int32_t streamIndex, std::int64_t timestamp) {
    if (timestamp == AV_NOPTS_VALUE || !seekableMatroska(demuxer, streamIndex)) return false;
    const AVStream* stream = demuxer->streams[streamIndex];
    IndexAnchor before, after;
    anchorsAround(stream, timestamp, before, after);
    return before.position >= 0 && timestamp - before.time > closeEnough(stream);
}

void primeMatroskaIndexBefore(AVFormatContext* demuxer, std::int32_t streamIndex, std::int64_t timestamp) {
    if (!matroskaSeekLooksForCluster(demuxer, streamIndex, timestamp)) return;
    AVStream* stream = demuxer->streams[streamIndex];
    IndexAnchor before, after;
    anchorsAround(stream, timestamp, before, after);
    AVIOContext* input = demuxer->pb;
    const std::int64_t size = avio_size(input);
    if (size <= before.position) return;
    const std::int64_t end = after.position > before.position ? std::min(after.position, size) : size;
    std::optional<MatroskaCluster> cluster = lastClusterAtOrBefore(input, before.position, end, timestamp, size);
    const std::uint64_t track = cluster ? trackOfStream(input, stream, size) : 0;
    if (track == 0) return;
    for (int back = 0; cluster && back <= clustersBackAtMost; ++back) {
        std::int64_t time = 0;
        if (keyframeBy(blocksOfClusterAt(input, cluster->position, size), track, timestamp, time)) {
            av_add_index_entry(stream, cluster->position, time, 0, 0, AVINDEX_KEYFRAME);
            return;
        }
        cluster = lastClusterBefore(input, before.position + 1, cluster->position, size);
    }
}
