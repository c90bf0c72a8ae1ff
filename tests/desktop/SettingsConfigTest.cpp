// The settings window and Config.toml, driven in this process under a private X server: a choice
// or check box is written at once, the OK label compares with the host's start-up configuration,
// a file being edited by hand that does not parse is left as it is, one that does not parse when
// the window opens is kept as Config.toml.bad, a reset writes defaults, and a change that cannot be
// saved is undone and reported.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/init.h>

#include "DesktopTestSupport.h"
#include "HostSettingsPopup.h"
#include "InProcessGuiEnvironment.h"
#include "MessageBoxCatcher.h"
#include "capabilities/LoweredFileCapabilities.h"
#include "foundation/ConfigFile.h"
#include "wxUI/qsTabs.h"
#include "zelHostPopup.h"

namespace desktoptest {
namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new InProcessGuiEnvironment);

const char* const kRestart = "OK (Please Restart Adobe Programs!)";

class SettingsConfig : public ::testing::Test {
protected:
    void SetUp() override {
        home = freshDataHome(std::string("config-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        configPath = home + "/Corvantis/Zelkor/Config.toml";
        host.InitProductInfo();
        host.InitHostKind();
    }
    void TearDown() override {
        if (window) window->Destroy();
        wxTheApp->ProcessIdle();
    }
    void open(const std::string& startupConfig) {
        window = new zelHostPopup(nullptr, "Zelkor settings test", wxPoint(0, 0), wxDefaultSize, &host,
                                  wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER, 1, startupConfig);
    }
    void send(wxEvent& event) { window->GetEventHandler()->ProcessEvent(event); }
    void tick(wxCheckBox* box, bool value) {
        box->SetValue(value);
        wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
        event.SetInt(value);
        send(event);
    }
    void activate(bool active) {
        wxActivateEvent event(wxEVT_ACTIVATE, active, window->GetId());
        send(event);
    }
    std::string label() const { return window->OkButton()->GetLabel().utf8_string(); }
    ZelUserConfig fileConfig() {
        ConfigLoadStatus status = ConfigLoaded;
        ZelUserConfig config = loadZelUserConfig(ConfigWriteBackNever, &status);
        EXPECT_EQ(status, ConfigLoaded);
        return config;
    }

    zelHostWX host;
    zelHostPopup* window = nullptr;
    std::string home;
    std::string configPath;
};

TEST_F(SettingsConfig, CheckBoxWritesAtOnceAndTheOkLabelFollowsTheStartupConfig) {
    const std::string text = userConfigFileText(ZelUserConfig{});
    writeFile(configPath, text);
    open(text);
    EXPECT_EQ(label(), "OK");

    tick(window->DebugLogsCheckBox(), true);
    EXPECT_TRUE(fileConfig().debugLogs);
    EXPECT_EQ(label(), kRestart);
    tick(window->DebugLogsCheckBox(), false);
    EXPECT_FALSE(fileConfig().debugLogs);
    EXPECT_EQ(label(), "OK");

    // A key the page does not show, edited by hand, counts once the window is active again.
    ZelUserConfig edited;
    edited.maxFrameCacheSize = 20;
    writeFile(configPath, userConfigFileText(edited));
    activate(true);
    EXPECT_EQ(label(), kRestart);
    tick(window->DebugLogsCheckBox(), true);
    EXPECT_EQ(fileConfig().maxFrameCacheSize, 20u) << "the hidden key survives the write of the page";
}

TEST_F(SettingsConfig, AFileThatDoesNotParseOnActivationIsLeftAsItIs) {
    ZelUserConfig config;
    config.debugLogs = true;
    config.maxFrameCacheSize = 20;
    writeFile(configPath, userConfigFileText(config));
    open("");
    ASSERT_TRUE(window->DebugLogsCheckBox()->GetValue());

    // The user is half-way through an edit in their text editor, then comes back to the window.
    const std::string halfSaved = "debugLogs = tru\nmaxFrameCacheSize = [\n";
    writeFile(configPath, halfSaved);
    activate(true);
    EXPECT_EQ(readFile(configPath), halfSaved);
    EXPECT_TRUE(window->DebugLogsCheckBox()->GetValue()) << "the window keeps its values";
    activate(false);
    EXPECT_EQ(readFile(configPath), halfSaved) << "leaving the window does not rewrite it either";

    // A finished edit is read back.
    ZelUserConfig fixed;
    fixed.maxFrameCacheSize = 30;
    writeFile(configPath, userConfigFileText(fixed));
    activate(true);
    EXPECT_FALSE(window->DebugLogsCheckBox()->GetValue());
    activate(false);
    EXPECT_EQ(fileConfig().maxFrameCacheSize, 30u);
}

TEST_F(SettingsConfig, AFileThatDoesNotParseWhenTheWindowOpensIsKeptBesideTheDefaults) {
    writeFile(configPath, "my own settings, typed in by hand\n");
    open("");
    EXPECT_EQ(readFile(configPath + ".bad"), "my own settings, typed in by hand\n");
    EXPECT_EQ(fileConfig(), ZelUserConfig{});
}

// A folder that this thread cannot write into while the object lives, also when the tests run as
// root.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::string folder) : folder_(std::move(folder)) { ::chmod(folder_.c_str(), 0555); }
    ~ReadOnlyFolder() { ::chmod(folder_.c_str(), 0755); }
    bool writable() const {
        const std::string probe = folder_ + "/probe";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        ::close(fd);
        ::unlink(probe.c_str());
        return true;
    }

private:
    zeltest::LoweredFileCapabilities lowered_;  // first in, last out: the modes bind while the folder is read-only
    std::string folder_;
};

TEST_F(SettingsConfig, AChangeThatCannotBeSavedIsUndoneAndReported) {
    ZelUserConfig started;
    started.debugLogs = true;
    const std::string text = userConfigFileText(started);
    writeFile(configPath, text);
    open(text);
    auto* field = dynamic_cast<wxTextCtrl*>(window->FindWindow(kIdExtensionsField));
    ASSERT_NE(field, nullptr);
    auto readOnly = std::make_unique<ReadOnlyFolder>(home + "/Corvantis/Zelkor");
    ASSERT_FALSE(readOnly->writable());
    auto catcher = std::make_unique<MessageBoxCatcher>();
    const std::string failure = "Failed to save the settings: " + configPath + " could not be written.";

    // A check box: undone at once, no restart invitation, and the user is told.
    tick(window->DebugLogsCheckBox(), false);
    EXPECT_TRUE(window->DebugLogsCheckBox()->GetValue());
    EXPECT_EQ(label(), "OK");
    EXPECT_EQ(catcher->messages, std::vector<std::string>{failure});

    // The extension list, written when the window is left: undone, and told after the handler.
    field->SetValue("mkv");
    EXPECT_EQ(label(), kRestart);
    activate(false);
    EXPECT_EQ(field->GetValue().utf8_string(), "");
    EXPECT_EQ(label(), "OK");
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(catcher->messages.size(), 2u);
    // Leaving again with nothing changed loses nothing and says nothing.
    activate(false);
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(catcher->messages.size(), 2u);

    // OK with an unsaved extension list, and a reset to the defaults.
    field->SetValue("webm");
    window->OnClosing(true, true);
    EXPECT_EQ(catcher->messages.size(), 3u);
    wxCommandEvent reset(wxEVT_BUTTON, kIdResetSettings);
    send(reset);
    EXPECT_TRUE(window->DebugLogsCheckBox()->GetValue());
    ASSERT_EQ(catcher->messages.size(), 4u);
    EXPECT_EQ(catcher->messages.back(), failure);
    EXPECT_EQ(readFile(configPath), text);

    // Without Config.toml the defaults stand: the window says once that the file cannot be
    // opened, and leaving it (which a message box does too) or a reset adds nothing, however often.
    window->Destroy();
    window = nullptr;
    wxTheApp->ProcessIdle();
    readOnly.reset();
    std::filesystem::remove(configPath);
    readOnly = std::make_unique<ReadOnlyFolder>(home + "/Corvantis/Zelkor");
    catcher = std::make_unique<MessageBoxCatcher>();
    open("");
    for (int i = 0; i < 3; ++i) {
        activate(false);
        wxTheApp->ProcessPendingEvents();
    }
    send(reset);
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(catcher->messages, std::vector<std::string>{"Failed to open Config.toml."});
    EXPECT_EQ(label(), "OK (Failed to load Config.toml)");
}

TEST_F(SettingsConfig, ExtensionsAreNormalisedAndResetWritesTheDefaults) {
    ZelUserConfig started;
    started.debugLogs = true;
    writeFile(configPath, userConfigFileText(started));
    open(userConfigFileText(started));
    EXPECT_EQ(label(), "OK");

    auto* field = dynamic_cast<wxTextCtrl*>(window->FindWindow(kIdExtensionsField));
    ASSERT_NE(field, nullptr);
    field->SetValue(" .MKV , webm ");
    EXPECT_EQ(window->ConfigFromControls().overrideExtensions, (std::vector<std::string>{"mkv", "webm"}));
    EXPECT_EQ(label(), kRestart) << "typing changes the label at once";
    EXPECT_TRUE(fileConfig().overrideExtensions.empty()) << "typing alone writes nothing";
    activate(false);
    EXPECT_EQ(fileConfig().overrideExtensions, (std::vector<std::string>{"mkv", "webm"}));
    activate(true);
    EXPECT_EQ(field->GetValue().utf8_string(), "mkv, webm");

    wxCommandEvent reset(wxEVT_BUTTON, kIdResetSettings);
    send(reset);
    EXPECT_EQ(fileConfig(), ZelUserConfig{});
    EXPECT_FALSE(window->DebugLogsCheckBox()->GetValue());
    EXPECT_EQ(field->GetValue().utf8_string(), "");
    EXPECT_EQ(label(), kRestart);
}

// The tab strip: hidden tab 0 takes no room, tabs are padded by three quarters of the text
// height, a press on the selected tab does nothing, a press on another selects it and switches
// the page through the queued selection event.
TEST_F(SettingsConfig, TabStripMeasuresTheVisibleTabsAndSwitchesOnPress) {
    writeFile(configPath, userConfigFileText(ZelUserConfig{}));
    open("");
    qsTabs* strip = window->TabStrip();
    wxClientDC dc(strip);
    dc.SetFont(strip->GetFont());
    const int th = dc.GetTextExtent("   ").GetHeight();
    const float padding = static_cast<float>(th) * 0.75f;
    std::vector<int> widths;
    for (const char* label : {"Settings", "User Guide", "About Zelkor"})
        widths.push_back(static_cast<int>(std::lround(2.0f * padding + dc.GetTextExtent(label).GetWidth())));
    float textX = 8.0f + std::lround(padding);
    for (int w : widths) textX += static_cast<float>(w + 8);
    const int height = static_cast<int>(std::lround(2.0f * padding + th));
    EXPECT_EQ(strip->GetMinSize(), wxSize(static_cast<int>(textX - padding), 8 + height));

    const auto press = [&](int x) {
        for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
            wxMouseEvent event(type);
            event.SetPosition(wxPoint(x, 8 + height / 2));
            event.SetEventObject(strip);
            strip->GetEventHandler()->ProcessEvent(event);
        }
        wxTheApp->ProcessPendingEvents();
    };
    ASSERT_EQ(strip->Selected(), 1);
    press(8 + 2);  // the first visible tab is "Settings", the selected one
    EXPECT_EQ(strip->Selected(), 1);
    EXPECT_EQ(window->SelectedPage(), 1);
    press(8 + widths[0] + 8 + 2);  // "User Guide"
    EXPECT_EQ(strip->Selected(), 2);
    EXPECT_EQ(window->SelectedPage(), 2);
    EXPECT_FALSE(window->Page1()->IsShown());
    press(8 + widths[0] + 8 + widths[1] + 8 + widths[2] + 4);  // the gap after the last tab
    EXPECT_EQ(window->SelectedPage(), 2);
}

}  // namespace
}  // namespace desktoptest
