#include "engine/file/MatroskaClusters.h"

#include <cstdint>

#include "engine/file/MatroskaFile.h"

namespace {

constexpr unsigned char clusterId[] = {0x1f, 0x43, 0xb6, 0x75};
constexpr unsigned char timestampId = 0xe7;
constexpr unsigned simpleBlockId = 0xa3;
constexpr unsigned blockGroupId = 0xa0;
constexpr unsigned blockId = 0xa1;
constexpr unsigned referenceBlockId = 0xfb;

// An EBML variable-length number at `at`: its length in bytes (0 when malformed or cut) and value;
// `unknown` when every value bit is set (a size not written yet).
std::size_t readNumber(const unsigned char* bytes, std::size_t count, std::size_t at, std::uint64_t& value,
                       bool& unknown) {
    EbmlNumber number;
    if (!readEbmlNumber(bytes, count, at, number)) return 0;
    value = number.value;
    unknown = number.allOnes;
    return number.length;
}

// The cluster whose ID starts at `at`, when the bytes after it are a cluster's header.
bool clusterAt(const unsigned char* bytes, std::size_t count, std::size_t at, std::int64_t offset,
               std::int64_t fileSize, MatroskaCluster& cluster) {
    std::uint64_t size = 0, childSize = 0;
    bool unknown = false, childUnknown = false;
    std::size_t next = at + sizeof clusterId;
    const std::size_t sizeLength = readNumber(bytes, count, next, size, unknown);
    if (sizeLength == 0) return false;
    next += sizeLength;
    const std::int64_t dataStart = offset + static_cast<std::int64_t>(next);
    if (!unknown && size > static_cast<std::uint64_t>(fileSize - dataStart)) return false;
    if (next < count && bytes[next] == matroskaCrc32Id) {
        const std::size_t crcLength = readNumber(bytes, count, next + 1, childSize, childUnknown);
        if (crcLength == 0 || childUnknown || childSize != 4) return false;
        next += 1 + crcLength + 4;
    }
    if (next >= count || bytes[next] != timestampId) return false;
    const std::size_t timeLength = readNumber(bytes, count, next + 1, childSize, childUnknown);
    if (timeLength == 0 || childUnknown || childSize == 0 || childSize > 8) return false;
    next += 1 + timeLength;
    if (next + childSize > count) return false;
    std::uint64_t timestamp = 0;
    for (std::size_t i = 0; i < childSize; ++i) timestamp = timestamp << 8 | bytes[next + i];
    cluster = MatroskaCluster{offset + static_cast<std::int64_t>(at), timestamp};
    return true;
}

// An EBML element ID at `at` (its marker bits kept, as IDs are written): its length, 0 when malformed.
std::size_t readId(const unsigned char* bytes, std::size_t count, std::size_t at, unsigned& id) {
    EbmlNumber number;
    if (!readEbmlNumber(bytes, count, at, number, 4)) return 0;
    id = static_cast<unsigned>(number.marked);
    return number.length;
}

// An element's header at `at`: its ID, where its data starts and its size (unknown sizes refused).
bool elementAt(const unsigned char* bytes, std::size_t count, std::size_t at, unsigned& id, std::size_t& data,
               std::uint64_t& size) {
    const std::size_t idLength = readId(bytes, count, at, id);
    bool unknown = false;
    const std::size_t sizeLength = idLength == 0 ? 0 : readNumber(bytes, count, at + idLength, size, unknown);
    if (sizeLength == 0 || unknown) return false;
    data = at + idLength + sizeLength;
    return true;
}

// The block header (track number, relative time, flags) of a SimpleBlock or Block whose data starts
// at `at`: false when the bytes end first.
bool blockHeaderAt(const unsigned char* bytes, std::size_t count, std::size_t at, std::uint64_t& track,
                   std::int16_t& relative, unsigned char& flags) {
    bool unknown = false;
    const std::size_t trackLength = readNumber(bytes, count, at, track, unknown);
    if (trackLength == 0 || at + trackLength + 3 > count) return false;
    const std::size_t time = at + trackLength;
    relative = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[time] << 8 | bytes[time + 1]));
    flags = bytes[time + 2];
    return true;
}

// The block of a BlockGroup whose data spans [at, end): its header, and whether the group names a
// block it refers to (then it is no keyframe).
bool blockGroupAt(const unsigned char* bytes, std::size_t count, std::size_t at, std::size_t end,
                  std::uint64_t& track, std::int16_t& relative, bool& refers) {
    bool haveBlock = false;
    refers = false;
    while (at < end) {
        unsigned id = 0;
        std::size_t data = 0;
        std::uint64_t size = 0;
        if (!elementAt(bytes, count, at, id, data, size) || data > end || size > end - data) return false;
        unsigned char flags = 0;
        if (id == blockId) haveBlock = blockHeaderAt(bytes, count, data, track, relative, flags);
        if (id == referenceBlockId) refers = true;
        at = data + static_cast<std::size_t>(size);
    }
    return haveBlock;
}

}  // namespace

std::vector<MatroskaBlock> matroskaBlocksIn(const unsigned char* bytes, std::size_t count, const MatroskaCluster& cluster) {
    std::vector<MatroskaBlock> blocks;
    // A block's time is the cluster's plus a 16-bit offset: a cluster time beyond that range is no time.
    if (cluster.timestamp > static_cast<std::uint64_t>(INT64_MAX) - 32768) return blocks;
    std::uint64_t clusterSize = 0;
    bool unknown = false;
    const std::size_t sizeLength = readNumber(bytes, count, sizeof clusterId, clusterSize, unknown);
    if (count < sizeof clusterId || sizeLength == 0) return blocks;
    std::size_t at = sizeof clusterId + sizeLength;
    const std::size_t end = unknown || clusterSize > count - at ? count : at + static_cast<std::size_t>(clusterSize);
    while (at < end) {
        unsigned id = 0;
        std::size_t data = 0;
        std::uint64_t size = 0;
        if (!elementAt(bytes, count, at, id, data, size)) break;
        // A SimpleBlock's header is enough; a BlockGroup names its references after its block.
        const bool whole = size <= count - data;
        if (!whole && id != simpleBlockId) break;
        const std::size_t dataEnd = whole ? data + static_cast<std::size_t>(size) : count;
        MatroskaBlock block;
        std::int16_t relative = 0;
        unsigned char flags = 0;
        bool refers = false;
        const bool simple = id == simpleBlockId && blockHeaderAt(bytes, count, data, block.track, relative, flags);
        const bool grouped = id == blockGroupId && blockGroupAt(bytes, count, data, dataEnd, block.track, relative, refers);
        if (simple || grouped) {
            block.time = static_cast<std::int64_t>(cluster.timestamp) + relative;
            block.keyframe = simple ? (flags & 0x80) != 0 : !refers;
            blocks.push_back(block);
        }
        if (!whole) break;
        at = dataEnd;
    }
    return blocks;
}

std::vector<MatroskaCluster> matroskaClustersIn(const unsigned char* bytes, std::size_t count, std::int64_t offset,
                                                std::int64_t fileSize) {
    std::vector<MatroskaCluster> clusters;
    for (std::size_t at = 0; at + sizeof clusterId <= count; ++at) {
        if (bytes[at] != clusterId[0] || bytes[at + 1] != clusterId[1] || bytes[at + 2] != clusterId[2] ||
            bytes[at + 3] != clusterId[3])
            continue;
        MatroskaCluster cluster;
        if (clusterAt(bytes, count, at, offset, fileSize, cluster)) clusters.push_back(cluster);
    }
    return clusters;
}
