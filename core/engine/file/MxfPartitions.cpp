#include "engine/file/MxfPartitions.h"

#include <algorithm>
#include <vector>

#include "engine/file/BigEndian.h"
#include "engine/file/MxfFile.h"

namespace {

// A partition pack's value: up to and with the body SID.
constexpr std::size_t partitionPackLength = 64;
// Index entry flags: an edit unit a decoder can start at, and the prediction bits, clear for a
// picture predicted from no other (an open group's first, which its leading pictures look back from).
constexpr unsigned char randomAccessFlag = 0x80;
constexpr unsigned char predictionFlags = 0x33;
// Essence element item types of a picture: the generic container's and the content package's.
constexpr unsigned char genericPicture = 0x15, contentPackagePicture = 0x05;

// The file's last bytes looked through: a few partitions of a recorder's, then more.
constexpr std::int64_t tailWindows[] = {4LL << 20, 32LL << 20};

// A partition pack's key of a known kind (header, body, footer) and status.
bool isPartitionPack(const unsigned char* key) {
    return mxfPartitionPackKeyed(key) && key[13] >= mxfHeaderPartition && key[13] <= mxfFooterPartition &&
           key[14] >= 0x01 && key[14] <= 0x04 && key[15] == 0x00;
}

bool isIndexSegment(const unsigned char* key) {
    static constexpr unsigned char segment[] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01,
                                                0x0d, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00};
    return std::equal(std::begin(segment), std::end(segment), key);
}

bool isEssenceElement(const unsigned char* key) {
    return mxfLabelled(key) && key[4] == 0x01 && key[5] == 0x02 && key[6] == 0x01 && key[8] == 0x0d && key[9] == 0x01 &&
           key[10] == 0x03 && key[11] == 0x01;
}

bool isPictureElement(const unsigned char* key) {
    return isEssenceElement(key) && (key[12] == genericPicture || key[12] == contentPackagePicture);
}

// The key, length and value of the KLV item at `at`.
struct Item {
    const unsigned char* key = nullptr;
    std::size_t valueAt = 0;
    std::uint64_t length = 0;
    std::size_t end() const { return valueAt + static_cast<std::size_t>(length); }
};

// The item at `at`, when its key and its BER length lie within the bytes; its value may not.
bool itemAt(const unsigned char* bytes, std::size_t count, std::size_t at, Item& item) {
    if (at + mxfKeyLength + 1 > count || !mxfLabelled(bytes + at)) return false;
    std::uint64_t length = 0;
    std::size_t lengthBytes = 0;
    if (!mxfBerLength(bytes, count, at + mxfKeyLength, length, lengthBytes)) return false;
    if (length > count) length = count;  // runs past the bytes: only its start is looked at
    item = Item{bytes + at, at + mxfKeyLength + lengthBytes, length};
    return true;
}

struct IndexEntry {
    std::int64_t editUnit = 0;
    std::uint64_t streamOffset = 0;
    bool startsGroup = false;
};

struct IndexSegment {
    std::uint32_t bodySid = 0;
    std::vector<IndexEntry> entries;
};

// An index table segment's entries; none for one of constant-size edit units.
IndexSegment parseIndexSegment(const unsigned char* value, std::size_t length) {
    IndexSegment segment;
    std::int64_t start = -1;
    const unsigned char* entryArray = nullptr;
    std::size_t entryArrayLength = 0;
    for (std::size_t at = 0; at + 4 <= length;) {
        const unsigned tag = static_cast<unsigned>(bigEndianNumber(value + at, 2));
        const std::size_t size = static_cast<std::size_t>(bigEndianNumber(value + at + 2, 2));
        const unsigned char* item = value + at + 4;
        if (at + 4 + size > length) break;
        if (tag == 0x3f0c && size == 8) start = static_cast<std::int64_t>(bigEndianNumber(item, 8));
        if (tag == 0x3f07 && size == 4) segment.bodySid = static_cast<std::uint32_t>(bigEndianNumber(item, 4));
        if (tag == 0x3f0a) {
            entryArray = item;
            entryArrayLength = size;
        }
        at += 4 + size;
    }
    if (start < 0 || entryArray == nullptr || entryArrayLength < 8) return segment;
    const std::uint64_t entries = bigEndianNumber(entryArray, 4);
    const std::uint64_t entryLength = bigEndianNumber(entryArray + 4, 4);
    // Temporal offset, key frame offset, flags, stream offset: 11 bytes at least.
    if (entryLength < 11 || entries > (entryArrayLength - 8) / entryLength) return segment;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const unsigned char* entry = entryArray + 8 + i * entryLength;
        segment.entries.push_back(IndexEntry{start + static_cast<std::int64_t>(i), bigEndianNumber(entry + 3, 8),
                                             (entry[2] & randomAccessFlag) != 0 || (entry[2] & predictionFlags) == 0});
    }
    return segment;
}

