#include "engine/file/FinishedEndMark.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "engine/file/FlvTags.h"

std::int64_t flvMetadataFileSize(const unsigned char* head, std::size_t count) {
    // The first tag, a script tag (filtered or not), holds the onMetaData.
    if (count < flvFileHeaderSize || std::memcmp(head, "FLV", 3) != 0) return -1;
    const std::uint64_t tagAt = flvFirstTagAt(head);
    if (tagAt + flvTagHeaderSize > count) return -1;
    const FlvTagHeader tag = flvTagHeader(head + tagAt);
    if (tag.type() != flvScriptTag) return -1;
    const std::size_t dataAt = static_cast<std::size_t>(tagAt) + flvTagHeaderSize;
    const std::size_t dataEnd = std::min<std::size_t>(count, dataAt + tag.dataSize);
    // An AMF0 key: its 16-bit length and name; then a number: marker 0 and a big-endian double.
    static const unsigned char key[] = {0x00, 0x08, 'f', 'i', 'l', 'e', 's', 'i', 'z', 'e', 0x00};
    const unsigned char* end = head + dataEnd;
    const unsigned char* at = std::search(head + dataAt, end, std::begin(key), std::end(key));
    if (end - at < static_cast<std::ptrdiff_t>(sizeof key + 8)) return -1;
    std::uint64_t bits = 0;
    for (int n = 0; n < 8; ++n) bits = (bits << 8) | at[sizeof key + n];
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value) || value < 0 || value > 9.0e18) return -1;
    return static_cast<std::int64_t>(value);
}

std::int64_t waveStatedFileSize(const unsigned char* head, std::size_t count) {
    if (count < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return -1;
    const std::uint32_t riff = static_cast<std::uint32_t>(head[4]) | static_cast<std::uint32_t>(head[5]) << 8 |
                               static_cast<std::uint32_t>(head[6]) << 16 | static_cast<std::uint32_t>(head[7]) << 24;
    return static_cast<std::int64_t>(riff) + 8;
}

namespace {

// A partition pack's key up to its kind byte (02 header, 04 footer) and status byte (04 closed
// and complete).
constexpr unsigned char mxfPartitionKey[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                             0x0D, 0x01, 0x02, 0x01, 0x01};
constexpr unsigned char mxfHeaderPartition = 0x02, mxfFooterPartition = 0x04, mxfClosedComplete = 0x04;
// The header partition pack's FooterPartition: after the 16-byte key, a 4-byte BER length
// (FFmpeg's and most writers': 0x83 and three bytes), the versions, KAG size, this and the previous
// partition's places.
constexpr std::size_t mxfFooterPartitionAt = 16 + 4 + 24;

}  // namespace

std::int64_t mxfClosedHeaderFooterAt(const unsigned char* head, std::size_t count) {
    if (count < mxfFooterPartitionAt + 8 || !std::equal(std::begin(mxfPartitionKey), std::end(mxfPartitionKey), head) ||
        head[13] != mxfHeaderPartition || head[14] != mxfClosedComplete || head[16] != 0x83)
        return -1;
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < 8; ++i) at = (at << 8) | head[mxfFooterPartitionAt + i];
    return at > 0 && at < static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(at) : -1;
}

bool mxfFooterPartitionKey(const unsigned char* bytes) {
    return std::equal(std::begin(mxfPartitionKey), std::end(mxfPartitionKey), bytes) &&
           bytes[13] == mxfFooterPartition;
}
