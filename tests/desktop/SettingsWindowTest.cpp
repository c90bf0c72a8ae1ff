// The settings window of the real program under a private X server: it opens over the screen
// with the theme's colours, the OK button changes colour under the mouse, the tabs switch pages,
// OK and Escape close it with their exit codes, and what was typed reaches Config.toml when the
// window closes, replacing the file whole.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "DesktopTestSupport.h"

namespace desktoptest {
namespace {

constexpr Rgb kBackground{42, 42, 42};      // theme entry 0
constexpr Rgb kPrimary{24, 131, 215};       // entry 4: the OK button
constexpr Rgb kPrimaryHover{0, 85, 152};    // entry 9
constexpr Rgb kPrimaryText{255, 255, 255};  // entry 11
constexpr Rgb kNormalFill{26, 26, 26};      // entry 8: normal buttons, unselected tabs, the extensions field

std::string center(int a, int b) { return std::to_string((a + b) / 2); }

const std::string kRequest = R"({"popup":"HostSettings","host":2,"plugin":8,"tab":1,"owner":0})";
const std::string kReply = "options:" + kRequest + "\njson:{\"popup\":\"HostSettings\"}\n";

class SettingsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << "Xvfb did not start";
        home = freshDataHome(::testing::UnitTest::GetInstance()->current_test_info()->name());
        configPath = home + "/Corvantis/Zelkor/Config.toml";
        // A readable file, so that no load message box opens over the window.
        writeFile(configPath, "debugLogs = false\n");
    }
    std::map<std::string, std::string> env() const {
        return {{"DISPLAY", server.display()}, {"XDG_DATA_HOME", home}, {"PATH", pathWithFakeOpener()}};
    }

    XvfbServer server;
    std::string home;
    std::string configPath;
};

