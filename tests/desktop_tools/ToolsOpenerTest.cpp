// Opening a folder or a web page from the settings window when the desktop's opener is missing or
// fails: the user is told what could not be opened, with its path, and why.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/evtloop.h>

#include "GuiPump.h"
#include "MessageBoxCatcher.h"
#include "ToolsTestSupport.h"
#include "Utils/UserDataFolders.h"
#include "foundation/ConfigFile.h"
#include "zelHostPopup.h"

namespace fs = std::filesystem;

namespace {

using desktoptest::MessageBoxCatcher;

// Pumps until the catcher holds the given number of messages: an opener's failure is told when the
// window's watch sees it end, which a loaded machine can delay past the click.
void pumpUntilMessages(const MessageBoxCatcher& catcher, std::size_t count) {
    pumpGuiEventsUntil([&] { return catcher.messages.size() >= count; });
}

// A settings window with nothing to fetch.
zelHostPopup* newSettingsWindow(zelHostWX& host) {
    host.InitProductInfo();
    host.InitHostKind();
    host.changelogArchiveLink = "http://127.0.0.1:1/none.zip";
    return new zelHostPopup(nullptr, "settings", wxPoint(0, 0), wxDefaultSize, &host,
                            wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER, 1, "");
}

class ToolsOpener : public ::testing::Test {
protected:
    wxEventLoop loop_;
    wxEventLoopActivator activator_{&loop_};
};

TEST_F(ToolsOpener, AMissingOrFailingOpenerIsReportedWithThePath) {
    ZelUserConfig config;
    config.debugLogs = true;  // no warning before the log export
    saveZelUserConfig(getConfigFilePath(), config);
    // An opener that finds no program for anything, and a PATH without any opener.
    const fs::path failing = toolstest::freshFolder("failing-opener");
    toolstest::writeFile(failing / "xdg-open", "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    ::chmod((failing / "xdg-open").c_str(), 0755);
    const fs::path none = toolstest::freshFolder("no-opener");
    struct Case {
        fs::path path;
        std::string problem;
    };
    const Case cases[] = {
        {failing, "no program to open it is set up on this desktop (xdg-open exit status 3)"},
        {none, "the desktop's opener xdg-open is not installed (not found on PATH)"},
    };

    zelHostWX host;
    host.InitProductInfo();
    host.InitHostKind();
    host.changelogArchiveLink = "http://127.0.0.1:1/none.zip";
    auto* window = new zelHostPopup(nullptr, "settings", wxPoint(0, 0), wxDefaultSize, &host,
                                    wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER, 1, "");
    pumpGuiEvents(50);
    const std::string savedPath = std::getenv("PATH");
    const std::string configFolder = getConfigFilePath().parent_path().string();
    const std::string exportFolder = (toolstest::userDataFolder() / "Final_Zip_To_Send").string();
    for (const Case& c : cases) {
        ::setenv("PATH", (c.path.string() + ":/bin").c_str(), 1);
        MessageBoxCatcher catcher;
        wxCommandEvent click(wxEVT_BUTTON);
        window->OnEditAdvancedSettings(click);
        pumpUntilMessages(catcher, 1);
        window->OnOpenLogsFolder(click);
        pumpUntilMessages(catcher, 2);
        openWebAddressOrTell("https://zelkor.example/contact/");
        pumpUntilMessages(catcher, 3);  // the browser's failure is told once the click has been handled
        pumpGuiEvents(50);
        ::setenv("PATH", savedPath.c_str(), 1);

        ASSERT_EQ(catcher.messages.size(), 3u) << c.problem;
        EXPECT_EQ(catcher.messages[0], "Could not open the folder that holds Config.toml: " + configFolder + " (" +
                                           c.problem + "). Open this folder in your file manager, or open " +
                                           getConfigFilePath().string() + " in a text editor.");
        const std::string zip = catcher.messages[1].substr(29, catcher.messages[1].find(", but") - 29);
        EXPECT_EQ(catcher.messages[1], "The logs were collected into " + zip + ", but its folder could not be opened (" +
                                           c.problem + "). Open " + exportFolder + " in your file manager to find it.");
        EXPECT_TRUE(fs::exists(zip)) << zip;
        EXPECT_EQ(catcher.messages[2], "Could not open https://zelkor.example/contact/ in your web browser: " + c.problem +
                                           ". Copy the address into your web browser to open it.");
    }
    window->Destroy();
    pumpGuiEvents(50);
}

// An opener that keeps running (it started the file manager, say) or fails only after a while: the
// click returns at once and the window goes on answering; a late failure is still told, once.
// The openers go on only when the test lets them (after five minutes by themselves, which only
// ends a hang), so each step follows the one before it however loaded the machine is.
TEST_F(ToolsOpener, TheWindowAnswersWhileAnOpenerRunsAndALateFailureIsStillTold) {
    ZelUserConfig config;
    config.debugLogs = true;
    saveZelUserConfig(getConfigFilePath(), config);
    const fs::path marks = toolstest::freshFolder("slow-opener");
    const auto opener = [&](const std::string& name, const std::string& body) {
        const fs::path folder = marks / name;
        toolstest::writeFile(folder / "xdg-open",
                             "#!/bin/sh\necho started >> '" + (folder / "log").string() + "'\n" +
                                 "i=0; while [ ! -e '" + (folder / "go-on").string() +
                                 "' ] && [ $i -lt 3000 ]; do sleep 0.1; i=$((i+1)); done\n" + body + "\necho ended >> '" +
                                 (folder / "log").string() + "'\n");
        ::chmod((folder / "xdg-open").c_str(), 0755);
        return folder;
    };
    const auto letGoOn = [](const fs::path& folder) { toolstest::writeFile(folder / "go-on", ""); };
    const auto ended = [](const fs::path& folder) {
        return toolstest::readFile(folder / "log").find("ended") != std::string::npos;
    };
    const fs::path running = opener("running", "");
    const fs::path late = opener("late", "exit 3");

    zelHostWX host;
    auto* window = newSettingsWindow(host);
    window->Show();
    pumpGuiEvents(50);
    const std::string savedPath = std::getenv("PATH");
    const auto answers = [&](const fs::path& folder) {
        // An event queued now is handled while the opener still runs (it waits for the test).
        bool handled = false;
        window->CallAfter([&handled] { handled = true; });
        return pumpGuiEventsUntil([&] { return handled; }) && !ended(folder);
    };
    wxCommandEvent click(wxEVT_BUTTON);

    {
        ::setenv("PATH", (running.string() + ":/bin").c_str(), 1);
        MessageBoxCatcher catcher;
        window->OnEditAdvancedSettings(click);
        ::setenv("PATH", savedPath.c_str(), 1);
        EXPECT_FALSE(ended(running)) << "the click waited for the opener";
        // Past the end of the watch (each round pumps for at least 100 ms).
        for (int i = 0; i < 2500 / 100; ++i) {
            EXPECT_TRUE(answers(running)) << "in round " << i;
            pumpGuiEvents(100);
        }
        EXPECT_EQ(toolstest::readFile(running / "log"), "started\n") << "the opener still runs";
        EXPECT_TRUE(catcher.messages.empty());
    }
    {
        ::setenv("PATH", (late.string() + ":/bin").c_str(), 1);
        MessageBoxCatcher catcher;
        window->OnEditAdvancedSettings(click);
        openWebAddressOrTell("https://zelkor.example/contact/");
        ::setenv("PATH", savedPath.c_str(), 1);
        EXPECT_TRUE(answers(late));
        EXPECT_TRUE(catcher.messages.empty()) << "the opener has not failed yet";
        // Only now do the openers fail. That it is told shows that neither the click nor the
        // window waited out the watch: a failure after the watch is over is not told.
        letGoOn(late);
        pumpUntilMessages(catcher, 2);
        pumpGuiEvents(300);
        const std::string problem = "no program to open it is set up on this desktop (xdg-open exit status 3)";
        std::vector<std::string> messages = catcher.messages;
        std::sort(messages.begin(), messages.end());
        EXPECT_EQ(messages,
                  (std::vector<std::string>{
                      "Could not open https://zelkor.example/contact/ in your web browser: " + problem +
                          ". Copy the address into your web browser to open it.",
                      "Could not open the folder that holds Config.toml: " + getConfigFilePath().parent_path().string() +
                          " (" + problem + "). Open this folder in your file manager, or open " +
                          getConfigFilePath().string() + " in a text editor."}));
    }
    // The opener that kept running ends before the test's folders go (it would wait for them).
    letGoOn(running);
    EXPECT_TRUE(pumpGuiEventsUntil([&] { return ended(running); })) << "the opener never ended";
    window->Destroy();
    pumpGuiEvents(50);
}

}  // namespace
