// The clusters of a Matroska file found from its bytes: a cluster's ID counts only where a size that
// fits the file (or an unknown one) and its Timestamp (after an optional CRC-32) follow.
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
