#pragma once
// The clusters of a Matroska file, found from their bytes near the file's end. A cluster is the
// EBML element 1F 43 B6 75 with its size (a variable-length number; all ones when unknown, as a
// live writer leaves it), its first child the cluster's Timestamp (E7), after an optional CRC-32
// (BF). A recording without Cues (never finalised, or written live) has no index to seek by: its
// demuxer would read every cluster from the start to reach the last; found here from the end, the
// last clusters are read alone.
#include <cstddef>
#include <cstdint>
#include <vector>

struct MatroskaCluster {
    std::int64_t position = -1;  // the file position of the cluster's ID
    std::uint64_t timestamp = 0; // the cluster's Timestamp, in the segment's timestamp units
};

// The clusters whose headers start in `bytes` (the file's bytes from `offset` on, `fileSize` bytes
// long in all), in file order: the ID, a size that ends within the file (or unknown), and a
// Timestamp first.
std::vector<MatroskaCluster> matroskaClustersIn(const unsigned char* bytes, std::size_t count, std::int64_t offset,
                                                std::int64_t fileSize);

// A block of a cluster (a SimpleBlock, or the Block of a BlockGroup): its track number, its time
// (the cluster's Timestamp plus the block's own relative time, in the segment's units) and whether
// it is a keyframe (a SimpleBlock's key flag, or a BlockGroup without a ReferenceBlock).
struct MatroskaBlock {
    std::uint64_t track = 0;
    std::int64_t time = 0;
    bool keyframe = false;
};

// The blocks of the cluster `cluster` whose bytes start at `bytes` (the cluster's ID first, `count`
// bytes of it at hand), in file order, as far as the bytes hold their headers.
std::vector<MatroskaBlock> matroskaBlocksIn(const unsigned char* bytes, std::size_t count, const MatroskaCluster& cluster);
