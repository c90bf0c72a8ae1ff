/*
 * Checks the UTF-8, UTF-16 and UTF-32 conversions against Python's decoder and against
 * hand-written results. A table of valid, broken and random byte strings goes to python3 as lines
 * of hex and comes back as UTF-16 hex, the form in which the conversions are compared with it. The
 * later tests build on that: the JSON repair is held against the decoder already compared with
 * Python, and the way back to UTF-8 has cases of its own. Wide strings here hold one UTF-16 code
 * unit per wchar_t, even where wchar_t is wider.
 */
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "Utils/TextConversions.h"
#include "support/TestSupport.h"

namespace {


std::string toHex(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The unsigned type matters: as a signed char, 0xC3 would be negative and c >> 4 a negative
    // index. Here it gives digits[12] and digits[3], "c3".
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Byte strings without NUL (every conversion ends at the first one): hand-picked ill-formed and
// cut-off sequences, then random strings drawn mostly from bytes that matter to UTF-8.
std::vector<std::string> byteStringTable() {
    std::vector<std::string> table = {
        "", "abc", "a\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "\xF4\x8F\xBF\xBF",
        zeltest::byteString({0x80}), zeltest::byteString({0x61, 0x80, 0x62}), zeltest::byteString({0xC0, 0xAF}), zeltest::byteString({0xC1, 0xBF}),
        zeltest::byteString({0xE0, 0x80, 0xAF}), zeltest::byteString({0xE0, 0x9F, 0xBF}), zeltest::byteString({0xED, 0xA0, 0x80}),
        zeltest::byteString({0xED, 0xBF, 0xBF}), zeltest::byteString({0xF0, 0x8F, 0xBF, 0xBF}), zeltest::byteString({0xF4, 0x90, 0x80, 0x80}),
        zeltest::byteString({0xF5, 0x80}), zeltest::byteString({0xF8, 0x88, 0x80, 0x80, 0x80}), zeltest::byteString({0xFF, 0xFE}),
        zeltest::byteString({0xE2, 0x82}), zeltest::byteString({0x61, 0x62, 0xE2}), zeltest::byteString({0xF0, 0x9F, 0x98}), zeltest::byteString({0xC3}),
        zeltest::byteString({0xE0, 0xA0}), zeltest::byteString({0xF0, 0x90, 0x80, 0x78}), zeltest::byteString({0xE2, 0x28, 0xA1}),
        zeltest::byteString({0xC3, 0xC3, 0xA9}), zeltest::byteString({0xED, 0x9F, 0xBF}), zeltest::byteString({0xEE, 0x80, 0x80}),
    };
    // With a fixed seed, and an engine whose sequence the C++ standard defines, the table is the
    // same on every call, so both tests that use it see the same inputs and a failing entry comes
    // back on the next run.
    std::mt19937 random(20261214);
    // 0x80 to 0xBF are the edges of the second-byte ranges that UTF-8 allows after E0, ED, F0 and
    // F4; C0, C1, F5 and FF occur in no well-formed text.
    const unsigned char interesting[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                         0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        // Lengths run from 0 to 8, enough for two complete four-byte sequences.
        const int length = static_cast<int>(random() % 9);
        for (int k = 0; k < length; ++k) {
            const bool anyByte = random() % 4 == 0;
            // Adding 1 to a remainder of 0 to 254 gives 1 to 255, which keeps NUL out.
            text += static_cast<char>(anyByte ? 1 + random() % 255 : interesting[random() % sizeof(interesting)]);
        }
        table.push_back(text);
    }
    return table;
}

// Python's bytes.decode('utf-8', 'replace') of every line of hex, as UTF-16 code units in hex
// (4 digits each), one line per input.
std::vector<std::string> pythonUtf16(const std::vector<std::string>& table) {
    zeltest::TempDir dir;
    const auto input = dir.path() / "in.txt";
    {
        // The inner block closes the stream, and so writes it out, before python opens it. An
        // empty string becomes an empty line, which python answers with an empty line, so inputs
        // and answers stay paired by index.
        std::ofstream out(input);
        for (const std::string& text : table) out << toHex(text) << "\n";
    }
    // The -be codec writes no byte order mark and puts the high byte first, so é comes back as
    // 00e9, just as unitsToHex prints it.
    const std::string command =
        "python3 -c \"import sys\n"
        "for line in open(sys.argv[1]):\n"
        "    s = bytes.fromhex(line.strip()).decode('utf-8', 'replace')\n"
        "    print(s.encode('utf-16-be').hex())\" " + input.string();
    std::vector<std::string> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    // An empty list does not fit the table, so the caller's size check reports the failure.
    if (pipe == nullptr) return lines;
    std::string current;
    // c is an int so that EOF stays distinct from a 0xFF byte.
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c == '\n') {
            lines.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(c);
        }
    }
    ::pclose(pipe);
    return lines;
}

std::string unitsToHex(const std::wstring& units) {
    char buffer[8];
    std::string hex;
    for (wchar_t unit : units) {
        // A unit above 0xFFFF prints more than four digits, so a whole code point left in one wide
        // wchar_t cannot match Python's surrogate pair.
        std::snprintf(buffer, sizeof(buffer), "%04x", static_cast<unsigned>(unit));
        hex += buffer;
    }
    return hex;
}

