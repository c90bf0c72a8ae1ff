// The settings window and a Config.toml that changes under it, driven in this process under a
// private X server: a tick merges into the file as it stands, a hand edit that does not parse is kept
// as Config.toml.bad before a tick replaces it (and the user is told), two windows lose no typed
// text, and the messages about a file that cannot be opened name it and say why.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "DesktopTestSupport.h"
#include "HostSettingsPopup.h"
#include "InProcessGuiEnvironment.h"
#include "MessageBoxCatcher.h"
#include "capabilities/LoweredFileCapabilities.h"
#include "foundation/ConfigFile.h"
#include "zelHostPopup.h"

namespace desktoptest {
namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new InProcessGuiEnvironment);

class SettingsEdits : public ::testing::Test {
protected:
    void SetUp() override {
        home = freshDataHome(std::string("edits-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        configPath = home + "/Corvantis/Zelkor/Config.toml";
        host.InitProductInfo();
        host.InitHostKind();
    }
    void TearDown() override {
        for (zelHostPopup* window : windows) window->Destroy();
        wxTheApp->ProcessIdle();
    }
    zelHostPopup* open() {
        windows.push_back(new zelHostPopup(nullptr, "Zelkor settings test", wxPoint(0, 0), wxDefaultSize, &host,
                                           wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER, 1, ""));
        wxTheApp->ProcessPendingEvents();
        return windows.back();
    }
    static void send(zelHostPopup* window, wxEvent& event) { window->GetEventHandler()->ProcessEvent(event); }
    static void tick(zelHostPopup* window, int id, bool value) {
        auto* box = dynamic_cast<wxCheckBox*>(window->FindWindow(id));
        ASSERT_NE(box, nullptr);
        box->SetValue(value);
        wxCommandEvent event(wxEVT_CHECKBOX, id);
        event.SetInt(value);
        send(window, event);
    }
    static void activate(zelHostPopup* window, bool active) {
        wxActivateEvent event(wxEVT_ACTIVATE, active, window->GetId());
        send(window, event);
        wxTheApp->ProcessPendingEvents();
    }
    static wxTextCtrl* extensions(zelHostPopup* window) {
        return dynamic_cast<wxTextCtrl*>(window->FindWindow(kIdExtensionsField));
    }
    ZelUserConfig fileConfig() {
        ConfigLoadStatus status = ConfigLoaded;
        ZelUserConfig config = loadZelUserConfig(ConfigWriteBackNever, &status);
        EXPECT_EQ(status, ConfigLoaded);
        return config;
    }

    zelHostWX host;
    std::vector<zelHostPopup*> windows;
    std::string home;
    std::string configPath;
};

TEST_F(SettingsEdits, ATickMergesIntoTheFileAsItStands) {
    writeFile(configPath, userConfigFileText(ZelUserConfig{}));
    zelHostPopup* window = open();
    // Saved in a text editor while the window is open; the window has not been back in front.
    writeFile(configPath, "maxFrameCacheSize = 42\nthumbnailTimecode = \"always_hide\"\n");
    tick(window, kIdReduceWarnings, true);
    const ZelUserConfig after = fileConfig();
    EXPECT_TRUE(after.reduceWarnings);
    EXPECT_EQ(after.maxFrameCacheSize, 42u);
    EXPECT_EQ(after.thumbnailTimecode, ThumbnailTimecodeMode::always_hide);
}

TEST_F(SettingsEdits, AnEditThatDoesNotParseSurvivesATickAsConfigTomlBad) {
    ZelUserConfig started;
    started.maxFrameCacheSize = 20;
    writeFile(configPath, userConfigFileText(started));
    zelHostPopup* window = open();
    const std::string halfDone = "maxFrameCacheSize = 42\nthumbnailTimecode = tru\n";
    writeFile(configPath, halfDone);
    activate(window, true);  // back in the window: the page keeps its values, nothing is said
    MessageBoxCatcher catcher;
    tick(window, kIdReduceWarnings, true);

    EXPECT_EQ(readFile(configPath + ".bad"), halfDone);
    ZelUserConfig expected = started;
    expected.reduceWarnings = true;
    EXPECT_EQ(fileConfig(), expected) << "the page's values, with the values last read for the keys it does not show";
    ASSERT_EQ(catcher.messages.size(), 1u);
    EXPECT_EQ(catcher.messages[0], "Config.toml did not parse, so the settings of this window were written in its place.");
    EXPECT_NE(catcher.details[0].find("What it held is kept as " + configPath + ".bad."), std::string::npos)
        << catcher.details[0];
    EXPECT_NE(catcher.details[0].find("tru"), std::string::npos) << catcher.details[0];
    EXPECT_TRUE(window->FindWindow(kIdReduceWarnings)->IsEnabled());
}

// The user types into one window and clicks straight into the other: the first one's deactivation
// and the second one's activation come in either order. Nothing typed is lost, and the last change
// of each setting wins.
TEST_F(SettingsEdits, TwoWindowsLoseNoTypedText) {
    for (const bool otherReadsFirst : {true, false}) {
        SCOPED_TRACE(otherReadsFirst ? "the other window reads first" : "the typing window saves first");
        writeFile(configPath, userConfigFileText(ZelUserConfig{}));
        zelHostPopup* typing = open();
        zelHostPopup* other = open();
        activate(typing, true);
        extensions(typing)->SetValue("mkv, webm");
        if (otherReadsFirst) activate(other, true);
        activate(typing, false);
        if (!otherReadsFirst) activate(other, true);
        EXPECT_EQ(fileConfig().overrideExtensions, (std::vector<std::string>{"mkv", "webm"}));

        // The other window ticks a box and is left: the typed list stays.
        tick(other, kIdDebugLogs, true);
        activate(other, false);
        ZelUserConfig file = fileConfig();
        EXPECT_EQ(file.overrideExtensions, (std::vector<std::string>{"mkv", "webm"}));
        EXPECT_TRUE(file.debugLogs);
        activate(typing, true);
        EXPECT_EQ(extensions(typing)->GetValue().utf8_string(), "mkv, webm");
        EXPECT_TRUE(typing->DebugLogsCheckBox()->GetValue());

        // The later change of the list wins, in whichever window it is made.
        extensions(other)->SetValue("mov");
        activate(other, false);
        activate(typing, false);
        file = fileConfig();
        EXPECT_EQ(file.overrideExtensions, std::vector<std::string>{"mov"});
        EXPECT_TRUE(file.debugLogs);
        for (zelHostPopup* window : windows) window->Destroy();
        windows.clear();
        wxTheApp->ProcessIdle();
    }
}

// A folder that this thread cannot write into while the object lives, also when the tests run as root.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::string folder) : folder_(std::move(folder)) { ::chmod(folder_.c_str(), 0555); }
    ~ReadOnlyFolder() { ::chmod(folder_.c_str(), 0755); }

private:
    zeltest::LoweredFileCapabilities lowered_;  // first in, last out: the modes bind while the folder is read-only
    std::string folder_;
};

// "Failed to open Config.toml." says which file and why; a folder in the file's place is not said to
// have been reset.
TEST_F(SettingsEdits, TheMessagesNameTheFileAndWhatHappened) {
    struct Case {
        const char* name;
        bool folderInItsPlace;
        std::string details;
    };
    const Case cases[] = {
        {"a read-only user data folder", false, configPath + " could not be written (Permission denied)."},
        {"a folder named Config.toml", true, configPath + " cannot be read (Is a directory)."},
    };
    // A user data folder whose name is too long for the system.
    const std::string tooLong = home + "/" + std::string(300, 'n');
    ::setenv("XDG_DATA_HOME", tooLong.c_str(), 1);
    {
        MessageBoxCatcher catcher;
        open();
        EXPECT_EQ(catcher.messages, std::vector<std::string>{"Failed to open Config.toml."});
        EXPECT_EQ(catcher.details, std::vector<std::string>{"The folder for Config.toml, " + tooLong +
                                                            "/Corvantis/Zelkor, cannot be used (File name too long)."});
    }
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    for (const Case& c : cases) {
        std::filesystem::remove_all(configPath);
        std::filesystem::create_directories(std::filesystem::path(configPath).parent_path());
        if (c.folderInItsPlace) std::filesystem::create_directory(configPath);
        MessageBoxCatcher catcher;
        {
            std::unique_ptr<ReadOnlyFolder> readOnly;
            if (!c.folderInItsPlace) readOnly = std::make_unique<ReadOnlyFolder>(home + "/Corvantis/Zelkor");
            open();
        }
        EXPECT_EQ(catcher.messages, std::vector<std::string>{"Failed to open Config.toml."}) << c.name;
        EXPECT_EQ(catcher.details, std::vector<std::string>{c.details}) << c.name;
        EXPECT_EQ(std::filesystem::is_directory(configPath), c.folderInItsPlace) << c.name;
        for (zelHostPopup* window : windows) window->Destroy();
        windows.clear();
        wxTheApp->ProcessIdle();
    }
}

}  // namespace
}  // namespace desktoptest
