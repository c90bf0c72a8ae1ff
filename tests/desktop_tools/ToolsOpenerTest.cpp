// Opening a folder or a web page from the settings window when the desktop's opener is missing or
// fails: the user is told what could not be opened, with its path, and why.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <wx/evtloop.h>

#include "MessageBoxCatcher.h"
#include "ToolsTestSupport.h"
#include "Utils/UserDataFolders.h"
#include "foundation/ConfigFile.h"
#include "zelHostPopup.h"

namespace fs = std::filesystem;

namespace {

void pump(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    do {
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        while (loop && loop->Pending()) loop->Dispatch();
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
}

using desktoptest::MessageBoxCatcher;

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
    pump(50);
    const std::string savedPath = std::getenv("PATH");
    const std::string configFolder = getConfigFilePath().parent_path().string();
    const std::string exportFolder = (toolstest::userDataFolder() / "Final_Zip_To_Send").string();
    for (const Case& c : cases) {
        ::setenv("PATH", (c.path.string() + ":/bin").c_str(), 1);
        MessageBoxCatcher catcher;
        wxCommandEvent click(wxEVT_BUTTON);
        window->OnEditAdvancedSettings(click);
        window->OnOpenLogsFolder(click);
        openWebAddressOrTell("https://zelkor.example/contact/");
        pump(50);  // the browser's failure is told once the click has been handled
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
    pump(50);
}

}  // namespace
