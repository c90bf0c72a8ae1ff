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

// How long one wait of the test for the program (a window, a field painted, the focus, a log line)
// may take at most (only a hang takes that long); the test stops there and says what it last saw.
constexpr auto kWaitLimit = std::chrono::seconds(static_cast<int>(kHangSeconds));

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text.empty() ? "none" : text;
}

std::vector<std::string> windowIds(const XvfbServer& server) {
    const ChildResult r = runChild({"xdotool", "search", "--onlyvisible", "--name", "^Zelkor "},
                                   {{"DISPLAY", server.display()}}, std::nullopt, kHangSeconds);
    std::vector<std::string> ids;
    std::istringstream lines(r.out);
    for (std::string id; std::getline(lines, id);)
        if (!id.empty()) ids.push_back(id);
    return ids;
}

// Waits until at least `count` windows of the program are shown.
::testing::AssertionResult waitForWindows(const XvfbServer& server, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    for (;;) {
        const std::vector<std::string> ids = windowIds(server);
        if (ids.size() >= count) return ::testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() >= deadline)
            return ::testing::AssertionFailure() << "waited " << kWaitLimit.count() << " s for " << count
                                                 << " windows of the program; the last search found " << ids.size()
                                                 << " (" << joined(ids) << ")";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// What a screenshot shows of the extensions field of the window whose page lies between the two
// rows: its middle, or what was found on the way to it.
struct FieldSearch {
    std::optional<std::pair<int, int>> middle;
    std::string seen;
};

FieldSearch findExtensionsField(const Screenshot& shot, int top, int bottom) {
    if (shot.rgb.empty()) return {std::nullopt, "no screenshot (import failed)"};
    const auto strip = solidBox(shot, kNormalFill, top, bottom);
    if (!strip) return {std::nullopt, "no filled area of the tab strip's colour between the rows"};
    const int tabRow = strip->first.second + 2;
    const auto field = solidBox(shot, kNormalFill, tabRow + 40, tabRow + 160);
    if (!field)
        return {std::nullopt, "the tab strip from row " + std::to_string(strip->first.second) + ", no field between rows " +
                                  std::to_string(tabRow + 40) + " and " + std::to_string(tabRow + 160)};
    return {std::make_pair((field->first.first + field->second.first) / 2,
                           (field->first.second + field->second.second) / 2),
            ""};
}

// Waits until the extensions field of the window whose page lies between the two rows is painted;
// its middle.
::testing::AssertionResult extensionsField(const XvfbServer& server, const std::string& window, int top, int bottom,
                                           std::pair<int, int>& middle) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    for (;;) {
        const FieldSearch found = findExtensionsField(takeScreenshot(server), top, bottom);
        if (found.middle) {
            middle = *found.middle;
            return ::testing::AssertionSuccess();
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return ::testing::AssertionFailure() << "waited " << kWaitLimit.count()
                                                 << " s for the extensions field of the " << window
                                                 << " window (rows " << top << " to " << bottom
                                                 << "); the last screenshot showed " << found.seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// Waits until the condition holds (at most kWaitLimit).
template <typename Condition>
bool waitUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Where keys sent now go: the window with the X focus, or the window under the pointer when the
// focus follows the pointer (PointerRoot, which xdotool reports as window 1).
constexpr char kFocusFollowsPointer[] = "the window under the pointer";

std::string keyboardFocus(const XvfbServer& server) {
    const ChildResult r = runChild({"xdotool", "getwindowfocus"}, {{"DISPLAY", server.display()}}, std::nullopt, kHangSeconds);
    if (r.exitCode == 0) return r.out.substr(0, r.out.find('\n'));
    if (r.err.find("focused window of 1.") != std::string::npos) return kFocusFollowsPointer;
    return "unknown (" + r.err.substr(0, r.err.find('\n')) + ")";
}

// Clicks at the point, then waits until keys go to the window clicked (the pointer is on it).
::testing::AssertionResult clickInto(const XvfbServer& server, std::pair<int, int> point, const std::string& windowId) {
    const std::string x = std::to_string(point.first), y = std::to_string(point.second);
    if (!xdotool(server, {"mousemove", x, y, "click", "1"}))
        return ::testing::AssertionFailure() << "the click at " << x << "," << y << " failed";
    std::string focus;
    if (waitUntil([&] {
            focus = keyboardFocus(server);
            return focus == windowId || focus == kFocusFollowsPointer;
        }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "keys never went to window " << windowId << " after the click at " << x
                                         << "," << y << "; the focus was last on " << focus;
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
    ASSERT_TRUE(waitForWindows(server, 1));
    const std::string firstId = windowIds(server).front();
    windows.second = std::make_unique<Child>(std::vector<std::string>{ZELKOR_DESKTOP_PROGRAM, "-popup"}, env,
                                             kRequest + "\n");
    ASSERT_TRUE(waitForWindows(server, 2));
    std::string secondId;
    for (const std::string& id : windowIds(server))
        if (id != firstId) secondId = id;
    ASSERT_FALSE(secondId.empty());
    windows.firstId = firstId;
    windows.secondId = secondId;
    ASSERT_TRUE(xdotool(server, {"windowmove", secondId, "32", std::to_string(kSecondWindowTop)}));

    ASSERT_TRUE(extensionsField(server, "first", 0, kSecondWindowTop, windows.firstField));
    ASSERT_TRUE(extensionsField(server, "second", kSecondWindowTop, server.height(), windows.secondField));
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
    const ChildResult closedSecond = second.wait(kHangSeconds);
    EXPECT_FALSE(closedSecond.timedOut) << "Escape did not close the second window";
    ASSERT_TRUE(clickInto(server, *typingField, windows.firstId));
    ASSERT_TRUE(xdotool(server, {"key", "Escape"}));
    const ChildResult closedFirst = first.wait(kHangSeconds);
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
    const ChildResult closedFirst = first.wait(kHangSeconds);
    EXPECT_FALSE(closedFirst.timedOut) << "Escape did not close the first window";
    ASSERT_TRUE(clickInto(server, windows.secondField, windows.secondId));
    ASSERT_TRUE(xdotool(server, {"key", "Escape"}));
    const ChildResult closedSecond = second.wait(kHangSeconds);
    EXPECT_FALSE(closedSecond.timedOut) << "Escape did not close the second window";

    for (const ChildResult* closed : {&closedFirst, &closedSecond})
        EXPECT_EQ(closed->err.find(kWaitGivenUp), std::string::npos) << "a save was not waited for:\n" << closed->err;
    std::istringstream in(readFile(windows.configPath));
    EXPECT_EQ(loadZelUserConfigFromStream(in).overrideExtensions, (std::vector<std::string>{"mkv", "ts", "webm"}));
}

}  // namespace
}  // namespace desktoptest
