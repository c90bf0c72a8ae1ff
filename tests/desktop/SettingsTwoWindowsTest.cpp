// Two settings windows of the real program under a private X server: text typed into "Override
// extensions" of one survives a click straight into the other, however the first one's save and the
// second one's reload fall, and closing both.
#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "DesktopTestSupport.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigToml.h"

namespace desktoptest {
namespace {

constexpr Rgb kNormalFill{26, 26, 26};  // unselected tabs, the extensions field
constexpr int kSecondWindowTop = 1100;

const std::string kRequest = R"({"popup":"HostSettings","host":2,"plugin":8,"tab":1,"startupConfig":"","owner":0})";

std::vector<std::string> windowIds(const XvfbServer& server) {
    const ChildResult r = runChild({"xdotool", "search", "--onlyvisible", "--name", "^Zelkor "},
                                   {{"DISPLAY", server.display()}}, std::nullopt, 5);
    std::vector<std::string> ids;
    std::istringstream lines(r.out);
    for (std::string id; std::getline(lines, id);)
        if (!id.empty()) ids.push_back(id);
    return ids;
}

bool waitForWindows(const XvfbServer& server, std::size_t count) {
    for (int i = 0; i < 300; ++i) {
        if (windowIds(server).size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The middle of the extensions field of the window whose page lies between the two rows.
std::optional<std::pair<int, int>> extensionsField(const XvfbServer& server, int top, int bottom) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const Screenshot shot = takeScreenshot(server);
        if (const auto strip = solidBox(shot, kNormalFill, top, bottom)) {
            const int tabRow = strip->first.second + 2;
            if (const auto field = solidBox(shot, kNormalFill, tabRow + 40, tabRow + 160))
                return std::make_pair((field->first.first + field->second.first) / 2,
                                      (field->first.second + field->second.second) / 2);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return std::nullopt;
}

TEST(SettingsTwoWindows, TextTypedInOneSurvivesAClickIntoTheOther) {
    XvfbServer server(1400, 2200);
    ASSERT_TRUE(server.ok()) << "Xvfb did not start";
    const std::string home = freshDataHome("two-windows");
    const std::string configPath = home + "/Corvantis/Zelkor/Config.toml";
    writeFile(configPath, userConfigFileText(ZelUserConfig{}));
    const std::map<std::string, std::string> env{
        {"DISPLAY", server.display()}, {"XDG_DATA_HOME", home}, {"PATH", pathWithFakeOpener()}};

    Child first({ZELKOR_DESKTOP_PROGRAM, "-popup"}, env, kRequest + "\n");
    ASSERT_TRUE(waitForWindows(server, 1)) << "no first window";
    const std::string firstId = windowIds(server).front();
    Child second({ZELKOR_DESKTOP_PROGRAM, "-popup"}, env, kRequest + "\n");
    ASSERT_TRUE(waitForWindows(server, 2)) << "no second window";
    std::string secondId;
    for (const std::string& id : windowIds(server))
        if (id != firstId) secondId = id;
    ASSERT_FALSE(secondId.empty());
    ASSERT_TRUE(xdotool(server, {"windowmove", secondId, "32", std::to_string(kSecondWindowTop)}));

    const auto typingField = extensionsField(server, 0, kSecondWindowTop);
    const auto otherField = extensionsField(server, kSecondWindowTop, server.height());
    ASSERT_TRUE(typingField && otherField) << "the extensions fields were not found";
    const auto at = [](std::pair<int, int> point) {
        return std::vector<std::string>{std::to_string(point.first), std::to_string(point.second)};
    };
    const auto move = [&](std::pair<int, int> point) {
        return xdotool(server, {"mousemove", at(point)[0], at(point)[1]});
    };

    ASSERT_TRUE(move(*typingField));
    ASSERT_TRUE(xdotool(server, {"click", "1", "sleep", "0.3", "type", "--delay", "50", "mkv, webm"}));
    // Straight into the other window, then close it there, then close the first one.
    ASSERT_TRUE(move(*otherField));
    ASSERT_TRUE(xdotool(server, {"click", "1", "sleep", "1", "key", "Escape"}));
    const ChildResult closedSecond = second.wait(20);
    EXPECT_FALSE(closedSecond.timedOut) << "Escape did not close the second window";
    ASSERT_TRUE(move(*typingField));
    ASSERT_TRUE(xdotool(server, {"sleep", "1", "key", "Escape"}));
    const ChildResult closedFirst = first.wait(20);
    EXPECT_FALSE(closedFirst.timedOut) << "Escape did not close the first window";

    std::istringstream in(readFile(configPath));
    EXPECT_EQ(loadZelUserConfigFromStream(in).overrideExtensions, (std::vector<std::string>{"mkv", "webm"}));
}

}  // namespace
}  // namespace desktoptest
