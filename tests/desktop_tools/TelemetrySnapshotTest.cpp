// The telemetry snapshot that goes into the log export: whole lines within the budget.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TelemetrySnapshot.h"
#include "ToolsTestSupport.h"

namespace fs = std::filesystem;
using toolstest::freshFolder;
using toolstest::readFile;
using toolstest::writeFile;

TEST(TelemetrySnapshot, CopiesOnlyWholeLinesWithinTheBudget) {
    const fs::path folder = freshFolder("tail-lines");
    const fs::path source = folder / "in.ndjson";
    const fs::path target = folder / "out.ndjson";
    struct Case {
        std::string text;
        std::uint64_t budget;
        std::string expected;  // empty: nothing written
    };
    const Case cases[] = {
        {"{\"a\":1}\n{\"b\":2}\n{\"unfinished\"", 1000, "{\"a\":1}\n{\"b\":2}\n"},
        {"line-one\nline-two\nline-three\n", 15, "line-three\n"},  // the cut falls inside line-two
        {"line-one\nline-two\n", 6, ""},                           // the tail holds no line feed
        {"line-one\n", 0, ""},
        {"", 100, ""},
    };
    for (const Case& c : cases) {
        fs::remove(target);
        writeFile(source, c.text);
        EXPECT_EQ(copyFileTailLines(source.string(), target.string(), c.budget), c.expected.size()) << c.text;
        EXPECT_EQ(fs::exists(target), !c.expected.empty()) << c.text;
        if (!c.expected.empty()) {
            EXPECT_EQ(readFile(target), c.expected);
        }
    }
}
