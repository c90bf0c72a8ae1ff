/*
 * Reads FLV tags by checking a tag's two statements of its size against each other: the one in its
 * header and the one repeated after its data. flvWholeTagAt does so inside a buffer, and
 * flvFirstTagPair tries it at each byte to find a tag from an arbitrary place.
 * flvLastWholeTagStart works from the file's end instead, with two small reads.
 */
#include "engine/file/FlvTags.h"

#include "engine/file/BigEndian.h"

FlvTagHeader flvTagHeader(const unsigned char* bytes) {
    FlvTagHeader header;
    header.typeByte = bytes[0];
    header.dataSize = bigEndianNumber(bytes + 1, 3);
    return header;
}

std::uint32_t flvPreviousTagSize(const unsigned char* fourBytes) { return bigEndianNumber(fourBytes, 4); }

bool flvTagHeaderSpans(const unsigned char* header, std::uint32_t tagSize) {
    const FlvTagHeader tag = flvTagHeader(header);
    return tag.known() && tag.tagSize() == tagSize;
}

std::uint64_t flvFirstTagAt(const unsigned char* head) {
    // The header's size is at bytes 5 to 8; a size of 9 puts the first tag at 9 + 4 = 13.
    return static_cast<std::uint64_t>(bigEndianNumber(head + 5, 4)) + flvPreviousTagSizeBytes;
}

bool flvWholeTagAt(const unsigned char* bytes, std::size_t count, std::size_t at, std::size_t& next) {
    if (at + flvTagHeaderSize > count) return false;
    const FlvTagHeader tag = flvTagHeader(bytes + at);
    const std::size_t tagSize = tag.tagSize();
    // The repeated size must lie inside the buffer before it is read.
    if (at + tagSize + flvPreviousTagSizeBytes > count) return false;
    if (!tag.known() || flvPreviousTagSize(bytes + at + tagSize) != tagSize) return false;
    next = at + tagSize + flvPreviousTagSizeBytes;
    return true;
}

std::int64_t flvFirstTagPair(const unsigned char* bytes, std::size_t count, bool toFileEnd) {
    for (std::size_t at = 0; at + flvTagHeaderSize <= count; ++at) {
        std::size_t next = 0, afterNext = 0;
        if (!flvWholeTagAt(bytes, count, at, next)) continue;
        // A lone match could be chance, so a second whole tag must follow, unless the file's end
        // leaves no room for another tag header.
        if ((toFileEnd && next + flvTagHeaderSize > count) || flvWholeTagAt(bytes, count, next, afterNext))
            return static_cast<std::int64_t>(at);
    }
    return -1;
}

std::int64_t flvLastWholeTagStart(const FileByteReader& read, std::int64_t size) {
    constexpr std::int64_t sizeBytes = flvPreviousTagSizeBytes;
    unsigned char bytes[flvTagHeaderSize];
    if (size < sizeBytes || !read(size - sizeBytes, bytes, flvPreviousTagSizeBytes)) return -1;
    const std::uint32_t tagSize = flvPreviousTagSize(bytes);
    // With 1000 bytes and a last size of 200, the tag starts at 1000 - 4 - 200 = 796. A size too
    // large for the file gives a start before the header's end and is refused below.
    const std::int64_t tagStart = size - sizeBytes - tagSize;
    if (tagStart < static_cast<std::int64_t>(flvFileHeaderSize) || !read(tagStart, bytes, flvTagHeaderSize) ||
        !flvTagHeaderSpans(bytes, tagSize))
        return -1;
    return tagStart;
}
