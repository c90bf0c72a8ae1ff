// The settings window and Config.toml, driven in this process under a private X server: a choice
// or check box is written at once, the OK label compares with the host's start-up configuration,
// a file being edited by hand that does not parse is left as it is, and a reset writes defaults.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include "DesktopTestSupport.h"
#include "HostSettingsPopup.h"
#include "foundation/ConfigFile.h"
#include "zelHostPopup.h"

namespace desktoptest {
namespace {

// One X server and one GUI library for the whole program.
class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        server = std::make_unique<XvfbServer>();
        ASSERT_TRUE(server->ok());
        ::setenv("DISPLAY", server->display().c_str(), 1);
        wxApp::SetInitializerFunction(createPopupApp);
        int argc = 0;
        ASSERT_TRUE(wxEntryStart(argc, static_cast<wxChar**>(nullptr)));
        ASSERT_TRUE(wxTheApp->CallOnInit());
    }
    void TearDown() override {
        shutdownWxApp();
        server.reset();
    }
    std::unique_ptr<XvfbServer> server;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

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

}  // namespace
}  // namespace desktoptest
