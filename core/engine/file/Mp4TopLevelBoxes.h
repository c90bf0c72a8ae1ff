#pragma once
// The top-level boxes of an MP4/QuickTime file, read from their headers: where the whole boxes of a
// file cut short end (a recording still being written in fragments).
#include <cstddef>
#include <cstdint>

// The size of the MP4 top-level box whose header starts `bytes` (at least mp4BoxHeaderSize bytes:
// a 32-bit size, the type, and the 64-bit size when the first is 1), and its type; 0 when the box
// runs to the file's end (size 0), -1 when the header is not a box's.
inline constexpr std::size_t mp4BoxHeaderSize = 16;
std::int64_t mp4BoxSize(const unsigned char* bytes, std::uint32_t& type);
// The type of an MP4 movie fragment's header box.
inline constexpr std::uint32_t mp4MovieFragmentBox = 0x6d6f6f66;  // 'moof'
// The type of the box an MP4 file starts with.
inline constexpr std::uint32_t mp4FileTypeBox = 0x66747970;  // 'ftyp'
