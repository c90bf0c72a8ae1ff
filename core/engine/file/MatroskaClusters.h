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
