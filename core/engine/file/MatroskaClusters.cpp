#include "engine/file/MatroskaClusters.h"

namespace {

constexpr unsigned char clusterId[] = {0x1f, 0x43, 0xb6, 0x75};
constexpr unsigned char timestampId = 0xe7;
constexpr unsigned char crc32Id = 0xbf;

// An EBML variable-length number at `at`: its length in bytes (0 when malformed or cut) and value;
// `unknown` when every value bit is set (a size not written yet).
std::size_t readNumber(const unsigned char* bytes, std::size_t count, std::size_t at, std::uint64_t& value,
                       bool& unknown) {
    if (at >= count || bytes[at] == 0) return 0;
    std::size_t length = 1;
    while ((bytes[at] & (0x80 >> (length - 1))) == 0) ++length;
    if (at + length > count) return 0;
    value = bytes[at] & (0xff >> length);
    bool allOnes = value == (0xffu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        value = value << 8 | bytes[at + i];
        allOnes = allOnes && bytes[at + i] == 0xff;
    }
    unknown = allOnes;
    return length;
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
    if (next < count && bytes[next] == crc32Id) {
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

}  // namespace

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
