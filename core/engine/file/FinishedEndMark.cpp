#include "engine/file/FinishedEndMark.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "engine/file/FlvMetadata.h"

std::int64_t flvMetadataFileSize(const unsigned char* head, std::size_t count) {
    for (const FlvMetadataNumber& number : flvMetadataNumbers(head, count)) {
        if (!number.named("filesize")) continue;
        const double value = flvMetadataNumberValue(head, number);
        if (!std::isfinite(value) || value < 0 || value > 9.0e18) return -1;
        return static_cast<std::int64_t>(value);
    }
    return -1;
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
