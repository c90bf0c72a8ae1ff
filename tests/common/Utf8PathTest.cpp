/*
 * Pins how Utf8Path normalises, joins and splits path text, and how OperationResult stores its
 * message. A Utf8Path either owns its text or wraps a caller's string, and in the second case each
 * change lands in that string. Joining adds backslashes but leaves the base as the caller wrote
 * it.
 */
#include "Utils/FileOperations.h"
#include "Utils/OperationResult.h"
#include "Utils/Utf8Path.h"
#include "support/TestSupport.h"

namespace {

TEST(Utf8Path, FlagsApplyInTheirFixedOrder) {
    struct Case { std::string text; int flags; std::string expected; };
    // As the cases show, 0x10 and 0x20 turn backslashes into slashes, 0x40 does the reverse, 0x02
    // strips trailing separators, and 0x01 adds a backslash unless some separator already ends the
    // text.
    const Case cases[] = {
        {"C:/a/b/", 0x42, "C:\\a\\b"},
        {"C:\\a", 0x41, "C:\\a\\"},
        {"C:\\a\\\\", 0x12, "C:/a"},
        {"C:\\a/", 0x01, "C:\\a/"},
        {"C:\\a", 0x20, "C:/a"},
        {"a\\b/c", 0x50, "a\\b\\c"},  // 0x10 first, then 0x40
        {"///", 0x02, ""},
        {"", 0x01, "\\"},
        {"\xC3\xA9/\xC3\xA9\\", 0x12, "\xC3\xA9/\xC3\xA9"},
        {"x", 0, "x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8Path(c.text, c.flags).text(), c.expected) << c.text << " flags " << c.flags;
        std::string wrapped = c.text;
        // The constructor alone changes the caller's string; no further call is needed.
        Utf8Path wrapper(&wrapped, c.flags);
        EXPECT_EQ(wrapped, c.expected) << "wrapped " << c.text;
    }
    std::string fixed = "C:\\a\\\\";
    // Without flags the result is the same as with 0x12 above.
    Utf8Path wrapper(&fixed);
    EXPECT_EQ(fixed, "C:/a");
}

TEST(Utf8Path, CopiesOwnTheirTextOrWrapTheSameString) {
    Utf8Path owner("a", 0);
    Utf8Path ownerCopy = owner;
    ownerCopy.appendComponent("b");
    EXPECT_EQ(owner.text(), "a");
    EXPECT_EQ(ownerCopy.text(), "a\\b");

    std::string callers = "c";
    Utf8Path wrapper(&callers, 0);
    // The copy points at the same string, so callers must outlive both wrappers.
    Utf8Path wrapperCopy = wrapper;
    wrapperCopy.appendComponent("d");
    EXPECT_EQ(callers, "c\\d");
    EXPECT_EQ(&wrapper.text(), &callers);
}

TEST(Utf8Path, JoinCollapsesSeparatorsAndKeepsTheBase) {
    struct Case { std::string base, component, expected; };
    // Runs of separators in the component shrink to one backslash, and a separator ending the base
    // is reused, so "C:/x/" keeps its slash. An empty component adds nothing, but an empty base
    // still gets the backslash.
    const Case cases[] = {
        {"C:\\x", "a/b", "C:\\x\\a\\b"},
        {"C:\\x", "\\a", "C:\\x\\a"},
        {"C:\\x", "a\\", "C:\\x\\a\\"},
        {"C:\\x\\", "a", "C:\\x\\a"},
        {"C:\\x", "", "C:\\x"},
        {"", "a", "\\a"},
        {"/tmp/x", "a//b", "/tmp/x\\a\\b"},
        {"C:/x/", "\\\\a", "C:/x/a"},
        {"x", std::string("a\x80/b", 4), "x\\a"},  // the walk ends at the invalid byte
    };
    for (const Case& c : cases) EXPECT_EQ(joinPath(c.base, c.component), c.expected) << c.base << " + " << c.component;
}

TEST(Utf8Path, ParentFolderKeepsTheCallersSeparators) {
    struct Case { std::string path, parent; };
    // Trailing separators go before the last component is cut off, and a path directly under the
    // root gives an empty parent, not "/".
    const Case cases[] = {
        {"C:\\a\\b", "C:\\a"}, {"C:\\a\\b\\\\", "C:\\a"}, {"C:\\a\\b\\", "C:\\a"}, {"file.txt", ""},
        {"/x", ""},            {"/tmp/a/b", "/tmp/a"},   {"a/\xC3\xA9/c", "a/\xC3\xA9"},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8Path(c.path, 0).parentFolder(), c.parent) << c.path;
}

TEST(Utf8Path, EndsWithSeparator) {
    EXPECT_TRUE(Utf8Path("a/", 0).endsWithSeparator());
    EXPECT_TRUE(Utf8Path("a\\", 0).endsWithSeparator());
    EXPECT_FALSE(Utf8Path("", 0).endsWithSeparator());
    EXPECT_FALSE(Utf8Path("a", 0).endsWithSeparator());
    EXPECT_FALSE(Utf8Path(std::string("a/\xE2", 3), 0).endsWithSeparator());  // length 0
}

TEST(OperationResult, MessageIsBoundedTo256Bytes) {
    const OperationResult ok{};
    EXPECT_EQ(ok.failed, 0);
    EXPECT_EQ(operationMessage(ok), "");

    const OperationResult shortOne = makeFailureResult("went wrong");
    EXPECT_EQ(shortOne.failed, 1);
    EXPECT_EQ(shortOne.reserved, 0);
    EXPECT_EQ(operationMessage(shortOne), "went wrong");
    for (std::size_t i = 10; i < sizeof(shortOne.message); ++i) ASSERT_EQ(shortOne.message[i], '\0');

    const std::string longText(300, 'x');
    const OperationResult longOne = makeFailureResult(longText);
    // The field holds 256 bytes, so a text of that length or more leaves no room for a NUL. Code
    // that reads the field must stop at its size, as operationMessage does.
    EXPECT_EQ(longOne.message[255], 'x');  // no terminator
    EXPECT_EQ(operationMessage(longOne), std::string(256, 'x'));
}

}  // namespace