// A body partition found in the bytes: where its essence starts in the stream and in the file.
struct BodyPartition {
    std::uint64_t bodyOffset = 0;
    std::uint32_t bodySid = 0;
    std::int64_t essencePosition = -1;
    std::int64_t picturePosition = -1;
};

// Walks the items after the partition pack that ends at `from`, up to the next partition: its index
// segments, and where its essence and its first picture element start.
void readPartitionItems(const unsigned char* bytes, std::size_t count, std::size_t from, std::int64_t offset,
                        BodyPartition& partition, std::vector<IndexSegment>& segments) {
    Item item;
    for (std::size_t at = from; itemAt(bytes, count, at, item); at = item.end()) {
        if (isPartitionPack(item.key)) return;
        if (isIndexSegment(item.key) && item.end() <= count) {
            segments.push_back(parseIndexSegment(bytes + item.valueAt, static_cast<std::size_t>(item.length)));
        } else if (isEssenceElement(item.key)) {
            if (partition.essencePosition < 0) partition.essencePosition = offset + static_cast<std::int64_t>(at);
            if (isPictureElement(item.key)) {
                partition.picturePosition = offset + static_cast<std::int64_t>(at);
                return;
            }
        }
        if (item.end() <= at) return;
    }
}

// The partition pack at `at`, when it states its own position there.
bool partitionPackAt(const unsigned char* bytes, std::size_t count, std::size_t at, std::int64_t offset, Item& item) {
    if (!isPartitionPack(bytes + at) || !itemAt(bytes, count, at, item) || item.length < partitionPackLength ||
        item.valueAt + partitionPackLength > count)
        return false;
    const std::uint64_t self = bigEndianNumber(bytes + item.valueAt + 8, 8);
    return self == static_cast<std::uint64_t>(offset) + at;
}

// The edit unit that starts the partition's essence, as one of the segments places it; its picture
// element must lie before the next edit unit.
MxfEditUnitPlace placeOf(const BodyPartition& partition, const std::vector<IndexSegment>& segments) {
    if (partition.essencePosition < 0 || partition.picturePosition < 0 || partition.bodySid == 0) return {};
    for (const IndexSegment& segment : segments) {
        if (segment.bodySid != partition.bodySid) continue;
        const auto& entries = segment.entries;
        for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
            if (entries[i].streamOffset != partition.bodyOffset || !entries[i].startsGroup) continue;
            const std::uint64_t unitBytes = entries[i + 1].streamOffset - entries[i].streamOffset;
            if (entries[i + 1].streamOffset <= entries[i].streamOffset ||
                static_cast<std::uint64_t>(partition.picturePosition - partition.essencePosition) >= unitBytes)
                return {};
            return MxfEditUnitPlace{entries[i].editUnit, partition.essencePosition, partition.picturePosition};
        }
    }
    return {};
}

}  // namespace

MxfEditUnitPlace mxfIndexedPartitionStartIn(const unsigned char* bytes, std::size_t count, std::int64_t offset) {
    std::vector<BodyPartition> partitions;
    std::vector<IndexSegment> segments;
    Item pack;
    for (std::size_t at = 0; at + mxfKeyLength <= count; ++at) {
        if (bytes[at] != mxfLabelStart[0] || !partitionPackAt(bytes, count, at, offset, pack)) continue;
        BodyPartition partition;
        partition.bodyOffset = bigEndianNumber(bytes + pack.valueAt + 52, 8);
        partition.bodySid = static_cast<std::uint32_t>(bigEndianNumber(bytes + pack.valueAt + 60, 4));
        readPartitionItems(bytes, count, pack.end(), offset, partition, segments);
        partitions.push_back(partition);
        at = pack.end() - 1;
    }
    for (auto it = partitions.rbegin(); it != partitions.rend(); ++it) {
        const MxfEditUnitPlace place = placeOf(*it, segments);
        if (place.known()) return place;
    }
    return {};
}

MxfEditUnitPlace mxfIndexedPartitionStartNearEnd(const FileByteReader& read, std::int64_t fileSize) {
    for (const std::int64_t window : tailWindows) {
        const std::int64_t from = std::max<std::int64_t>(0, fileSize - window);
        std::vector<unsigned char> bytes(static_cast<std::size_t>(fileSize - from));
        if (bytes.empty() || !read(from, bytes.data(), bytes.size())) return {};
        const MxfEditUnitPlace place = mxfIndexedPartitionStartIn(bytes.data(), bytes.size(), from);
        if (place.known() || from == 0) return place;
    }
    return {};
}
