/*
 * Walks the AMF0 values of an FLV head's script tag and notes where its outermost numbers lie.
 * flvMetadataNumbers finds the tag and sets up an AmfReader, whose position readAmfProperties and
 * skipAmfValue move forward, calling each other for nested values. The walk stops at the first
 * value that is cut off or unknown, and the numbers found until then are kept. Positions count
 * from the start of the head, so callers can read or overwrite a value in place.
 */
#include "engine/file/FlvMetadata.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "engine/file/FlvTags.h"

namespace {

constexpr unsigned char amfNumber = 0, amfBoolean = 1, amfString = 2, amfObject = 3, amfNull = 5, amfUndefined = 6,
                        amfEcmaArray = 8, amfObjectEnd = 9, amfStrictArray = 10, amfDate = 11, amfLongString = 12;
constexpr std::size_t amfNumberBytes = 8;
// Nesting past this is not a writer's metadata.
constexpr int deepestValue = 8;

// A cursor over the head that keeps at <= end. A step that would pass the end fails and leaves the
// position where it was.
struct AmfReader {
    const unsigned char* bytes;
    std::size_t end;
    std::size_t at;
    std::vector<FlvMetadataNumber>& numbers;

    bool take(std::size_t n) {
        // Compared as a remainder, because at + n could overflow with a length taken from the
        // file.
        if (n > end - at) return false;
        at += n;
        return true;
    }
    bool number(std::size_t n, std::uint64_t& value) {
        if (n > end - at) return false;
        value = 0;
        // Big-endian: the bytes 01 02 give 1 * 256 + 2 = 258.
        for (std::size_t i = 0; i < n; ++i) value = (value << 8) | bytes[at + i];
        at += n;
        return true;
    }
};

bool skipAmfValue(AmfReader& reader, int depth);

// Object properties up to the end marker (00 00 09); the numbers of the outermost level (depth 0)
// are kept.
bool readAmfProperties(AmfReader& reader, int depth) {
    for (;;) {
        std::uint64_t keyLength = 0;
        if (!reader.number(2, keyLength)) return false;
        const std::size_t keyAt = reader.at;
        // Past the key there must be at least one more byte, the value's type or the end marker,
        // which the next lines read unchecked.
        if (!reader.take(keyLength) || reader.at >= reader.end) return false;
        if (keyLength == 0 && reader.bytes[reader.at] == amfObjectEnd) return reader.take(1);
        // The remainder must exceed 8, for the type byte and the 8 value bytes. A number cut off
        // by the head's end falls through to skipAmfValue, which fails and ends the walk.
        if (depth == 0 && reader.bytes[reader.at] == amfNumber && reader.end - reader.at > amfNumberBytes) {
            reader.numbers.push_back(
                {std::string(reinterpret_cast<const char*>(reader.bytes + keyAt), keyLength), reader.at + 1});
            reader.at += 1 + amfNumberBytes;
            continue;
        }
        if (!skipAmfValue(reader, depth + 1)) return false;
    }
}

// Steps over one value, type byte included. The depth limit bounds the recursion that nested
// objects and arrays in a damaged file could cause.
bool skipAmfValue(AmfReader& reader, int depth) {
    if (depth > deepestValue || reader.at >= reader.end) return false;
    const unsigned char type = reader.bytes[reader.at++];
    std::uint64_t length = 0;
    switch (type) {
        case amfNumber: return reader.take(amfNumberBytes);
        case amfBoolean: return reader.take(1);
        case amfString: return reader.number(2, length) && reader.take(length);
        case amfLongString: return reader.number(4, length) && reader.take(length);
        // An 8-byte time and a 2-byte time zone.
        case amfDate: return reader.take(10);
        case amfNull:
        case amfUndefined: return true;
        case amfObject: return readAmfProperties(reader, depth);
        // The 4-byte count is passed over, as the end marker closes the properties.
        case amfEcmaArray: return reader.take(4) && readAmfProperties(reader, depth);
        case amfStrictArray:
            if (!reader.number(4, length)) return false;
            // A strict array has no end marker, so its count rules. A huge count still ends soon,
            // since each element takes at least its type byte or fails.
            for (std::uint64_t i = 0; i < length; ++i)
                if (!skipAmfValue(reader, depth + 1)) return false;
            return true;
        default: return false;
    }
}

}  // namespace

bool FlvMetadataNumber::named(const char* lowerCaseName) const {
    return key.size() == std::strlen(lowerCaseName) &&
           std::equal(key.begin(), key.end(), lowerCaseName, [](char a, char b) {
               // Only the key's letters are lowered, so a name passed with a capital never
               // matches.
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

std::vector<FlvMetadataNumber> flvMetadataNumbers(const unsigned char* head, std::size_t count) {
    std::vector<FlvMetadataNumber> numbers;
    if (count < flvFileHeaderSize || std::memcmp(head, "FLV", 3) != 0) return numbers;
    const std::uint64_t tagAt = flvFirstTagAt(head);
    if (tagAt + flvTagHeaderSize > count) return numbers;
    const FlvTagHeader tag = flvTagHeader(head + tagAt);
    if (tag.type() != flvScriptTag) return numbers;
    const std::size_t dataAt = static_cast<std::size_t>(tagAt) + flvTagHeaderSize;
    // The walk ends at the tag's data or at the head's end, whichever comes first.
    AmfReader reader{head, std::min<std::size_t>(count, dataAt + tag.dataSize), dataAt, numbers};
    // The tag's name ("onMetaData"), then its properties.
    if (reader.at >= reader.end || head[reader.at] != amfString || !skipAmfValue(reader, 0)) return numbers;
    if (reader.at >= reader.end) return numbers;
    const unsigned char type = head[reader.at++];
    // The result is not needed: a walk that fails midway has already stored the numbers before it.
    if (type == amfEcmaArray && reader.take(4)) readAmfProperties(reader, 0);
    if (type == amfObject) readAmfProperties(reader, 0);
    return numbers;
}

double flvMetadataNumberValue(const unsigned char* head, const FlvMetadataNumber& number) {
    std::uint64_t bits = 0;
    // Assembling the bits by shifts makes the result independent of the machine's byte order.
    for (std::size_t n = 0; n < amfNumberBytes; ++n) bits = (bits << 8) | head[number.at + n];
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
