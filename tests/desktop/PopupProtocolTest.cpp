// The pop-up protocol against the real program, for every request that must not open a window:
// the reply lines on standard output, the refusal of a wrong option on standard error and the
// exit code (-1 arrives as 255).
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

TEST(PopupProtocol, RefusedRequestsGiveTheirReplyLinesAndExit255) {
    using namespace std::string_literals;
    const std::string unknown = R"({"popup": "Nope", "owner": 0})";
    const std::vector<ProtocolCase> cases = {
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
        EXPECT_EQ(r.out, c.out) << c.name;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err) << c.name;
        }
    }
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
