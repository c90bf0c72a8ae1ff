// The real program under a private X server with settings that hurt: Config.toml and the request's
// start-up configuration nested thousands of levels deep, a Config.toml the user cannot read, the
// keyboard focus left on a page that a tab click hid, and a request whose name is not UTF-8.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "DesktopTestSupport.h"
#include "capabilities/UnreadableFile.h"

namespace desktoptest {
namespace {

constexpr Rgb kNormalFill{26, 26, 26};  // unselected tabs, the extensions field
constexpr Rgb kBackground{42, 42, 42};  // the window, the selected tab
constexpr Rgb kFocusFrame{53, 132, 228};  // the toolkit's frame of the field that has the keyboard focus

std::string nestedArray(int depth) { return "x = " + std::string(depth, '[') + std::string(depth, ']') + "\n"; }

std::string request(const std::string& startupConfig) {
    std::string escaped;
    for (char c : startupConfig) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    return R"({"popup":"HostSettings","host":2,"plugin":8,"tab":1,"startupConfig":")" + escaped + R"(","owner":0})";
}

class SettingsFileFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << "Xvfb did not start";
        home = freshDataHome(std::string("faults-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        configPath = home + "/Corvantis/Zelkor/Config.toml";
    }
    std::map<std::string, std::string> env() const {
        return {{"DISPLAY", server.display()}, {"XDG_DATA_HOME", home},
                {"PATH", pathWithFakeOpener()}};
    }
    // Waits for the message box the window opens at start (titled with the program's name) and
    // answers it with Return (without a window manager the keyboard follows the pointer); false when
    // none appeared. Its closing is not waited for: the tests end the program next.
    bool closeMessageBox() {
        if (!waitForWindow(server, "^Zelkor$", kHangSeconds)) return false;
        return xdotool(server, {"search", "--onlyvisible", "--name", "^Zelkor$", "mousemove", "--window", "%1", "20",
                                "20", "key", "Return"});
    }
    XvfbServer server;
    std::string home;
    std::string configPath;
};

// A start-up configuration 7,000 levels deep is not read (the window compares with Config.toml
// instead) and the pop-up answers as always.
TEST_F(SettingsFileFaults, ADeeplyNestedStartupConfigOpensTheWindowAndTheReplyFollows) {
    writeFile(configPath, "debugLogs = false\n");
    const std::string line = request(nestedArray(7000));
    Child child({ZELKOR_DESKTOP_PROGRAM, "-popup"}, env(), line + "\n");
    ASSERT_TRUE(waitForWindow(server, "^Zelkor ", kHangSeconds)) << "no window";
    Screenshot shot;
    const auto ok = waitForOkButton(server, shot);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(xdotool(server, {"mousemove", std::to_string(ok->first.first - 40), std::to_string(ok->first.second)}));
    ASSERT_TRUE(xdotool(server, {"key", "Escape"}));
    const ChildResult r = child.wait(kHangSeconds);
    EXPECT_EQ(r.exitCode, 5101 & 0xFF);
    EXPECT_TRUE(r.out == "options:" + line + "\njson:{\"popup\":\"HostSettings\"}\n") << r.out.substr(r.out.size() - 60);
}

// Config.toml 6,000 levels deep: the window opens, says the settings were reset, and the text is
// kept as Config.toml.bad beside the defaults. (Under this X server without a window manager the
// window takes no more input once a message box has closed, so the program is ended here.)
TEST_F(SettingsFileFaults, ADeeplyNestedConfigIsResetWhenTheWindowOpens) {
    const std::string deepFile = nestedArray(6000);
    writeFile(configPath, deepFile);
    Child child({ZELKOR_DESKTOP_PROGRAM, "-popup"}, env(), request("") + "\n");
    ASSERT_TRUE(waitForWindow(server, "^Zelkor ", kHangSeconds)) << "no window";
    EXPECT_TRUE(closeMessageBox()) << "the reset was not reported";
    child.wait(0);
    EXPECT_EQ(readFile(configPath + ".bad"), deepFile);
    const std::string after = readFile(configPath);
    EXPECT_NE(after.find("maxFrameCacheSize = 10\r\n"), std::string::npos) << after.substr(0, 200);
    EXPECT_EQ(after.find('['), std::string::npos);
}

// Config.toml the program cannot read (another account's when the tests run as root, the program
// then started without root's right to read past file modes; the user's own without permissions
// otherwise): it logs which file it cannot read and why, and neither replaces it nor copies it. (The message box,
// leaving and closing the window are followed in this process in SettingsUnreadableConfigTest.)
TEST_F(SettingsFileFaults, AConfigThatCannotBeReadIsLeftAsItIs) {
    const std::string settings = "debugLogs = true\nmaxFrameCacheSize = 42\n";
    writeFile(configPath, settings);
    const zeltest::UnreadableFile unreadable = zeltest::makeUnreadable(configPath);
    std::vector<std::string> command = zeltest::withoutFileOverrideRights();
    command.insert(command.end(), {ZELKOR_DESKTOP_PROGRAM, "-popup"});
    Child child(command, env(), request("") + "\n");
    ASSERT_TRUE(waitForWindow(server, "^Zelkor ", kHangSeconds)) << "no window";
    // The load is over once the window shows; its line reaches the log file.
    const std::string logPath = home + "/Corvantis/Zelkor/Logs/Zelkor Desktop.log";
    const std::string told = "Config.toml cannot be read: " + configPath + " (Permission denied)";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kHangSeconds);
    while (readFile(logPath).find(told) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    child.wait(0);
    const std::string log = readFile(logPath);
    EXPECT_NE(log.find(told), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(configPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, unreadable.owner);
    EXPECT_EQ(info.st_mode & 07777, unreadable.mode);
    EXPECT_EQ(zeltest::readUnreadable(configPath, unreadable), settings);
    EXPECT_FALSE(std::filesystem::exists(configPath + ".bad"));
}

// A click in the extensions field, then on another tab: the field is hidden with its page, and
// Escape still closes the window.
TEST_F(SettingsFileFaults, EscapeClosesTheWindowAfterATabClick) {
    for (int tab : {0, 1}) {  // the unselected tabs: "User Guide", then "About Zelkor"
        writeFile(configPath, "debugLogs = false\n");
        Child child({ZELKOR_DESKTOP_PROGRAM, "-popup"}, env(), request("") + "\n");
        ASSERT_TRUE(waitForWindow(server, "^Zelkor ", kHangSeconds));
        Screenshot shot;
        const auto ok = waitForOkButton(server, shot);
        ASSERT_TRUE(ok);
        const auto strip = solidBox(shot, kNormalFill, 0, ok->first.second);
        ASSERT_TRUE(strip);
        const int tabRow = strip->first.second + 2;
        const auto tabs = solidRuns(shot, kNormalFill, tabRow);
        ASSERT_GE(tabs.size(), 2u);
        const auto field = solidBox(shot, kNormalFill, tabRow + 40, tabRow + 160);
        ASSERT_TRUE(field);
        const auto middle = [](int a, int b) { return std::to_string((a + b) / 2); };
        ASSERT_TRUE(xdotool(server, {"mousemove", middle(field->first.first, field->second.first),
                                     middle(field->first.second, field->second.second), "click", "1"}));
        // The field has the keyboard focus once its frame is drawn in the focus colour.
        const int fieldX = (field->first.first + field->second.first) / 2;
        const auto focusFrame = [&](const Screenshot& s) {
            for (int y = field->first.second - 4; y < field->first.second; ++y)
                if (s.at(fieldX, y) == kFocusFrame) return true;
            return false;
        };
        EXPECT_TRUE(focusFrame(waitForScreen(server, focusFrame))) << "tab " << tab << ": the field took no focus";
        ASSERT_TRUE(xdotool(server, {"mousemove", middle(tabs[tab].first, tabs[tab].second), std::to_string(tabRow),
                                     "click", "1"}));
        // The clicked tab is drawn as the selected one once its page shows.
        const auto selected = [&](const Screenshot& s) { return s.at(tabs[tab].first + 3, tabRow) == kBackground; };
        EXPECT_TRUE(selected(waitForScreen(server, selected))) << "tab " << tab << ": the tab click took no effect";
        ASSERT_TRUE(xdotool(server, {"key", "Escape"}));
        const ChildResult r = child.wait(kHangSeconds);
        EXPECT_FALSE(r.timedOut) << "tab " << tab << ": Escape did not close the window";
        EXPECT_EQ(r.exitCode, 5101 & 0xFF) << "tab " << tab;
    }
}

// The name is echoed in the reply: bytes that are not UTF-8 go out as U+FFFD, so that the reply
// line is valid JSON.
TEST_F(SettingsFileFaults, AReplyEchoingInvalidUtf8IsValidJson) {
    const std::string line = "{\"popup\":\"Host\xFF\xFESettings\xE2\x82\",\"owner\":0}";
    const ChildResult r = runChild({ZELKOR_DESKTOP_PROGRAM, "-popup", line}, env(), std::nullopt);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, "options:" + line + "\njson:{\"popup\":\"Host\xEF\xBF\xBD\xEF\xBF\xBDSettings\xEF\xBF\xBD\"}\n");
    const std::string reply = r.out.substr(r.out.find("json:") + 5);
    writeFile(home + "/reply.json", reply);
    const ChildResult check = runChild(
        {"python3", "-c",
         "import json, sys; sys.stdout.buffer.write(json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'))"
         "['popup'].encode('utf-8'))",
         home + "/reply.json"},
        {}, std::nullopt);
    EXPECT_EQ(check.out, "Host\xEF\xBF\xBD\xEF\xBF\xBDSettings\xEF\xBF\xBD") << check.err;
}

}  // namespace
}  // namespace desktoptest
