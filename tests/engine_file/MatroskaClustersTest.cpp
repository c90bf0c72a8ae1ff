// The clusters of a Matroska file found from its bytes: a cluster's ID counts only where a size that
// fits the file (or an unknown one) and its Timestamp (after an optional CRC-32) follow; and a
// cluster's blocks read from their headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/file/MatroskaClusters.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct ClusterCase {
    const char* name;
    Bytes bytes;
    std::int64_t fileSize;         // the bytes are the file's last ones
    std::vector<std::int64_t> at;  // the clusters found, by position in the file
    std::vector<std::uint64_t> timestamps;
};

const Bytes padding = {0x00, 0x11, 0x22};

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// ID, size 0x10 (one byte), Timestamp 0x1234 (two bytes), then a SimpleBlock's ID.
const Bytes sized = {0x1f, 0x43, 0xb6, 0x75, 0x90, 0xe7, 0x82, 0x12, 0x34, 0xa3};
// ID, size unknown (one byte, all ones), Timestamp 7.
const Bytes unknownSize = {0x1f, 0x43, 0xb6, 0x75, 0xff, 0xe7, 0x81, 0x07, 0xa3};
// ID, size 0x20, a CRC-32, Timestamp 9.
const Bytes withCrc = {0x1f, 0x43, 0xb6, 0x75, 0xa0, 0xbf, 0x84, 1, 2, 3, 4, 0xe7, 0x81, 0x09, 0xa3};
// The ID inside a block's data: no Timestamp after its size.
const Bytes noTimestamp = {0x1f, 0x43, 0xb6, 0x75, 0x90, 0xa3, 0x81, 0x07};
// The ID with a size (64) past the file's end.
const Bytes pastEnd = {0x1f, 0x43, 0xb6, 0x75, 0xc0, 0xe7, 0x81, 0x07};

const ClusterCase cases[] = {
    {"sized", join({padding, sized, Bytes(0x10, 0)}), 1000, {1000 - 29 + 3}, {0x1234}},
    {"unknown_size", join({padding, unknownSize}), 1000, {1000 - 12 + 3}, {7}},
    {"crc_first", join({withCrc, Bytes(0x20, 0)}), 47, {0}, {9}},
    {"id_in_block_data", join({padding, noTimestamp, Bytes(0x10, 0)}), 27, {}, {}},
    {"size_past_file_end", join({pastEnd, padding}), 11, {}, {}},
    {"two_in_order", join({unknownSize, sized, Bytes(0x10, 0)}), 35, {0, 9}, {7, 0x1234}},
};

class MatroskaClusters : public ::testing::TestWithParam<ClusterCase> {};

}  // namespace

TEST_P(MatroskaClusters, FoundWhereAClusterHeaderStarts) {
    const ClusterCase& c = GetParam();
    const std::int64_t offset = c.fileSize - static_cast<std::int64_t>(c.bytes.size());
    const std::vector<MatroskaCluster> found = matroskaClustersIn(c.bytes.data(), c.bytes.size(), offset, c.fileSize);
    ASSERT_EQ(found.size(), c.at.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].position, c.at[i]);
        EXPECT_EQ(found[i].timestamp, c.timestamps[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Bytes, MatroskaClusters, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<ClusterCase>& info) { return std::string(info.param.name); });

namespace {

// A cluster's blocks read from its bytes: which track, at what time, keyframe or not.
struct BlockCase {
    const char* name;
    Bytes bytes;  // the cluster from its ID on, as far as it is at hand
    std::uint64_t clusterTime;
    std::vector<MatroskaBlock> blocks;
};

const Bytes clusterUnknownSize = {0x1f, 0x43, 0xb6, 0x75, 0xff};

const BlockCase blockCases[] = {
    // SimpleBlocks: track 1 keyframe at +5, track 2 not a keyframe at -3.
    {"simple_blocks",
     join({clusterUnknownSize, {0xe7, 0x82, 0x12, 0x34}, {0xa3, 0x86, 0x81, 0x00, 0x05, 0x80, 0xaa, 0xbb},
           {0xa3, 0x86, 0x82, 0xff, 0xfd, 0x00, 0xcc, 0xdd}}),
     0x1234,
     {{1, 0x1239, true}, {2, 0x1231, false}}},
    // BlockGroups: one refers to an earlier block (no keyframe), one does not.
    {"block_groups",
     join({clusterUnknownSize, {0xe7, 0x81, 0x07}, {0xa0, 0x8a, 0xa1, 0x85, 0x81, 0x00, 0x02, 0x00, 0xee, 0xfb, 0x81, 0xfe},
           {0xa0, 0x87, 0xa1, 0x85, 0x81, 0x00, 0x04, 0x00, 0xee}}),
     7,
     {{1, 9, false}, {1, 11, true}}},
    {"crc_first", join({clusterUnknownSize, {0xbf, 0x84, 1, 2, 3, 4, 0xe7, 0x81, 0x09, 0xa3, 0x84, 0x81, 0x00, 0x00, 0x80}}),
     9,
     {{1, 9, true}}},
    // A SimpleBlock cut after its header counts; a BlockGroup cut before its references does not.
    {"simple_block_cut", join({clusterUnknownSize, {0xe7, 0x81, 0x07, 0xa3, 0xa0, 0x81, 0x00, 0x01, 0x80}}), 7, {{1, 8, true}}},
    {"block_group_cut", join({clusterUnknownSize, {0xe7, 0x81, 0x07, 0xa0, 0x8a, 0xa1, 0x85, 0x81, 0x00, 0x02, 0x00, 0xee}}),
     7,
     {}},
    // A sized cluster ends where its size says: the block after it is the next element's.
    {"sized_cluster_ends",
     join({{0x1f, 0x43, 0xb6, 0x75, 0x88, 0xe7, 0x81, 0x07, 0xa3, 0x84, 0x81, 0x00, 0x00, 0x80},
           {0xa3, 0x84, 0x82, 0x00, 0x00, 0x80}}),
     7,
     {{1, 7, true}}},
};

class MatroskaBlocks : public ::testing::TestWithParam<BlockCase> {};

}  // namespace

TEST_P(MatroskaBlocks, ReadFromTheirHeaders) {
    const BlockCase& c = GetParam();
    const std::vector<MatroskaBlock> found =
        matroskaBlocksIn(c.bytes.data(), c.bytes.size(), MatroskaCluster{0, c.clusterTime});
    ASSERT_EQ(found.size(), c.blocks.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].track, c.blocks[i].track) << "block " << i;
        EXPECT_EQ(found[i].time, c.blocks[i].time) << "block " << i;
        EXPECT_EQ(found[i].keyframe, c.blocks[i].keyframe) << "block " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Bytes, MatroskaBlocks, ::testing::ValuesIn(blockCases),
                         [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });
