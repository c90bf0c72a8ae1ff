// The pop-up protocol against the real program, for every request that must not open a window:
// the reply lines on standard output, the refusal of a wrong option or an over-long request on
// standard error and the exit code (-1 arrives as 255).
#include <gtest/gtest.h>

#include "DesktopTestSupport.h"

namespace desktoptest {
namespace {

struct ProtocolCase {
    const char* name;
    std::vector<std::string> args;        // after the program name
    std::optional<std::string> input;     // standard input; nothing: closed
    std::string out;                      // exact standard output
    std::string err;                      // a text standard error must hold ("" = not checked)
};

// Compares outputs that may be megabytes long, showing only their sizes and beginnings.
::testing::AssertionResult sameOutput(const std::string& got, const std::string& wanted) {
    if (got == wanted) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes: \"" << got.substr(0, 160)
                                         << "\"\nwanted " << wanted.size() << " bytes: \"" << wanted.substr(0, 160) << "\"";
}

TEST(PopupProtocol, RefusedRequestsGiveTheirReplyLinesAndExit255) {
    using namespace std::string_literals;
    const std::string unknown = R"({"popup": "Nope", "owner": 0})";
    const std::string openArrays(120000, '[');
    const std::string closedArrays = std::string(120000, '[') + std::string(120000, ']');
    const std::string deepMember = R"({"popup":"Nope","owner":0,"x":)" + closedArrays + "}";
    const std::vector<ProtocolCase> cases = {
        {"deeply nested member of a usable request", {"-popup"}, deepMember + "\n",
         "options:" + deepMember + "\njson:{\"popup\":\"Nope\"}\n", ""},
        {"unknown pop-up name", {"-popup"}, unknown + "\n", "options:" + unknown + "\njson:{\"popup\":\"Nope\"}\n", ""},
        {"request as second argument, input not read", {"-popup", unknown}, "{\"popup\":\"X\",\"owner\":0}\n",
         "options:" + unknown + "\njson:{\"popup\":\"Nope\"}\n", ""},
        {"empty second argument reads input", {"-popup", ""}, unknown + "\nsecond line\n",
         "options:" + unknown + "\njson:{\"popup\":\"Nope\"}\n", ""},
        {"malformed JSON", {"-popup"}, "{\"popup\": \"HostSettings\", \"owner\": 0\n",
         "options:{\"popup\": \"HostSettings\", \"owner\": 0\n", ""},
        {"text after the object", {"-popup"}, "{\"popup\":\"HostSettings\",\"owner\":0} x\n",
         "options:{\"popup\":\"HostSettings\",\"owner\":0} x\n", ""},
        // A NUL byte is no white space: the request is unusable, and echoed whole.
        {"NUL after the object", {"-popup"}, "{\"popup\":\"Nope\",\"owner\":0}\0more\n"s,
         "options:{\"popup\":\"Nope\",\"owner\":0}\0more\n"s, ""},
        {"NUL then blanks after the object", {"-popup"}, "{\"popup\":\"HostSettings\",\"owner\":0}\0 \n"s,
         "options:{\"popup\":\"HostSettings\",\"owner\":0}\0 \n"s, ""},
        {"array", {"-popup"}, "[1,2]\n", "options:[1,2]\n", ""},
        {"string", {"-popup"}, "\"HostSettings\"\n", "options:\"HostSettings\"\n", ""},
        {"no owner", {"-popup"}, "{\"popup\":\"HostSettings\"}\n", "options:{\"popup\":\"HostSettings\"}\n", ""},
        {"popup not a string", {"-popup"}, "{\"popup\":7,\"owner\":0}\n", "options:{\"popup\":7,\"owner\":0}\n", ""},
        {"owner not an integer", {"-popup"}, "{\"popup\":\"HostSettings\",\"owner\":\"1\"}\n",
         "options:{\"popup\":\"HostSettings\",\"owner\":\"1\"}\n", ""},
        {"owner a fraction", {"-popup"}, "{\"popup\":\"HostSettings\",\"owner\":1.5}\n",
         "options:{\"popup\":\"HostSettings\",\"owner\":1.5}\n", ""},
        {"tab not an integer", {"-popup"}, "{\"popup\":\"HostSettings\",\"owner\":0,\"tab\":\"1\"}\n",
         "options:{\"popup\":\"HostSettings\",\"owner\":0,\"tab\":\"1\"}\n", ""},
        {"host too large", {"-popup"}, "{\"popup\":\"HostSettings\",\"owner\":0,\"host\":4294967296}\n",
         "options:{\"popup\":\"HostSettings\",\"owner\":0,\"host\":4294967296}\n", ""},
        {"startupConfig not a string", {"-popup"}, "{\"popup\":\"HostSettings\",\"owner\":0,\"startupConfig\":{}}\n",
         "options:{\"popup\":\"HostSettings\",\"owner\":0,\"startupConfig\":{}}\n", ""},
        {"no standard input", {"-popup"}, std::nullopt, "options:\n", ""},
        // Nesting deep enough to overflow a recursive parser's stack, by both roads of the request.
        {"120,000 unclosed '['", {"-popup"}, openArrays + "\n", "options:" + openArrays + "\n", ""},
        {"120,000 unclosed '[' as the argument", {"-popup", openArrays}, std::nullopt,
         "options:" + openArrays + "\n", ""},
        {"120,000 closed '['", {"-popup"}, closedArrays + "\n", "options:" + closedArrays + "\n", ""},
        {"wrong option spelling", {"-Popup", unknown}, std::nullopt, "",
         "Unsupported command line option: -Popup\n"},
        {"option with an extra character", {"-popupx"}, std::nullopt, "", "Unsupported command line option: -popupx\n"},
    };
    for (const ProtocolCase& c : cases) {
        std::vector<std::string> argv = {ZELKOR_DESKTOP_PROGRAM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // No display: a request that wrongly reached the window would fail visibly, never hang.
        const ChildResult r = runChild(argv, {{"DISPLAY", "\x01unset"}, {"XDG_DATA_HOME", freshDataHome("protocol")}},
                                       c.input, 20);
        EXPECT_EQ(r.exitCode, 255) << c.name;
        EXPECT_TRUE(sameOutput(r.out, c.out)) << c.name;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err) << c.name;
        }
    }
}

// The request line is read up to a bound (4 MiB, far above any real request) and a longer one is
// refused like an unusable request, without reading or holding the rest of it.
TEST(PopupProtocol, RequestLineLongerThanTheBoundIsRefusedWithoutBeingHeld) {
    constexpr std::size_t bound = 4 * 1024 * 1024;
    const std::map<std::string, std::string> env = {{"DISPLAY", "\x01unset"},
                                                    {"XDG_DATA_HOME", freshDataHome("protocol")}};
    const std::string head = R"({"popup":"Nope","owner":0,"pad":")";
    const std::string atBound = head + std::string(bound - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ(atBound.size(), bound);
    const ChildResult taken = runChild({ZELKOR_DESKTOP_PROGRAM, "-popup"}, env, atBound + "\n", 60);
    EXPECT_EQ(taken.exitCode, 255);
    EXPECT_TRUE(sameOutput(taken.out, "options:" + atBound + "\njson:{\"popup\":\"Nope\"}\n"));

    const std::string refusal = "The request is longer than 4194304 bytes and was refused.\n";
    const ChildResult oneOver = runChild({ZELKOR_DESKTOP_PROGRAM, "-popup"}, env, atBound + " \n", 60);
    EXPECT_EQ(oneOver.exitCode, 255);
    EXPECT_TRUE(sameOutput(oneOver.out, "options:\n"));
    EXPECT_EQ(oneOver.err, refusal);

    // 64 MiB without a line feed: refused, and the program's peak memory stays near that of a
    // small request (holding the line would add at least its size). A shell pipeline feeds it, so
    // that the peak counted for the child (the largest of the shell and the programs it waited
    // for) is not this test's own memory.
    const auto fed = [&](const std::string& producer) {
        return runChild({"/bin/sh", "-c", "{ " + producer + "; } 2>/dev/null | exec \"$0\" -popup", ZELKOR_DESKTOP_PROGRAM},
                        env, std::nullopt, 60);
    };
    const ChildResult small = fed("printf '[1]\\n'");
    const ChildResult huge = fed("head -c 67108864 /dev/zero | tr '\\0' '{'");
    EXPECT_TRUE(sameOutput(small.out, "options:[1]\n"));
    EXPECT_EQ(huge.exitCode, 255);
    EXPECT_TRUE(sameOutput(huge.out, "options:\n"));
    EXPECT_EQ(huge.err, refusal);
    ASSERT_GT(small.maxRssKb, 0);
    EXPECT_LT(huge.maxRssKb, small.maxRssKb + 24 * 1024) << "small request: " << small.maxRssKb << " KiB";
}

// A valid request on a machine without a display: the reply still comes, the window counts as
// cancelled, and nothing aborts.
TEST(PopupProtocol, ValidRequestWithoutADisplayAnswersCancel) {
    const std::string request = R"({"popup":"HostSettings","host":2,"plugin":8,"tab":1,"owner":0})";
    const ChildResult r = runChild({ZELKOR_DESKTOP_PROGRAM, "-popup"},
                                   {{"DISPLAY", "\x01unset"}, {"WAYLAND_DISPLAY", "\x01unset"},
                                    {"XDG_DATA_HOME", freshDataHome("protocol")}},
                                   request + "\n", 20);
    EXPECT_EQ(r.exitCode, 5101 & 0xFF);
    EXPECT_EQ(r.out, "options:" + request + "\njson:{\"popup\":\"HostSettings\"}\n");
    EXPECT_NE(r.err.find("Failed to start the window system"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace desktoptest