std::string codePointsToUtf16Hex(const std::u32string& codePoints) {
    std::wstring units;
    for (char32_t c : codePoints) {
        if (c < 0x10000) {
            units += static_cast<wchar_t>(c);
        } else {
            // For U+1F600 the rest after subtracting 0x10000 is 0xF600: its upper bits are 0x3D
            // and give 0xD83D, its lower ten are 0x200 and give 0xDE00.
            units += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            units += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return unitsToHex(units);
}

TEST(TextConversions, Utf16AndUtf32AgreeWithPythonsReplaceDecoder) {
    const std::vector<std::string> table = byteStringTable();
    const std::vector<std::string> expected = pythonUtf16(table);
    // It has to be an ASSERT, because the loop below indexes expected with positions of table.
    ASSERT_EQ(expected.size(), table.size()) << "python3 did not answer";
    int mismatches = 0;
    // Ten mismatches are enough to show a pattern without flooding the output.
    for (std::size_t i = 0; i < table.size() && mismatches < 10; ++i) {
        const std::string& text = table[i];
        const std::wstring wide = utf8ToWstring(text);
        const std::u32string codePoints = utf8ToUtf32(text.c_str());
        const bool ok = unitsToHex(wide) == expected[i] && codePointsToUtf16Hex(codePoints) == expected[i] &&
                        unitsToHex(utf8CStringToWstring(text.c_str())) == expected[i] &&
                        unitsToHex(ansiToWstring(text.c_str())) == expected[i];
        if (!ok) {
            ++mismatches;
            ADD_FAILURE() << "bytes " << toHex(text) << ": python " << expected[i] << ", ours " << unitsToHex(wide);
        }
        // Back to UTF-8: the clean form of the same text, on every road.
        const std::string clean = wstringToUtf8(wide);
        EXPECT_EQ(utf32ToUtf8(codePoints.c_str()), clean);
        EXPECT_EQ(ansiToUtf8(text.c_str()), clean);
        EXPECT_EQ(wideToAnsi(wide.c_str()), clean);
    }
}

// The repair of UTF-8 text for JSON gives what the decoder checked against Python above gives, and
// keeps NUL bytes and what follows them.
TEST(TextConversions, Utf8WithReplacementsMatchesTheDecoderAndKeepsNul) {
    // Comparing through utf8ToWstring works because the table holds no NUL, at which that
    // conversion would end.
    for (const std::string& text : byteStringTable())
        EXPECT_EQ(utf8WithReplacements(text), wstringToUtf8(utf8ToWstring(text))) << toHex(text);
    // The explicit lengths carry the strings past their NUL. The single bad byte 0xFF grows to the
    // three bytes of U+FFFD, hence 5 bytes in and 7 out.
    EXPECT_EQ(utf8WithReplacements(std::string("a\0\xFF\xC3\xA9", 5)), std::string("a\0\xEF\xBF\xBD\xC3\xA9", 7));
}

TEST(TextConversions, WideToUtf8ReplacesUnpairedSurrogatesAndEndsAtNul) {
    struct Case { std::wstring wide; std::string expected; };
    // A high surrogate counts only when a low one follows directly. Otherwise it becomes U+FFFD by
    // itself and the next unit is still converted, as the "a" after 0xD83D shows.
    const Case cases[] = {
        {L"", ""},
        {L"abc", "abc"},
        {std::wstring{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {std::wstring{0xD83D}, "\xEF\xBF\xBD"},
        {std::wstring{0xDE00, 0x61}, "\xEF\xBF\xBD" "a"},
        {std::wstring{0xD83D, 0x61}, "\xEF\xBF\xBD" "a"},
        {std::wstring{0x61, 0, 0x62}, "a"},
        {std::wstring{static_cast<wchar_t>(0x1F600)}, "\xEF\xBF\xBD"},  // not a UTF-16 unit
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wstringToUtf8(c.wide), c.expected);
        EXPECT_EQ(wideToUtf8(c.wide.c_str()), c.expected);
        EXPECT_EQ(wideCStringToUtf8(c.wide.c_str()), c.expected);
    }
    EXPECT_EQ(wideToUtf8(nullptr), "");
    EXPECT_EQ(ansiToWstring("abc"), std::wstring(L"abc"));
    EXPECT_EQ(wideToAnsi(L""), "");
}

TEST(TextConversions, Utf32IsAllOrNothing) {
    EXPECT_EQ(utf8ToUtf32("\xF0\x9F\x98\x80"), std::u32string(1, U'\U0001F600'));
    EXPECT_EQ(utf8ToUtf32(""), std::u32string());
    // One bad code point empties the whole result, so even the valid "a" before it is lost. The
    // arrays end in 0 because the function gets just a pointer.
    const char32_t surrogate[] = {U'a', 0xD800, 0};
    const char32_t tooLarge[] = {0x110000, 0};
    // These values sit at the edges of the UTF-8 lengths: 0x7FF is the last with two bytes, 0x800
    // and 0xFFFF the first and last with three, 0x10000 and 0x10FFFF the first and last with four.
    const char32_t mixed[] = {U'a', 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF, 0};
    EXPECT_EQ(utf32ToUtf8(surrogate), "");
    EXPECT_EQ(utf32ToUtf8(tooLarge), "");
    EXPECT_EQ(utf32ToUtf8(mixed), "a\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
    EXPECT_EQ(utf32ToUtf8(U""), "");
}

}  // namespace
