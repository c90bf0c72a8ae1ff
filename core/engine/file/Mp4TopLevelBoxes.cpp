/*
 * Steps through a file's top-level boxes by their headers alone, each size leading to the next
 * header. For each step the walk reads up to 16 bytes, has mp4BoxSize decode them, shows the box
 * to the visitor and then settles how the walk ends. Bodies are not read, so a whole box is one
 * whose size fits in the file.
 */
#include "engine/file/Mp4TopLevelBoxes.h"

#include <algorithm>
#include <cstdint>

#include "engine/file/BigEndian.h"

namespace {

// The smallest header: a 32-bit size and the type.
constexpr std::int64_t mp4ShortHeaderSize = 8;

}  // namespace

std::int64_t mp4BoxSize(const unsigned char* bytes, std::uint32_t& type) {
    type = bigEndianNumber(bytes + 4, 4);
    const std::uint32_t size = bigEndianNumber(bytes, 4);
    if (size == 0) return 0;
    // (A 32-bit size and -1 in one conditional would make -1 the 32-bit 0xFFFFFFFF: a 4 GiB box.)
    if (size != 1) return size >= 8 ? static_cast<std::int64_t>(size) : -1;
    const std::uint64_t large = bigEndianNumber(bytes + 8, 8);
    // A size below 16 would not cover this long header, and one above INT64_MAX would not fit the
    // signed result.
    return large >= 16 && large <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(large) : -1;
}

Mp4TopLevelWalk walkMp4TopLevelBoxes(const FileByteReader& read, std::int64_t from, std::int64_t size,
                                     const Mp4BoxVisitor& visit) {
    Mp4TopLevelWalk walk;
    Mp4TopLevelBox box;
    for (std::int64_t at = from; at < size; ++box.index) {
        const std::int64_t wanted = std::min<std::int64_t>(size - at, mp4BoxHeaderSize);
        if (wanted < mp4ShortHeaderSize || !read(at, box.header, static_cast<std::size_t>(wanted))) {
            walk.end = Mp4WalkEnd::headerCut;
            return walk;
        }
        // The same box serves every step: with 12 bytes left, the last 4 would otherwise still
        // hold the previous header's.
        std::fill(box.header + wanted, box.header + mp4BoxHeaderSize, 0);
        box.start = at;
        box.size = mp4BoxSize(box.header, box.type);
        box.whole = box.size > 0 && box.size <= size - at;
        walk.lastType = box.type;
        const bool goOn = !visit || visit(box);
        if (box.size == 0) walk.end = Mp4WalkEnd::toFileEnd;
        else if (box.size < 0) walk.end = Mp4WalkEnd::notABox;
        else if (!box.whole) walk.end = Mp4WalkEnd::boxCut;
        else if (!goOn) walk.end = Mp4WalkEnd::stopped;
        if (!box.whole || !goOn) return walk;
        // A whole box is at least 8 bytes long and ends within the file, so the walk always
        // advances and never passes size.
        at += box.size;
    }
    walk.end = Mp4WalkEnd::fileEnd;
    return walk;
}

bool mp4FileStartsWith(std::uint32_t type) {
    return type == mp4FileTypeBox || type == mp4BoxType("wide") || type == mp4BoxType("free") || type == mp4MediaDataBox;
}
