#pragma once
// Whether an MPEG-1 or MPEG-2 video packet holds any of a picture. The decoder starts a picture at
// its first slice: a packet the file's end cuts short after the picture header and before a slice
// (the parser hands it out at the end) gives no picture.
#include <cstddef>
#include <cstdint>

// Whether the bytes hold a slice start code (00 00 01 01 to 00 00 01 AF).
bool mpegVideoBytesHoldSlice(const std::uint8_t* data, std::size_t size);
