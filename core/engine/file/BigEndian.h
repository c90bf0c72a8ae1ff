#pragma once
// Numbers stored most significant byte first, as MP4 boxes, FLV tags and MXF items hold them: one
// reader for all, so that no file's own reader of another width stands beside it (the core library
// compiles a batch of its files as one unit, where two such readers would overload each other).
#include <cstddef>
#include <cstdint>

// The `count` bytes (at most 8) at `bytes` as one number.
inline std::uint64_t bigEndianNumber(const unsigned char* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t n = 0; n < count; ++n) value = (value << 8) | bytes[n];
    return value;
}
