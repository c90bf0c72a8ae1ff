#pragma once
// The top-level boxes of an MP4/QuickTime file, read from their headers: one walk over them that
// every reader of the file's top level shares (whether the file ends within a box, where its whole
// boxes end, whether its writer closed it, whether its index is written).
#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/file/FileByteReader.h"

// The size of the MP4 top-level box whose header starts `bytes` (at least mp4BoxHeaderSize bytes:
// a 32-bit size, the type, and the 64-bit size when the first is 1), and its type; 0 when the box
// runs to the file's end (size 0), -1 when the header is not a box's.
inline constexpr std::size_t mp4BoxHeaderSize = 16;
std::int64_t mp4BoxSize(const unsigned char* bytes, std::uint32_t& type);

// A box type from its four letters.
constexpr std::uint32_t mp4BoxType(const char (&name)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}
// The box an MP4 file starts with, the movie's index, its media data, a movie fragment's header
// box, and the random access box that closes a fragmented file.
inline constexpr std::uint32_t mp4FileTypeBox = mp4BoxType("ftyp");
inline constexpr std::uint32_t mp4MovieBox = mp4BoxType("moov");
inline constexpr std::uint32_t mp4MediaDataBox = mp4BoxType("mdat");
inline constexpr std::uint32_t mp4MovieFragmentBox = mp4BoxType("moof");
inline constexpr std::uint32_t mp4FragmentRandomAccessBox = mp4BoxType("mfra");

// Whether a file whose first top-level box is of `type` is laid out as an MP4 or QuickTime file: it
// starts with its file type box, or as QuickTime writers start one (a wide or free box, or the
// media data itself).
bool mp4FileStartsWith(std::uint32_t type);

// One top-level box header as a walk reads it.
struct Mp4TopLevelBox {
    std::int64_t start = 0;  // where the header starts in the file
    std::int64_t size = 0;   // as mp4BoxSize gives it
    std::uint32_t type = 0;
    int index = 0;           // the headers this walk read before this one
    bool whole = false;      // its size is written and the file holds all of it
    // The header's bytes; zeros past the file's end.
    unsigned char header[mp4BoxHeaderSize] = {};
};

// How a walk over the top-level boxes ended.
enum class Mp4WalkEnd {
    fileEnd,    // whole boxes up to the file's end
    headerCut,  // a header cut short (fewer than 8 bytes left), or bytes that could not be read
    boxCut,     // a box whose size runs past the file's end
    toFileEnd,  // a box of size 0: it runs to the file's end by its own word
    notABox,    // a header that is not a box's
    stopped,    // the visitor stopped it at a whole box
};

struct Mp4TopLevelWalk {
    Mp4WalkEnd end = Mp4WalkEnd::fileEnd;
    // The type of the last header read, whole or not; 0 when none was.
    std::uint32_t lastType = 0;
    // Whether the file ends within a box (its header or its body).
    bool cut() const { return end == Mp4WalkEnd::headerCut || end == Mp4WalkEnd::boxCut; }
};

// Told of every header the walk reads, the one that ends it included; false stops the walk.
using Mp4BoxVisitor = std::function<bool(const Mp4TopLevelBox& box)>;

// Walks the top-level boxes of a file `size` bytes long from the box that starts at `from`, box by
// box past the whole ones, until the file's end, a box that is not whole, or the visitor stops it.
Mp4TopLevelWalk walkMp4TopLevelBoxes(const FileByteReader& read, std::int64_t from, std::int64_t size,
                                     const Mp4BoxVisitor& visit = {});
