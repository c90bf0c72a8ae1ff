#include "engine/file/Mp4ExternalMedia.h"

#include <cstdint>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
}

#include "engine/file/BigEndian.h"
#include "engine/file/Mp4TopLevelBoxes.h"

namespace {

// A movie box larger than this is not read (an index of hours of samples; references are small).
constexpr std::int64_t movieBytesAtMost = 64 * 1024 * 1024;

struct Span {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// The body of the first child box of the type within the span; empty when there is none.
Span childBox(Span parent, std::uint32_t type, std::size_t skip = 0) {
    for (std::size_t at = skip; at + 8 <= parent.size;) {
        std::size_t size = bigEndianNumber(parent.data + at, 4);
        std::size_t header = 8;
        if (size == 1) {
            if (at + 16 > parent.size) break;
            const std::uint64_t large = bigEndianNumber(parent.data + at + 8, 8);
            size = static_cast<std::size_t>(large);
            header = 16;
        } else if (size == 0) {
            size = parent.size - at;
        }
        if (size < header || size > parent.size - at) break;
        if (bigEndianNumber(parent.data + at + 4, 4) == type) return {parent.data + at + header, size - header};
        at += size;
    }
    return {};
}

// A Pascal string of at most `room` bytes at `at`.
std::string pascalString(const unsigned char* at, std::size_t room) {
    const std::size_t length = std::min<std::size_t>(at[0], room);
    return std::string(reinterpret_cast<const char*>(at + 1), length);
}

// The file a Mac alias record names: its absolute path where the record holds one, else its file
// name. The record's fixed part: kind and sizes (10 bytes), the volume name (1 + 27), dates and
// ids (12), the file name (1 + 63), ids and type (16), the levels from and to (4), volume
// attributes (16); then tagged extras, each a type, a length and the bytes padded to an even count.
std::string aliasTarget(const unsigned char* record, std::size_t size) {
    constexpr std::size_t fileNameAt = 10 + 28 + 12;
    constexpr std::size_t extrasAt = fileNameAt + 64 + 16 + 4 + 16;
    std::string name = size > fileNameAt + 64 ? pascalString(record + fileNameAt, 63) : std::string{};
    constexpr std::uint16_t absolutePath = 2;
    for (std::size_t at = extrasAt; at + 4 <= size;) {
        const auto tag = static_cast<std::int16_t>(bigEndianNumber(record + at, 2));
        const std::size_t length = bigEndianNumber(record + at + 2, 2);
        if (tag == -1 || at + 4 + length > size) break;
        if (tag == absolutePath && length > 0)
            return std::string(reinterpret_cast<const char*>(record + at + 4), length);
        at += 4 + length + (length & 1);
    }
    return name.empty() ? std::string("another file") : name;
}

// The file the data reference's first entry names, where it is not this one (flag 1 unset).
std::optional<std::string> referencedFile(Span dref) {
    if (dref.size < 8 || bigEndianNumber(dref.data + 4, 4) == 0) return std::nullopt;
    const Span entries{dref.data + 8, dref.size - 8};
    if (entries.size < 12) return std::nullopt;
    const std::size_t size = bigEndianNumber(entries.data, 4);
    const std::uint32_t type = bigEndianNumber(entries.data + 4, 4);
    const bool selfContained = (bigEndianNumber(entries.data + 8, 4) & 1) != 0;
    if (selfContained || size < 12 || size > entries.size) return std::nullopt;
    const unsigned char* body = entries.data + 12;
    const std::size_t bodySize = size - 12;
    if (type == mp4BoxType("alis")) return aliasTarget(body, bodySize);
    if (type == mp4BoxType("url ")) {
        std::size_t length = 0;
        while (length < bodySize && body[length] != 0) ++length;
        return length > 0 ? std::string(reinterpret_cast<const char*>(body), length) : std::string("another file");
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> externalPictureFileInMovie(const unsigned char* movie, std::size_t size) {
    const Span moov{movie, size};
    for (std::size_t at = 0; at < size;) {
        // Each track in turn: childBox finds the first from `at`.
        const Span trak = childBox(moov, mp4BoxType("trak"), at);
        if (trak.data == nullptr) break;
        at = static_cast<std::size_t>(trak.data + trak.size - movie);
        const Span mdia = childBox(trak, mp4BoxType("mdia"));
        const Span hdlr = childBox(mdia, mp4BoxType("hdlr"));
        if (hdlr.size < 12 || bigEndianNumber(hdlr.data + 8, 4) != mp4BoxType("vide")) continue;
        const Span dinf = childBox(childBox(mdia, mp4BoxType("minf")), mp4BoxType("dinf"));
        return referencedFile(childBox(dinf, mp4BoxType("dref")));
    }
    return std::nullopt;
}

std::optional<std::string> externalPictureFile(AVIOContext* input) {
    if (input == nullptr || avio_seek(input, 0, SEEK_SET) != 0) return std::nullopt;
    const std::int64_t fileSize = avio_size(input);
    for (std::int64_t at = 0; fileSize < 0 || at + 8 <= fileSize;) {
        unsigned char header[mp4BoxHeaderSize] = {};
        if (avio_seek(input, at, SEEK_SET) != at || avio_read(input, header, 8) != 8) break;
        std::int64_t size = bigEndianNumber(header, 4);
        std::int64_t headerSize = 8;
        if (size == 1) {
            if (avio_read(input, header + 8, 8) != 8) break;
            size = static_cast<std::int64_t>(bigEndianNumber(header + 8, 8));
            headerSize = 16;
        }
        if (size < headerSize) break;
        if (bigEndianNumber(header + 4, 4) == mp4MovieBox) {
            if (size - headerSize > movieBytesAtMost) break;
            std::vector<unsigned char> movie(static_cast<std::size_t>(size - headerSize));
            if (avio_read(input, movie.data(), static_cast<int>(movie.size())) != static_cast<int>(movie.size())) break;
            return externalPictureFileInMovie(movie.data(), movie.size());
        }
        at += size;
    }
    return std::nullopt;
}
