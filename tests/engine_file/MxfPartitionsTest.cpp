// The MXF partition reader: a recorder's body partition found in the bytes near a file's end, its
// index segment placing the edit unit that starts the partition's essence. Its numbers are 8 bytes
// wide: a partition, its essence or an index entry beyond 4 GiB (an hour of broadcast video) must be
// read whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/file/MxfFile.h"
#include "engine/file/MxfPartitions.h"

namespace {

std::string partitionNumber(std::uint64_t value, int bytes) {
    std::string out;
    for (int n = bytes - 1; n >= 0; --n) out += static_cast<char>((value >> (8 * n)) & 0xff);
    return out;
}

std::string partitionKlv(const std::string& key, const std::string& value) {
    return key + '\x83' + partitionNumber(value.size(), 3) + value;
}

struct RecorderPartition {
    std::uint64_t at;            // where the partition pack lies in the file
    std::uint64_t bodyOffset;    // where its essence starts in the essence stream
    std::uint64_t firstUnit;     // the edit unit that starts it
    std::uint64_t unitBytes;     // that edit unit's size
};

// A body partition as a recorder closes it: the pack (body SID 1), an index segment of two edit
// units from the one that starts its essence, and that edit unit's picture element.
std::string recorderPartition(const RecorderPartition& p) {
    std::string packKey(reinterpret_cast<const char*>(mxfPartitionPackKey), sizeof(mxfPartitionPackKey));
    packKey += std::string{static_cast<char>(mxfBodyPartition), '\x02', '\0'};
    const std::string pack = partitionNumber(0x00010003, 4) + partitionNumber(1, 4) + partitionNumber(p.at, 8) +
                             std::string(32, '\0') + partitionNumber(0, 4) + partitionNumber(p.bodyOffset, 8) +
                             partitionNumber(1, 4) + std::string(16, '\0') + partitionNumber(0, 4) +
                             partitionNumber(16, 4);
    const std::string segmentKey("\x06\x0e\x2b\x34\x02\x53\x01\x01\x0d\x01\x02\x01\x01\x10\x01\x00", 16);
    const std::string entries = partitionNumber(2, 4) + partitionNumber(11, 4) + std::string("\0\0\x80", 3) +
                                partitionNumber(p.bodyOffset, 8) + std::string("\0\xff\x22", 3) +
                                partitionNumber(p.bodyOffset + p.unitBytes, 8);
    const std::string segment = partitionNumber(0x3f0c, 2) + partitionNumber(8, 2) + partitionNumber(p.firstUnit, 8) +
                                partitionNumber(0x3f07, 2) + partitionNumber(4, 2) + partitionNumber(1, 4) +
                                partitionNumber(0x3f0a, 2) + partitionNumber(entries.size(), 2) + entries;
    const std::string pictureKey("\x06\x0e\x2b\x34\x01\x02\x01\x01\x0d\x01\x03\x01\x15\x01\x05\x01", 16);
    return partitionKlv(packKey, pack) + partitionKlv(segmentKey, segment) + partitionKlv(pictureKey, std::string(256, 'p'));
}

}  // namespace

TEST(MxfPartitions, ARecordersLastPartitionIsPlacedWhereverItLies) {
    constexpr std::uint64_t GiB = 1ULL << 30;
    const RecorderPartition cases[] = {
        {0x20000, 0x1f000, 12, 0x9000},                           // early in a small file
        {5 * GiB + 0x1234, 5 * GiB - 0x4000, 90000, 0x40000},     // past 4 GiB
        {4 * GiB - 0x100, 4 * GiB - 0x10000, 70000, 0x60000},     // its essence crosses 4 GiB
        {9 * GiB, 9 * GiB - 0x3000, 1ULL << 33, 0x30000},         // an edit unit number past 32 bits
    };
    for (const RecorderPartition& p : cases) {
        SCOPED_TRACE(testing::Message() << "partition at " << p.at);
        const std::string before(300, 'x');
        const std::string bytes = before + recorderPartition(p);
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        const std::int64_t offset = static_cast<std::int64_t>(p.at - before.size());
        const MxfEditUnitPlace place = mxfIndexedPartitionStartIn(data, bytes.size(), offset);
        ASSERT_TRUE(place.known());
        EXPECT_EQ(place.editUnit, static_cast<std::int64_t>(p.firstUnit));
        // The picture element follows the pack (16 + 4 + 88 bytes) and the index segment (16 + 4 + 54).
        const std::int64_t picture = static_cast<std::int64_t>(p.at) + 108 + 74;
        EXPECT_EQ(place.position, picture);
        EXPECT_EQ(place.picturePosition, picture);
    }
}
