// The settings window, in this process under a private X server, with a Config.toml it cannot read
// (another account's when the tests run as root, the user's own without permissions otherwise): the user is told once which file cannot be read and why, the page shows the
// defaults locked and writes nothing over the file, and only "Reset Settings to Default" replaces it.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include "DesktopTestSupport.h"
#include "HostSettingsPopup.h"
#include "InProcessGuiEnvironment.h"
#include "MessageBoxCatcher.h"
#include "capabilities/LoweredFileCapabilities.h"
#include "capabilities/UnreadableFile.h"
#include "foundation/ConfigFile.h"
#include "zelHostPopup.h"

namespace desktoptest {
namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new InProcessGuiEnvironment);

TEST(SettingsUnreadableConfig, IsReportedOnceNeverOverwrittenAndReplacedOnlyByAReset) {
    const std::string home = freshDataHome("config-unreadable");
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    const std::string configPath = home + "/Corvantis/Zelkor/Config.toml";
    const std::string settings = "debugLogs = true\nmaxFrameCacheSize = 42\n";
    writeFile(configPath, settings);
    const zeltest::UnreadableFile unreadable = zeltest::makeUnreadable(configPath);

    zelHostWX host;
    host.InitProductInfo();
    host.InitHostKind();
    zeltest::LoweredFileCapabilities noOverride;
    MessageBoxCatcher catcher;
    auto* window = new zelHostPopup(nullptr, "Zelkor settings test", wxPoint(0, 0), wxDefaultSize, &host,
                                    wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER, 1, "");
    const auto send = [&](wxEvent& event) { window->GetEventHandler()->ProcessEvent(event); };
    const auto activate = [&](bool active) {
        wxActivateEvent event(wxEVT_ACTIVATE, active, window->GetId());
        send(event);
        wxTheApp->ProcessPendingEvents();
    };
    wxTheApp->ProcessPendingEvents();
    const std::vector<std::string> told = {
        "Config.toml cannot be read: " + configPath +
        " (Permission denied). It was left as it is: the settings shown are the default values, and nothing is "
        "saved. Make the file readable for your user account, or click \"Reset Settings to Default\" to replace it "
        "with the default values."};
    EXPECT_EQ(catcher.messages, told);
    EXPECT_EQ(window->OkButton()->GetLabel().utf8_string(), "OK (Failed to load Config.toml)");
    EXPECT_FALSE(window->DebugLogsCheckBox()->IsEnabled());
    EXPECT_FALSE(window->DebugLogsCheckBox()->GetValue());

    // Leaving, coming back and closing neither repeat the message nor write the defaults over the file.
    for (int i = 0; i < 2; ++i) {
        activate(false);
        activate(true);
    }
    window->OnClosing(true, true);
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(catcher.messages, told);
    struct stat info {};
    ASSERT_EQ(::stat(configPath.c_str(), &info), 0);  // not readable from this thread: the same file, untouched
    EXPECT_EQ(info.st_uid, unreadable.owner);
    EXPECT_EQ(info.st_mode & 07777, unreadable.mode);
    EXPECT_EQ(info.st_size, static_cast<off_t>(settings.size()));
    EXPECT_FALSE(std::filesystem::exists(configPath + ".bad"));

    // The user asks for the defaults: the file is replaced and the page edits it again.
    wxCommandEvent reset(wxEVT_BUTTON, kIdResetSettings);
    send(reset);
    EXPECT_EQ(readFile(configPath), userConfigFileText(ZelUserConfig{}));
    EXPECT_TRUE(window->DebugLogsCheckBox()->IsEnabled());
    EXPECT_EQ(window->OkButton()->GetLabel().utf8_string(), "OK");
    window->Destroy();
    wxTheApp->ProcessIdle();
}

}  // namespace
}  // namespace desktoptest
