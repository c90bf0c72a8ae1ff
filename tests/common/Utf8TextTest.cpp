/*
 * Checks helpers that treat a std::string as a run of UTF-8 code points, and the small builders
 * that join and cut strings. Positions and counts are in code points, not bytes, and several
 * helpers end at the first NUL. Much of the input is malformed on purpose: an invalid lead byte
 * ends the walk and keeps what came before, while a sequence cut off at the end makes the whole
 * length 0. A last round feeds random bytes to show that the helpers end and stay within their
 * bounds.
 */
#include <random>

#include "Utils/StringBuilders.h"
#include "Utils/Utf8Text.h"
#include "support/TestSupport.h"

namespace {

// Copies the bytes without decoding them, so a test can also pass an empty, ill-formed or longer
// needle.
CodePointBytes cp(const std::string& text) { return CodePointBytes(text.begin(), text.end()); }

// Its characters take 1, 2, 3 and 1 bytes, so indexes and offsets drift apart: x is code point 3
// but starts at byte 6.
const std::string kAeEuroX = "a\xC3\xA9\xE2\x82\xAC" "x";  // a é € x

TEST(Utf8Text, LengthCountsCodePointsAndGivesZeroForACutOffSequence) {
    struct Case { std::string text; std::int64_t length; };
    // Compare the third and fourth cases: a stray 0x80 ends the count but keeps the "a" before it,
    // while an unfinished E2 throws away the two letters already counted.
    const Case cases[] = {
        {"", 0},
        {"a\xC3\xA9", 2},
        {zeltest::byteString({0x61, 0x80, 0x62}), 1},       // the scan stops at an invalid lead byte
        {zeltest::byteString({0x61, 0x62, 0xE2}), 0},       // a 3-byte lead with nothing after it
        {zeltest::byteString({0xF0, 0x9F, 0x98}), 0},
        {std::string("ab\0cd", 5), 2},        // text after a NUL is invisible
        {zeltest::byteString({0xC0, 0xAF}), 1},             // an overlong lead is an ordinary 2-byte lead
        {zeltest::byteString({0xFF}), 0},
        {kAeEuroX, 4},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8Length(c.text), c.length) << testing::PrintToString(c.text);
}

TEST(Utf8Text, ByteOffsetAndCodePointAtStayInsideTheText) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC";
    EXPECT_EQ(utf8ByteOffset(text, 0), 0u);
    // One byte for a and two for é put code point 2 at byte 3.
    EXPECT_EQ(utf8ByteOffset(text, 2), 3u);
    // Since 0 is also the offset of the first code point, a caller cannot tell a failure from
    // index 0 and has to check the index against the length first.
    EXPECT_EQ(utf8ByteOffset(text, 3), 0u);  // the end is not an offset this helper returns
    EXPECT_EQ(utf8ByteOffset(zeltest::byteString({0x61, 0xE2, 0x82}), 1), 0u);
    EXPECT_EQ(utf8CodePointAt("a\xC3\xA9", 1), cp("\xC3\xA9"));
    EXPECT_TRUE(utf8CodePointAt("a\xC3\xA9", 2).empty());
    EXPECT_TRUE(utf8CodePointAt(zeltest::byteString({0x61, 0xE2, 0x82}), 1).empty());  // cut off: nothing
    EXPECT_TRUE(utf8CodePointAt(zeltest::byteString({0x61, 0x80}), 1).empty());
    EXPECT_TRUE(utf8CodePointAt("abc", -1).empty());
}

TEST(Utf8Text, SubstrTakesCodePointsAndRunsToTheEndWhenTheCountWraps) {
    struct Case { std::string text; std::uint64_t start, count; std::string expected; };
    // In the second case 1 + (2^64 - 1) wraps to 0, below the start, and the result runs to the
    // end of the text instead of being empty. A start at or past the length, 4 and 9 here, gives
    // an empty string.
    const Case cases[] = {
        {kAeEuroX, 1, 2, "\xC3\xA9\xE2\x82\xAC"},
        {kAeEuroX, 1, static_cast<std::uint64_t>(-1), "\xC3\xA9\xE2\x82\xAC" "x"},
        {kAeEuroX, 2, static_cast<std::uint64_t>(-3), "\xE2\x82\xAC" "x"},  // wraps below start
        {kAeEuroX, 4, 1, ""},
        {kAeEuroX, 9, 1, ""},
        {kAeEuroX, 0, 0, ""},
        {zeltest::byteString({0x61, 0x62, 0xE2}), 0, 2, ""},  // length 0
        {zeltest::byteString({0x61, 0x80, 0x62}), 0, 5, "a"},
        {zeltest::byteString({0x61, 0xC3, 0x00, 0x62}), 0, 5, "a\xC3"},  // rebuilt from its C string
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8Substr(c.text, c.start, c.count), c.expected)
            << testing::PrintToString(c.text) << " " << c.start << " " << c.count;
    }
}

