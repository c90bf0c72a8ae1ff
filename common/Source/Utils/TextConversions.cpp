/*
 * Converts text through two decoders and two encoders that the public functions share. decodeOne
 * reads one code point from bytes; decodeUtf8 feeds its results to appendUtf16, and
 * utf8WithReplacements feeds them straight to appendUtf8. encodeUtf8 goes the other way, joining
 * surrogate pairs before it writes bytes. The UTF-32 functions add their own surrogate checks and
 * give up with an empty string, where the others substitute U+FFFD.
 */
#include "Utils/TextConversions.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one code point at text[i], strictly (RFC 3629: no overlongs, no surrogates, nothing
// above U+10FFFF). An ill-formed sequence consumes its maximal valid prefix, or one byte, and
// yields U+FFFD, which is what Unicode recommends and Python's 'replace' handler does.
char32_t decodeOne(const unsigned char* text, std::size_t size, std::size_t& i) {
    // The lead byte is consumed before any check, so every call advances i and the callers' loops,
    // which have no increment of their own, must end.
    const unsigned char lead = text[i++];
    if (lead < 0x80) return lead;
    int more = 0;
    char32_t value = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
    // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which belong in
    // one byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1; value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2; value = lead & 0x0F;
        // After 0xE0 a byte below 0xA0 would encode a value under 0x800, an overlong form; after
        // 0xED a byte above 0x9F would encode a surrogate, as ED A0 80 gives 0xD800.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3; value = lead & 0x07;
        // The same idea for four bytes: the lower bound keeps values at 0x10000 or more, the upper
        // bound at 0x10FFFF or less.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return kReplacement;
    }
    for (int k = 0; k < more; ++k) {
        if (i >= size) return kReplacement;
        const unsigned char b = text[i];
        // The offending byte is not consumed, so the next call reads it as a lead: E2 82 41 gives
        // one U+FFFD and then 'A'.
        if (k == 0 ? (b < low || b > high) : !isContinuation(b)) return kReplacement;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (b & 0x3F);
        ++i;
    }
    return value;
}

void appendUtf16(std::wstring& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<wchar_t>(c));
    } else {
        // U+1F600 becomes 0xF600, whose upper ten bits 0x3D give 0xD83D and whose lower ten bits
        // 0x200 give 0xDE00.
        c -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    }
}

// Does not validate: the callers have already replaced or rejected surrogates and values above
// 0x10FFFF.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool isHighSurrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// UTF-8 bytes up to the first NUL to UTF-16 units.
std::wstring decodeUtf8(const char* text) {
    if (text == nullptr) return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const std::size_t size = std::strlen(text);
    std::wstring out;
    // UTF-16 never needs more units than UTF-8 has bytes (four bytes give two units), so one
    // reservation is enough.
    out.reserve(size);
    for (std::size_t i = 0; i < size;) appendUtf16(out, decodeOne(bytes, size, i));
    return out;
}

// UTF-16 units up to the first NUL to UTF-8; an unpaired surrogate or a unit that is not a
// 16-bit value becomes U+FFFD.
std::string encodeUtf8(const wchar_t* wide) {
    if (wide == nullptr) return {};
    std::string out;
    for (const wchar_t* p = wide; *p != 0; ++p) {
        // The unsigned cast turns a negative wchar_t into a large value, which the range test
        // below then replaces.
        const auto unit = static_cast<std::uint32_t>(*p);
        char32_t c = unit;
        if (unit > 0xFFFF || isLowSurrogate(unit)) {
            c = kReplacement;
        } else if (isHighSurrogate(unit)) {
            // Reading p[1] stays inside the string: at worst it is the terminating zero, which is
            // not a low surrogate.
            const auto next = static_cast<std::uint32_t>(p[1]);
            if (isLowSurrogate(next)) {
                // The reverse of appendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                c = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
                ++p;
            } else {
                // Only the high surrogate is used up; the unit after it is judged on its own in
                // the next round.
                c = kReplacement;
            }
        }
        appendUtf8(out, c);
    }
    return out;
}

}  // namespace

std::string wideToUtf8(const wchar_t* wide) { return encodeUtf8(wide); }
std::string wstringToUtf8(const std::wstring& wide) { return encodeUtf8(wide.c_str()); }
std::string wideCStringToUtf8(const wchar_t* wide) { return encodeUtf8(wide); }
std::wstring utf8ToWstring(const std::string& utf8) { return decodeUtf8(utf8.c_str()); }
std::wstring utf8CStringToWstring(const char* utf8) { return decodeUtf8(utf8); }

// The local code page is UTF-8 here.
std::string ansiToUtf8(const char* ansi) { return encodeUtf8(decodeUtf8(ansi).c_str()); }
std::wstring ansiToWstring(const char* ansi) { return decodeUtf8(ansi); }
std::string wideToAnsi(const wchar_t* wide) { return encodeUtf8(wide); }

std::string utf8WithReplacements(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::string out;
    out.reserve(text.size());
    // The length comes from the view and not from strlen, so NUL bytes pass through as ordinary
    // code points.
    for (std::size_t i = 0; i < text.size();) appendUtf8(out, decodeOne(bytes, text.size(), i));
    return out;
}

std::u32string utf8ToUtf32(const char* utf8) {
    // Ill-formed bytes have already become U+FFFD here, so they show up in the result and do not
    // empty it.
    const std::wstring units = utf8CStringToWstring(utf8);
    std::u32string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto unit = static_cast<std::uint32_t>(units[i]);
        if (isLowSurrogate(unit)) return {};
        if (!isHighSurrogate(unit)) {
            out.push_back(unit);
            continue;
        }
        if (i + 1 >= units.size() || !isLowSurrogate(static_cast<std::uint32_t>(units[i + 1]))) return {};
        out.push_back(((unit - 0xD800) << 10) + (static_cast<std::uint32_t>(units[i + 1]) - 0xDC00) + 0x10000);
        ++i;
    }
    return out;
}

std::string utf32ToUtf8(const char32_t* codePoints) {
    if (codePoints == nullptr) return {};
    std::string out;
    for (const char32_t* p = codePoints; *p != 0; ++p) {
        // One bad element discards the whole result, including what was already converted.
        if ((*p >= 0xD800 && *p <= 0xDFFF) || *p > 0x10FFFF) return {};
        appendUtf8(out, *p);
    }
    return out;
}
