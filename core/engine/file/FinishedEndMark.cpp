#include "engine/file/FinishedEndMark.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

std::uint32_t bigEndian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int n = 0; n < count; ++n) value = (value << 8) | bytes[n];
    return value;
}

constexpr unsigned char flvAudioTag = 8, flvVideoTag = 9, flvScriptTag = 18;

}  // namespace

std::uint32_t flvPreviousTagSize(const unsigned char* fourBytes) { return bigEndian(fourBytes, 4); }

bool flvTagHeaderSpans(const unsigned char* header, std::uint32_t tagSize) {
    // The low five bits are the tag type; the bit above them marks a filtered (encrypted) tag.
    const unsigned char type = header[0] & 0x1f;
    if (type != flvAudioTag && type != flvVideoTag && type != flvScriptTag) return false;
    return bigEndian(header + 1, 3) + flvTagHeaderSize == tagSize;
}

std::int64_t flvMetadataFileSize(const unsigned char* head, std::size_t count) {
    // "FLV", version, flags, the header's size; then the first tag after a 4-byte tag size of 0.
    if (count < 9 || std::memcmp(head, "FLV", 3) != 0) return -1;
    const std::size_t tagAt = static_cast<std::size_t>(bigEndian(head + 5, 4)) + 4;
    if (tagAt + flvTagHeaderSize > count || (head[tagAt] & 0x1f) != flvScriptTag) return -1;
    const std::size_t dataAt = tagAt + flvTagHeaderSize;
    const std::size_t dataEnd = std::min(count, dataAt + bigEndian(head + tagAt + 1, 3));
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