TEST_F(SettingsWindow, ThemeHoverTabsAndOkWithTypedExtensionsSavedOnClose) {
    // Held open across the run: a file replaced whole leaves this descriptor on the old content.
    const std::string before = readFile(configPath);
    const int oldFile = ::open(configPath.c_str(), O_RDONLY);
    ASSERT_GE(oldFile, 0);

    Child child({ZELKOR_DESKTOP_PROGRAM, "-popup"}, env(), kRequest + "\n");
    ASSERT_TRUE(waitForWindow(server, "^Zelkor ")) << "no window";
    Screenshot shot;
    const char* png = std::getenv("ZELKOR_DESKTOP_SCREENSHOT");
    const auto ok = waitForOkButton(server, shot, png ? png : "");
    ASSERT_TRUE(ok) << "the OK button was not painted";
    const auto [x0, y0] = ok->first;
    const auto [x1, y1] = ok->second;

    // Normal colours: background around, primary fill with white text.
    EXPECT_EQ(shot.at(x0 - 10, (y0 + y1) / 2), kBackground);
    EXPECT_EQ(shot.at(x0 + 3, y0 + 3), kPrimary);
    EXPECT_TRUE(shot.boxOf(kPrimaryText).has_value());
    bool whiteInside = false;
    for (int y = y0; y <= y1 && !whiteInside; ++y)
        for (int x = x0; x <= x1 && !whiteInside; ++x) whiteInside = shot.at(x, y) == kPrimaryText;
    EXPECT_TRUE(whiteInside) << "label of the OK button";

    // Hover, then leave: the screen is checked once the button has been painted anew.
    const auto okFill = [&](Rgb colour) { return [=](const Screenshot& s) { return s.at(x0 + 3, y0 + 3) == colour; }; };
    ASSERT_TRUE(xdotool(server, {"mousemove", center(x0, x1), center(y0, y1)}));
    EXPECT_EQ(waitForScreen(server, okFill(kPrimaryHover)).at(x0 + 3, y0 + 3), kPrimaryHover);
    ASSERT_TRUE(xdotool(server, {"mousemove", "5", "5"}));
    shot = waitForScreen(server, okFill(kPrimary));
    EXPECT_EQ(shot.at(x0 + 3, y0 + 3), kPrimary);

    // The tab strip sits at the window's top; the two unselected tabs are "User Guide" and "About Zelkor".
    const auto strip = solidBox(shot, kNormalFill, 0, y0);
    ASSERT_TRUE(strip);
    const int tabRow = strip->first.second + 2;
    const auto tabs = solidRuns(shot, kNormalFill, tabRow);
    ASSERT_GE(tabs.size(), 2u);
    // The settings page's filled controls (extensions field, buttons) below the strip.
    const auto settingsControls = solidPixels(shot, kNormalFill, tabRow + 40, y0).size();
    ASSERT_GT(settingsControls, 0u);

    ASSERT_TRUE(xdotool(server, {"mousemove", center(tabs[0].first, tabs[0].second), std::to_string(tabRow), "click", "1"}));
    shot = waitForScreen(server, [&](const Screenshot& s) {
        return s.at(tabs[0].first + 3, tabRow) == kBackground &&
               solidPixels(s, kNormalFill, tabRow + 40, y0).size() < settingsControls / 10;
    });
    EXPECT_EQ(shot.at(tabs[0].first + 3, tabRow), kBackground) << "the clicked tab is the selected one";
    EXPECT_LT(solidPixels(shot, kNormalFill, tabRow + 40, y0).size(), settingsControls / 10) << "settings page hidden";

    // Back to the Settings tab (left of the others, drawn in the background colour while selected).
    ASSERT_TRUE(xdotool(server, {"mousemove", std::to_string(tabs[0].first - 30), std::to_string(tabRow), "click", "1"}));
    shot = waitForScreen(
        server, [&](const Screenshot& s) { return solidPixels(s, kNormalFill, tabRow + 40, y0).size() == settingsControls; });
    EXPECT_EQ(solidPixels(shot, kNormalFill, tabRow + 40, y0).size(), settingsControls) << "settings page shown";

    // The extensions field is the topmost filled control of the page; typing alone writes nothing.
    const auto field = solidBox(shot, kNormalFill, tabRow + 40, tabRow + 160);
    ASSERT_TRUE(field);
    ASSERT_TRUE(xdotool(server, {"mousemove", center(field->first.first, field->second.first),
                                 center(field->first.second, field->second.second), "click", "1"}));
    ASSERT_TRUE(xdotool(server, {"type", "--delay", "20", ".MKV , webm"}));
    // The click on OK follows the keys: the X server hands one program its input in order.
    ASSERT_TRUE(xdotool(server, {"mousemove", center(x0, x1), center(y0, y1), "click", "1"}));
    const ChildResult r = child.wait(kHangSeconds);
    EXPECT_EQ(r.exitCode, 5100 & 0xFF);
    EXPECT_EQ(r.out, kReply);

    const std::string after = readFile(configPath);
    EXPECT_NE(after.find("overrideExtensions = \"mkv, webm\""), std::string::npos) << after;
    EXPECT_NE(after.find("debugLogs = false"), std::string::npos) << after;
    std::string old(before.size() + 16, '\0');
    const ssize_t n = ::pread(oldFile, old.data(), old.size(), 0);
    ::close(oldFile);
    EXPECT_EQ(old.substr(0, n > 0 ? static_cast<std::size_t>(n) : 0), before) << "the file was replaced whole";
}

TEST_F(SettingsWindow, EscapeClosesWithTheCancelCode) {
    Child child({ZELKOR_DESKTOP_PROGRAM, "-popup"}, env(), kRequest + "\n");
    ASSERT_TRUE(waitForWindow(server, "^Zelkor "));
    Screenshot shot;
    const auto ok = waitForOkButton(server, shot);
    ASSERT_TRUE(ok);
    // Without a window manager the keyboard follows the pointer.
    ASSERT_TRUE(xdotool(server, {"mousemove", std::to_string(ok->first.first - 40), std::to_string(ok->first.second)}));
    ASSERT_TRUE(xdotool(server, {"key", "Escape"}));
    const ChildResult r = child.wait(kHangSeconds);
    EXPECT_EQ(r.exitCode, 5101 & 0xFF);
    EXPECT_EQ(r.out, kReply);
    // The toolkit starts in the order it wants: nothing is printed on standard error.
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace desktoptest
