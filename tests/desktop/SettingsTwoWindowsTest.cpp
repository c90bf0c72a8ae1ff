// Two settings windows of the real program under a private X server: text typed into "Override
// extensions" of one survives a click straight into the other, however the first one's save and the
// second one's reload fall, and closing both; each window shows what the other saved before the
// user types into it.
#include <signal.h>

#include <chrono>
#include <memory>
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

// Waits (at most 20 s) until the condition holds.
template <typename Condition>
bool waitUntil(Condition condition) {
    for (int i = 0; i < 200; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Whether keys sent now go to the window: it has the X focus, or the focus follows the pointer
// (PointerRoot, which xdotool reports as window 1) and the pointer was moved onto the window.
bool keysGoTo(const XvfbServer& server, const std::string& windowId) {
    const ChildResult r = runChild({"xdotool", "getwindowfocus"}, {{"DISPLAY", server.display()}}, std::nullopt, 5);
    if (r.exitCode != 0) return r.err.find("focused window of 1.") != std::string::npos;
    return r.out.substr(0, r.out.find('\n')) == windowId;
}

// Clicks at the point, then waits until keys go to the window clicked.
bool clickInto(const XvfbServer& server, std::pair<int, int> point, const std::string& windowId) {
    return xdotool(server, {"mousemove", std::to_string(point.first), std::to_string(point.second), "click", "1"}) &&
           waitUntil([&] { return keysGoTo(server, windowId); });
}

// The lines of the program's log (copied to its standard error) that mark the steps of two windows
// editing Config.toml.
constexpr char kTypedTextHeld[] = "holds the edit lock of Config.toml until its typed text is saved";
constexpr char kWaitingForTypedText[] = "waiting for another window to save its typed text";
constexpr char kWaitGivenUp[] = "kept its typed text past the wait";

std::size_t logLines(Child& program, const std::string& text) {
    const std::string log = program.errorSoFar();
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
}

// Waits until the program has logged the line once more than `before` times.
bool waitForLogLine(Child& program, const std::string& text, std::size_t before) {
    return waitUntil([&] { return logLines(program, text) > before; });
}

// Two settings windows of the program with a fresh data folder, the second one below the first, and
// the middle of each one's extensions field.
struct TwoWindows {
    std::string configPath;
    std::unique_ptr<Child> first, second;
    std::string firstId, secondId;
    std::pair<int, int> firstField, secondField;
};

void openTwoWindows(const XvfbServer& server, const std::string& name, TwoWindows& windows) {
    const std::string home = freshDataHome(name);
    windows.configPath = home + "/Corvantis/Zelkor/Config.toml";
    writeFile(windows.configPath, userConfigFileText(ZelUserConfig{}));
    const std::map<std::string, std::string> env{
        {"DISPLAY", server.display()}, {"XDG_DATA_HOME", home}, {"PATH", pathWithFakeOpener()},
        // The log lines on standard error too: only one program at a time writes the log file.
        {"ZELKOR_DEBUG_OUTPUT", "1"}};

    windows.first = std::make_unique<Child>(std::vector<std::string>{ZELKOR_DESKTOP_PROGRAM, "-popup"}, env,
                                            kRequest + "\n");
    ASSERT_TRUE(waitForWindows(server, 1)) << "no first window";
    const std::string firstId = windowIds(server).front();
    windows.second = std::make_unique<Child>(std::vector<std::string>{ZELKOR_DESKTOP_PROGRAM, "-popup"}, env,
                                             kRequest + "\n");
    ASSERT_TRUE(waitForWindows(server, 2)) << "no second window";
    std::string secondId;
    for (const std::string& id : windowIds(server))
        if (id != firstId) secondId = id;
    ASSERT_FALSE(secondId.empty());
    windows.firstId = firstId;
    windows.secondId = secondId;
    ASSERT_TRUE(xdotool(server, {"windowmove", secondId, "32", std::to_string(kSecondWindowTop)}));

    const auto firstField = extensionsField(server, 0, kSecondWindowTop);
    const auto secondField = extensionsField(server, kSecondWindowTop, server.height());
    ASSERT_TRUE(firstField && secondField) << "the extensions fields were not found";
    windows.firstField = *firstField;
    windows.secondField = *secondField;
}

TEST(SettingsTwoWindows, TextTypedInOneSurvivesAClickIntoTheOther) {
    XvfbServer server(1400, 2200);
    ASSERT_TRUE(server.ok()) << "Xvfb did not start";
    TwoWindows windows;
    ASSERT_NO_FATAL_FAILURE(openTwoWindows(server, "two-windows", windows));
    const std::string& configPath = windows.configPath;
    Child& first = *windows.first;
    Child& second = *windows.second;
    const std::optional<std::pair<int, int>> typingField = windows.firstField;
    const std::optional<std::pair<int, int>> otherField = windows.secondField;

    // Keys are sent once they go to the window clicked.
    ASSERT_TRUE(clickInto(server, *typingField, windows.firstId));
    ASSERT_TRUE(xdotool(server, {"type", "--delay", "50", "mkv, webm"}));
    // Straight into the other window, then close it there, then close the first one.
    ASSERT_TRUE(clickInto(server, *otherField, windows.secondId));
    ASSERT_TRUE(xdotool(server, {"key", "Escape"}));
    const ChildResult closedSecond = second.wait(20);
    EXPECT_FALSE(closedSecond.timedOut) << "Escape did not close the second window";
    ASSERT_TRUE(clickInto(server, *typingField, windows.firstId));
    ASSERT_TRUE(xdotool(server, {"key", "Escape"}));
    const ChildResult closedFirst = first.wait(20);
    EXPECT_FALSE(closedFirst.timedOut) << "Escape did not close the first window";

    std::istringstream in(readFile(configPath));
    EXPECT_EQ(loadZelUserConfigFromStream(in).overrideExtensions, (std::vector<std::string>{"mkv", "webm"}));
}


// The window left, holding typed text, is stopped while the other one is clicked into; it goes on
// only once the other one's activation waits for its save, so that the save lands late: the
// activation shows it, and the text typed there adds to it. Both ways, then both closed: the file
// holds all three texts in the order typed.
TEST(SettingsTwoWindows, EachWindowShowsTheOthersTextEvenWhenItsSaveLandsLate) {
    XvfbServer server(1400, 2200);
    ASSERT_TRUE(server.ok()) << "Xvfb did not start";
    TwoWindows windows;
    ASSERT_NO_FATAL_FAILURE(openTwoWindows(server, "two-windows-late", windows));
    Child& first = *windows.first;
    Child& second = *windows.second;

    // Types at the end of the field's text; true once the window holds the text as not saved yet.
    const auto typeInto = [&](Child& window, std::pair<int, int> field, const std::string& id,
                              const std::string& text) {
        const std::size_t held = logLines(window, kTypedTextHeld);
        return clickInto(server, field, id) && xdotool(server, {"key", "End", "type", "--delay", "50", text}) &&
               waitForLogLine(window, kTypedTextHeld, held);
    };
    // Clicks into `to` while the window left is stopped; lets it go on once the activation of `to`
    // waits for its save.
    const auto moveOverWhileHeld = [&](Child& left, Child& to, std::pair<int, int> field) {
        const std::size_t waits = logLines(to, kWaitingForTypedText);
        ::kill(left.pid(), SIGSTOP);
        const bool waited = xdotool(server, {"mousemove", std::to_string(field.first), std::to_string(field.second),
                                             "click", "1"}) &&
                            waitForLogLine(to, kWaitingForTypedText, waits);
        ::kill(left.pid(), SIGCONT);
        return waited;
    };

    ASSERT_TRUE(typeInto(first, windows.firstField, windows.firstId, "mkv")) << "the typed text took no edit lock";
    ASSERT_TRUE(moveOverWhileHeld(first, second, windows.secondField)) << "the activation did not wait for the save";
    ASSERT_TRUE(typeInto(second, windows.secondField, windows.secondId, ", ts")) << "the typed text took no edit lock";
    ASSERT_TRUE(moveOverWhileHeld(second, first, windows.firstField)) << "the activation did not wait for the save";
    ASSERT_TRUE(typeInto(first, windows.firstField, windows.firstId, ", webm")) << "the typed text took no edit lock";
    ASSERT_TRUE(xdotool(server, {"key", "Escape"}));
    const ChildResult closedFirst = first.wait(20);
    EXPECT_FALSE(closedFirst.timedOut) << "Escape did not close the first window";
    ASSERT_TRUE(clickInto(server, windows.secondField, windows.secondId));
    ASSERT_TRUE(xdotool(server, {"key", "Escape"}));
    const ChildResult closedSecond = second.wait(20);
    EXPECT_FALSE(closedSecond.timedOut) << "Escape did not close the second window";

    for (const ChildResult* closed : {&closedFirst, &closedSecond})
        EXPECT_EQ(closed->err.find(kWaitGivenUp), std::string::npos) << "a save was not waited for:\n" << closed->err;
    std::istringstream in(readFile(windows.configPath));
    EXPECT_EQ(loadZelUserConfigFromStream(in).overrideExtensions, (std::vector<std::string>{"mkv", "ts", "webm"}));
}

}  // namespace
}  // namespace desktoptest
