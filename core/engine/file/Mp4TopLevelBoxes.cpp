#include "engine/file/Mp4TopLevelBoxes.h"

#include <cstdint>

namespace {

std::uint32_t bigEndian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int n = 0; n < count; ++n) value = (value << 8) | bytes[n];
    return value;
}

}  // namespace

std::int64_t mp4BoxSize(const unsigned char* bytes, std::uint32_t& type) {
    type = bigEndian(bytes + 4, 4);
    const std::uint32_t size = bigEndian(bytes, 4);
    if (size == 0) return 0;
    if (size != 1) return size >= 8 ? size : -1;
    const std::uint64_t large = (static_cast<std::uint64_t>(bigEndian(bytes + 8, 4)) << 32) | bigEndian(bytes + 12, 4);
    return large >= 16 && large <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(large) : -1;
}