TEST(Utf8Text, FindAndFindLastAnswerCodePointIndexes) {
    struct Case { std::string text, needle; std::int64_t first, last; };
    // In the third case the slashes are at bytes 2 and 5 but are reported as code points 1 and 3.
    // An empty needle is found at 0 in a text that is not empty, yet has no last position.
    const Case cases[] = {
        {"a/b/c", "/", 1, 3},
        {"a/b/c", "x", -1, -1},
        {"\xC3\xA9/\xC3\xA9/", "/", 1, 3},
        {"\xC3\xA9", "\xA9", -1, -1},          // a match inside a multi-byte sequence
        {"abc", "", 0, -1},
        {"", "", -1, -1},
        {"ab", "abc", -1, -1},
        {zeltest::byteString({0x61, 0x80, 0x2F}), "/", -1, -1},  // after an invalid lead byte
        {zeltest::byteString({0x61, 0x62, 0xE2}), "\xE2", 2, 2}, // reached, but past utf8Length (0)
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8Find(c.text, c.needle), c.first) << testing::PrintToString(c.text) << " / " << c.needle;
        EXPECT_EQ(utf8FindLast(c.text, c.needle), c.last) << testing::PrintToString(c.text) << " / " << c.needle;
    }
}

TEST(Utf8Text, ReplaceAllTerminatesOnEveryInput) {
    struct Case { std::string text, needle, replacement, expected; };
    // Equal needle and replacement would match for ever if each search began again at the start.
    // Matches before an invalid byte are replaced and those behind it stay, so 5C 80 5C becomes 2F
    // 80 5C. In the last two cases a needle of two code points changes nothing, and an empty one
    // takes the place of the first code point, once.
    const Case cases[] = {
        {"C:\\a\\b", "\\", "/", "C:/a/b"},
        {"C:/a/b", "/", "/", "C:/a/b"},                        // needle equal to replacement
        {"\xC3\xA9x\xC3\xA9", "\xC3\xA9", "e", "exe"},
        {"a/b", "/", "", "ab"},
        // A match the code-point walk cannot reach ends the replacement instead of looping.
        {zeltest::byteString({0x61, 0x5C, 0x62, 0xE2}), "\\", "/", zeltest::byteString({0x61, 0x5C, 0x62, 0xE2})},
        {zeltest::byteString({0x61, 0x80, 0x5C}), "\\", "/", zeltest::byteString({0x61, 0x80, 0x5C})},
        {zeltest::byteString({0x5C, 0x80, 0x5C}), "\\", "/", zeltest::byteString({0x2F, 0x80, 0x5C})},
        // Replacements that would recreate the needle end too.
        {"aXb", "X", "XX", "aXXb"},
        {"ab", "ab", "a", "ab"},
        {"abc", "", "/", "/bc"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        utf8ReplaceAll(text, cp(c.needle), cp(c.replacement));
        EXPECT_EQ(text, c.expected) << testing::PrintToString(c.text);
    }
}

TEST(Utf8Text, ToLowerMapsThroughIcuAndCleansInvalidBytes) {
    struct Case { std::string text, expected; };
    // The length in bytes can change both ways: the text is cut at a NUL, and an invalid byte
    // grows to the three bytes of U+FFFD, so 41 80 ends up as four bytes. Offsets taken before the
    // call do not hold after it.
    const Case cases[] = {
        {"\xC3\x80" "B", "\xC3\xA0" "b"},                   // ÀB -> àb
        {std::string("AB\0CD", 5), "ab"},                  // the part before the NUL only
        {"\xCE\xA3\xD0\x96", "\xCF\x83\xD0\xB6"},          // ΣЖ -> σж
        {"\xF0\x9F\x98\x80Z", "\xF0\x9F\x98\x80z"},
        {zeltest::byteString({0x41, 0x80}), "a\xEF\xBF\xBD"},            // invalid byte -> U+FFFD
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        utf8ToLower(text);
        EXPECT_EQ(text, c.expected) << testing::PrintToString(c.text);
    }
}

TEST(Utf8Text, RemoveAllRemovesExactlyThatCodePoint) {
    struct Case { std::string text, codePoint, expected; };
    // The second case needs whole code points to be compared: é and è both begin with C3, and
    // removing single bytes would leave half of the è behind.
    const Case cases[] = {
        {"json:{}\r\n", "\n", "json:{}\r"},
        {"\xC3\xA9\xC3\xA8\xC3\xA9", "\xC3\xA9", "\xC3\xA8"},  // shares the lead byte, stays
        {"a\tb", "\t", "ab"},
        {zeltest::byteString({0x0A, 0x80, 0x0A}), "\n", zeltest::byteString({0x80, 0x0A})},   // walk ends at the invalid byte
        {"abc", "", "abc"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        utf8RemoveAll(text, cp(c.codePoint));
        EXPECT_EQ(text, c.expected) << testing::PrintToString(c.text);
    }
    std::string reply = "json:{\"a\":\t1}\r\n";
    // Each call removes one code point, so the line breaks and the tab take three passes.
    for (char c : {'\n', '\r', '\t'}) utf8RemoveAll(reply, makeCodePoint(c));
    EXPECT_EQ(reply, "json:{\"a\":1}");
}

TEST(Utf8Text, KeepPrintableKeepsOnlyPrintableAscii) {
    // The NULs are added as a separate string because a literal turned into a std::string ends at
    // its first NUL. Filtering goes byte by byte, so the three bytes of the trademark sign vanish
    // along with 0x01, 0x7F and the NULs.
    std::string brand = std::string("Intel(R) Core\xE2\x84\xA2 i7\x01\x7F") + std::string(4, '\0');
    keepPrintable(brand);
    EXPECT_EQ(brand, "Intel(R) Core i7");
    // 0x20 and 0x7E are the two ends of the range that is kept.
    std::string high = zeltest::byteString({0x80, 0xFF, 0x20, 0x7E, 0xA0});
    keepPrintable(high);
    EXPECT_EQ(high, " ~");
}

// Every helper ends and stays inside the text on any bytes (the sanitizer build checks the reads).
TEST(Utf8Text, EveryHelperTerminatesOnRandomBytes) {
    std::mt19937 random(7);
    // The pool mixes NUL, both separators, a letter, lead bytes for two, three and four bytes,
    // continuation bytes and bytes that can never be valid, so broken sequences next to separators
    // turn up often.
    const unsigned char pool[] = {0x00, 0x2F, 0x5C, 0x41, 0x80, 0xBF, 0xC3, 0xA9, 0xE2, 0x82, 0xF0, 0x9F, 0xF8, 0xFF};
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        for (int k = static_cast<int>(random() % 10); k > 0; --k) text += static_cast<char>(pool[random() % sizeof(pool)]);
        const std::int64_t length = utf8Length(text);
        ASSERT_LE(length, static_cast<std::int64_t>(text.size()));
        // n runs up to length itself, one past the last code point, because the end is where a
        // read beyond the text would happen.
        for (std::int64_t n = 0; n <= length; ++n) {
            ASSERT_LE(utf8ByteOffset(text, static_cast<std::uint64_t>(n)), text.size());
            ASSERT_LE(utf8CodePointAt(text, n).size(), 4u);
        }
        ASSERT_LE(utf8Substr(text, random() % 4, random() % 6).size(), text.size());
        for (char separator : {'/', '\\'}) {
            const std::string needle(1, separator);
            // Just the upper bound is checked; -1 for no match passes as well.
            ASSERT_LE(utf8Find(text, needle), static_cast<std::int64_t>(text.size()));
            ASSERT_LE(utf8FindLast(text, needle), static_cast<std::int64_t>(text.size()));
        }
        std::string replaced = text;
        // The two calls swap the separators there and back. No result is compared, as what counts
        // is that both calls return.
        utf8ReplaceAll(replaced, makeCodePoint('\\'), makeCodePoint('/'));
        utf8ReplaceAll(replaced, makeCodePoint('/'), makeCodePoint('\\'));
        std::string lowered = text;
        utf8ToLower(lowered);
        std::string removed = text;
        utf8RemoveAll(removed, makeCodePoint('/'));
        ASSERT_LE(removed.size(), text.size());
        std::string printable = text;
        keepPrintable(printable);
    }
}

TEST(StringBuilders, HelpersCutAtNulWhereTheyShould) {
    EXPECT_EQ(makeString("abcdef", 3), "abc");
    EXPECT_EQ(makeString("abc"), "abc");
    // The CStr variant and concatWithBytes drop what follows a NUL in the second part, whereas
    // concatStrings keeps it, so its expected value needs an explicit length of 4.
    EXPECT_EQ(concatStringsCStr("ab", std::string("c\0d", 3)), "abc");
    EXPECT_EQ(concatWithBytes("a", cp(std::string("b\0c", 3))), "ab");
    EXPECT_EQ(concatStrings("a", std::string("b\0c", 3)), std::string("ab\0c", 4));
    std::string appended = "x";
    appendCStr(appended, std::string("y\0z", 3));
    EXPECT_EQ(appended, "xy");
    EXPECT_EQ(makeCodePoint('\\'), cp("\\"));
    EXPECT_EQ(backslashCodePoint(), cp("\\"));
    EXPECT_EQ(makeCodePoint('\x80'), cp("\xEF\xBF\xBD"));  // not a character of the local code page
    // NUL gives an empty code point, and utf8RemoveAll leaves a text unchanged for an empty one,
    // so this pair cannot be used to strip NULs.
    EXPECT_TRUE(makeCodePoint('\0').empty());
    EXPECT_FALSE(codePointDiffers(cp("/"), '/'));
    EXPECT_TRUE(codePointDiffers(cp("\\"), '/'));
    std::string assigned;
    // The one wide unit 0x00E9 becomes two bytes, C3 A9.
    assignFromWide(assigned, L"\x00E9");
    EXPECT_EQ(assigned, "\xC3\xA9");
}

}  // namespace
