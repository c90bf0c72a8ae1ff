#pragma once
// The tags of an FLV file, read from their bytes. After the file header (9 bytes: "FLV", version,
// flags, the header's own size) and a first PreviousTagSize of 0, each tag is an 11-byte header
// (its type, the size of its data, its time and stream id), its data, and the 4-byte size of the
// tag just ended (PreviousTagSize), by which the tags can be walked back from the file's end.
#include <cstddef>
#include <cstdint>

#include "engine/file/FileByteReader.h"

inline constexpr std::size_t flvFileHeaderSize = 9;
inline constexpr std::size_t flvTagHeaderSize = 11;
inline constexpr std::size_t flvPreviousTagSizeBytes = 4;
inline constexpr unsigned char flvAudioTag = 8, flvVideoTag = 9, flvScriptTag = 18;

// What an FLV tag's header says.
struct FlvTagHeader {
    // The header's first byte: the tag type in the low five bits, the bit above them marking a
    // filtered (encrypted) tag.
    unsigned char typeByte = 0;
    std::uint32_t dataSize = 0;

    unsigned char type() const { return typeByte & 0x1f; }
    // Audio, video or script data: the tags a writer puts in the file.
    bool known() const { return type() == flvAudioTag || type() == flvVideoTag || type() == flvScriptTag; }
    // The tag's bytes, its header and data (its PreviousTagSize not counted).
    std::uint32_t tagSize() const { return static_cast<std::uint32_t>(flvTagHeaderSize) + dataSize; }
};

// The header of the tag whose flvTagHeaderSize bytes start at `bytes`.
FlvTagHeader flvTagHeader(const unsigned char* bytes);
// The size of the tag (header and data) that ends where these 4 bytes of PreviousTagSize start.
std::uint32_t flvPreviousTagSize(const unsigned char* fourBytes);
// Whether `header` (flvTagHeaderSize bytes) starts an audio, video or script tag of exactly
// `tagSize` bytes.
bool flvTagHeaderSpans(const unsigned char* header, std::uint32_t tagSize);
// Where the first tag of an FLV file starts, by its file header (flvFileHeaderSize bytes at
// `head`): past the header's stated size and the first PreviousTagSize.
std::uint64_t flvFirstTagAt(const unsigned char* head);

// Whether a whole tag starts at `at` of `bytes` (`count` of them): a known tag's header, its data,
// and a PreviousTagSize that repeats its size. `next` is then where the tag after it starts.
bool flvWholeTagAt(const unsigned char* bytes, std::size_t count, std::size_t at, std::size_t& next);
// The first place in `bytes` (taken from anywhere in an FLV file) where a whole tag starts that
// a second whole tag follows, or the end of `bytes` when `toFileEnd` (they end where the file
// ends); -1 when there is none.
std::int64_t flvFirstTagPair(const unsigned char* bytes, std::size_t count, bool toFileEnd);
// Where the last tag of an FLV file `size` bytes long starts, when the file ends with a whole tag:
// the file's last PreviousTagSize leads back to a known tag's header that spans exactly to it;
// -1 otherwise.
std::int64_t flvLastWholeTagStart(const FileByteReader& read, std::int64_t size);
