/*
 * Walks UTF-8 text by code point and builds length, indexing, substring, search and replacement on
 * such walks. utf8SequenceLength takes the length from the lead byte alone and sequenceAt adds the
 * bounds check; neither examines continuation bytes. A walk ends at a NUL or an invalid lead byte,
 * so whatever lies behind it has no index. Nothing is cached: each indexed access walks from the
 * start, and its cost grows with the position.
 */
#include "Utils/Utf8Text.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <unicode/uchar.h>

#include "Utils/StringBuilders.h"
#include "Utils/TextConversions.h"

namespace {

constexpr std::int64_t kNotFound = -1;

// Sequence length of the lead byte at offset, 0 when the walk must end there (NUL, invalid lead,
// or a sequence that would run past the end of the text).
int sequenceAt(const std::string& text, std::uint64_t offset) {
    if (offset >= text.size()) return 0;
    const int length = utf8SequenceLength(static_cast<unsigned char>(text[offset]));
    // A lead byte 0xE2 with only one byte after it asks for 3 bytes where 2 are left, and gives 0.
    if (length == 0 || offset + length > text.size()) return 0;
    return length;
}

// Code-point index of the match at byte position `match`, or -1 when it does not start a code
// point that the walk reaches.
std::int64_t codePointIndexOfMatch(const std::string& text, std::string::size_type match) {
    if (match == std::string::npos) return kNotFound;
    std::uint64_t offset = 0;
    std::int64_t count = 0;
    for (;;) {
        if (offset >= text.size() || text[offset] == '\0') return kNotFound;
        // With U+00E9 (two bytes) before a '/', the match at byte 2 is reached after one step and
        // gives index 1.
        if (offset == match) return count;
        const int length = utf8SequenceLength(static_cast<unsigned char>(text[offset]));
        if (length == 0) return kNotFound;
        offset += length;
        // Stepping over match means that it lies inside a sequence and not at its start.
        if (offset > text.size() || offset > match) return kNotFound;
        ++count;
    }
}

bool sameBytes(const std::string& text, std::uint64_t offset, int length, const CodePointBytes& bytes) {
    // The sizes are compared first, so memcmp reads no further than the sequence the caller has
    // already measured.
    return static_cast<std::size_t>(length) == bytes.size() &&
           std::memcmp(text.data() + offset, bytes.data(), bytes.size()) == 0;
}

bool containsBytes(const CodePointBytes& haystack, const CodePointBytes& needle) {
    // std::search finds an empty needle everywhere, so that case is excluded explicitly.
    return !needle.empty() &&
           std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Replacement pass for a replacement that holds the needle itself: restarting at the beginning
// would find the inserted needle again forever, so the search goes on after each insertion.
void replaceAllForward(std::string& text, const std::string& needle, const CodePointBytes& replacement) {
    std::uint64_t offset = 0;
    while (int length = sequenceAt(text, offset)) {
        // The needle is expected to be one whole code point, because the replacement removes
        // exactly the code point at offset.
        if (text.compare(offset, needle.size(), needle) == 0) {
            text.replace(offset, length, replacement.data(), replacement.size());
            // Skips what was just inserted: replacing 'a' by 'ab' in 'aa' gives 'abab' and ends.
            offset += replacement.size();
        } else {
            offset += length;
        }
    }
}

}  // namespace

// The leading bits give the length: 0 means one byte, 110 two, 1110 three and 11110 four.
// Continuation bytes and 0xF8 upwards give 0. This is looser than the strict decoder in the text
// conversions: 0xC0 counts as a two-byte lead here.
int utf8SequenceLength(unsigned char lead) {
    if (lead == 0) return 0;
    if ((lead & 0x80) == 0) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

std::int64_t utf8Length(const std::string& text) {
    std::int64_t count = 0;
    std::uint64_t consumed = 0;
    while (consumed < text.size()) {
        const int length = utf8SequenceLength(static_cast<unsigned char>(text[consumed]));
        if (length == 0) break;
        consumed += length;
        ++count;
        // A cut-off last sequence makes the whole length 0, while an invalid lead only ends the
        // count: 'ab' followed by 0xE2 gives 0, 'ab' followed by 0xFF gives 2.
        if (consumed > text.size()) return 0;
    }
    return count;
}

// 0 is both the offset of the first code point and the answer for an n that cannot be reached, so
// callers compare n with utf8Length beforehand.
std::uint64_t utf8ByteOffset(const std::string& text, std::uint64_t n) {
    std::uint64_t offset = 0;
    for (; n > 0; --n) {
        const int length = sequenceAt(text, offset);
        if (length == 0) return 0;
        offset += length;
    }
    return sequenceAt(text, offset) == 0 ? 0 : offset;
}

CodePointBytes utf8CodePointAt(const std::string& text, std::int64_t n) {
    if (n < 0) return {};
    std::uint64_t offset = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const int length = sequenceAt(text, offset);
        if (length == 0) return {};
        offset += length;
    }
    const int length = sequenceAt(text, offset);
    if (length == 0) return {};
    return CodePointBytes(text.begin() + offset, text.begin() + offset + length);
}

std::string utf8Substr(const std::string& text, std::uint64_t start, std::uint64_t count) {
    const std::uint64_t total = static_cast<std::uint64_t>(utf8Length(text));
    if (start >= total) return {};
    // A count of -1 arrives as the largest 64-bit value: with start 3, end becomes 2, which index
    // never meets, and total ends the loop.
    const std::uint64_t end = start + count;  // wraps on purpose: -1 means no end bound
    std::uint64_t offset = utf8ByteOffset(text, start);
    std::string result;
    for (std::uint64_t index = start; index != end && index < total; ++index) {
        const int length = sequenceAt(text, offset);
        if (length == 0) break;
        result.append(text, offset, length);
        offset += length;
    }
    // A sequence may hide a NUL among its unchecked continuation bytes; building from c_str() cuts
    // the result there.
    return std::string(result.c_str());
}

std::int64_t utf8Find(const std::string& text, const std::string& needle) {
    return codePointIndexOfMatch(text, text.find(needle));
}

std::int64_t utf8FindLast(const std::string& text, const std::string& needle) {
    // rfind would report an empty needle at the end of the text, where no code point starts.
    if (needle.empty() || needle.size() > text.size()) return kNotFound;
    return codePointIndexOfMatch(text, text.rfind(needle));
}

void utf8ReplaceAll(std::string& text, const CodePointBytes& needle, const CodePointBytes& replacement) {
    if (needle == replacement) return;
    const std::string needleText = bytesToString(needle);
    // The loop below searches from the beginning after each replacement, so it only ends if the
    // replacement does not bring the needle back.
    if (containsBytes(replacement, needle)) {
        replaceAllForward(text, needleText, replacement);
        return;
    }
    for (std::int64_t at = utf8Find(text, needleText); at != kNotFound; at = utf8Find(text, needleText)) {
        // A match that the code-point walk cannot reach (after an invalid or cut-off sequence)
        // cannot be replaced: searching again would find it forever.
        if (at >= utf8Length(text)) return;
        const std::uint64_t offset = utf8ByteOffset(text, at);
        const int length = sequenceAt(text, offset);
        if (length == 0) return;
        std::string rebuilt = text.substr(0, offset);
        rebuilt.append(replacement.data(), replacement.size());
        rebuilt.append(text, offset + length, std::string::npos);
        if (rebuilt == text) return;  // nothing changes, so nothing ever would
        text = std::move(rebuilt);
    }
}

void utf8ToLower(std::string& text) {
    // Goes through c_str(), so text after a NUL is dropped, and ill-formed bytes come back as
    // U+FFFD.
    std::u32string codePoints = utf8ToUtf32(text.c_str());
    // Maps one code point to one, yet the byte length can change: U+212A takes three bytes and
    // becomes the one-byte 'k'.
    for (char32_t& c : codePoints) c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    text = utf32ToUtf8(codePoints.c_str());
}

void utf8RemoveAll(std::string& text, const CodePointBytes& codePoint) {
    std::uint64_t offset = 0;
    while (int length = sequenceAt(text, offset)) {
        if (sameBytes(text, offset, length, codePoint)) {
            // offset stays put because the next code point has moved up to it; advancing would
            // skip the second of two neighbours.
            text.erase(offset, length);
        } else {
            offset += length;
        }
    }
}

void keepPrintable(std::string& text) {
    // Works on bytes, so in the default "C" locale all bytes of a non-ASCII character are removed,
    // as are tabs and line breaks. The cast is needed because isprint is undefined for negative
    // values other than EOF.
    std::erase_if(text, [](char c) { return !std::isprint(static_cast<unsigned char>(c)); });
}
