#include "engine/file/MxfFile.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "engine/file/BigEndian.h"
#include "engine/file/HeadSignature.h"

bool mxfLabelled(const unsigned char* key) {
    return std::equal(std::begin(mxfLabelStart), std::end(mxfLabelStart), key);
}

bool mxfPartitionPackKeyed(const unsigned char* key) {
    return std::equal(std::begin(mxfPartitionPackKey), std::end(mxfPartitionPackKey), key);
}

bool mxfBerLength(const unsigned char* bytes, std::size_t count, std::size_t at, std::uint64_t& length,
                  std::size_t& lengthBytes) {
    if (at >= count) return false;
    if (bytes[at] < 0x80) {
        length = bytes[at];
        lengthBytes = 1;
        return true;
    }
    const std::size_t n = bytes[at] & 0x7F;
    if (n == 0 || n > 8 || at + 1 + n > count) return false;
    length = 0;
    for (std::size_t i = 1; i <= n; ++i) length = (length << 8) | bytes[at + i];
    lengthBytes = 1 + n;
    return true;
}

namespace {

// --- The finished mark: the header partition closed and complete, naming a footer the file holds.

// The header partition pack's FooterPartition: after the 16-byte key, a 4-byte BER length
// (FFmpeg's and most writers': 0x83 and three bytes), the versions, KAG size, this and the previous
// partition's places.
constexpr std::size_t footerPartitionInHead = mxfKeyLength + 4 + 24;
// A footer partition pack's key and its length, 9 bytes at most.
constexpr std::int64_t packStartBytes = mxfKeyLength + 9;

// The place of the footer partition that the closed and complete header partition of an MXF head
// names; -1 when the head is not MXF's, is still open or incomplete, or names none.
std::int64_t closedHeaderFooterAt(std::span<const unsigned char> head) {
    if (head.size() < footerPartitionInHead + 8 || !mxfPartitionPackKeyed(head.data()) ||
        head[13] != mxfHeaderPartition || head[14] != mxfClosedComplete || head[16] != 0x83)
        return -1;
    const std::uint64_t at = bigEndianNumber(head.data() + footerPartitionInHead, 8);
    return at > 0 && at < static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(at) : -1;
}

// Whether the file holds the whole pack of the MXF footer partition at `footerAt`: its key and a
// length that the file holds.
bool footerHeld(const FileByteReader& file, std::int64_t footerAt, std::int64_t size) {
    unsigned char pack[packStartBytes];
    if (footerAt <= 0 || footerAt > size - static_cast<std::int64_t>(mxfKeyLength + 1)) return false;
    const std::size_t count = static_cast<std::size_t>(std::min(packStartBytes, size - footerAt));
    std::uint64_t length = 0;
    std::size_t lengthBytes = 0;
    if (!file(footerAt, pack, count) || !mxfPartitionPackKeyed(pack) || pack[13] != mxfFooterPartition ||
        !mxfBerLength(pack, count, mxfKeyLength, length, lengthBytes))
        return false;
    const std::int64_t at = footerAt + static_cast<std::int64_t>(mxfKeyLength + lengthBytes);
    return length <= static_cast<std::uint64_t>(size - at);
}

// --- The head's rewrites: a recorder goes back when it stops to the partition packs it wrote (the
// header's, and the body partitions' in the head) to mark them closed and complete and to write
// where the footer partition is, and to the header metadata to write the durations of the tracks'
// sequences and clips, and the MPEG picture coding facts it learned from the pictures (GOP
// structure, B-picture count; the MPEG descriptor's dynamic local tags). FFmpeg's muxer rewrites
// them in place.

// A header metadata set's key up to its kind byte: a local set of 2-byte tags and lengths.
constexpr unsigned char localSetKey[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                         0x0D, 0x01, 0x01, 0x01, 0x01, 0x01};
constexpr std::size_t partitionFooterAt = 24;  // FooterPartition, in the pack's value
constexpr unsigned char mpegVideoDescriptor = 0x51;
constexpr std::uint16_t durationTag = 0x0202;
constexpr std::uint16_t firstDynamicTag = 0x8000;

// Clears the values a recorder rewrites among the local set's tags from `at` to `end`.
void clearLocalSet(unsigned char* bytes, std::size_t at, std::size_t end, unsigned char setKind) {
    while (at + 4 <= end) {
        const std::uint16_t tag = static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
        const std::size_t length = static_cast<std::size_t>(bytes[at + 2] << 8 | bytes[at + 3]);
        const std::size_t value = at + 4;
        const std::size_t valueEnd = std::min(end, value + length);
        if (tag == durationTag || (setKind == mpegVideoDescriptor && tag >= firstDynamicTag))
            std::fill(bytes + value, bytes + valueEnd, 0);
        at = value + length;
    }
}

// Clears the fields of an MXF head that a recorder rewrites at its stop. False when the head is not
// MXF (a header partition at the file's start).
bool clearRewrites(std::vector<unsigned char>& head) {
    const std::size_t count = head.size();
    unsigned char* bytes = head.data();
    if (count < mxfKeyLength || !mxfPartitionPackKeyed(bytes) || bytes[13] != mxfHeaderPartition) return false;
    for (std::size_t at = 0; at + mxfKeyLength < count;) {
        unsigned char* key = bytes + at;
        if (!mxfLabelled(key)) break;
        std::uint64_t length = 0;
        std::size_t lengthBytes = 0;
        if (!mxfBerLength(bytes, count, at + mxfKeyLength, length, lengthBytes)) break;
        const std::size_t value = at + mxfKeyLength + lengthBytes;
        const std::size_t valueEnd = static_cast<std::size_t>(std::min<std::uint64_t>(count, value + length));
        if (mxfPartitionPackKeyed(key) && (key[13] == mxfHeaderPartition || key[13] == mxfBodyPartition)) {
            key[14] = 0;  // open or closed, incomplete or complete
            if (value + partitionFooterAt < valueEnd)
                std::fill(bytes + value + partitionFooterAt, bytes + std::min(valueEnd, value + partitionFooterAt + 8),
                          0);
        } else if (std::equal(std::begin(localSetKey), std::end(localSetKey), key)) {
            clearLocalSet(bytes, value, valueEnd, key[14]);
        }
        if (length > count - value) break;
        at = value + static_cast<std::size_t>(length);
    }
    return true;
}

}  // namespace

bool mxfEndsFinished(const FileByteReader& file, std::span<const unsigned char> head, std::int64_t size) {
    return footerHeld(file, closedHeaderFooterAt(head), size);
}

bool signMxfHead(std::uint64_t& hash, const unsigned char* bytes, std::size_t count) {
    return signHeadCleared(hash, bytes, count, clearRewrites);
}
