// The tools inside real windows under Xvfb: the GPU status view's scrolling, and the settings
// window with its GPU status rows, its about page and an update check that is still downloading
// when the window goes.
#include <dlfcn.h>

#include <clocale>
#include <chrono>
#include <optional>
#include <ostream>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/scrolbar.h>
#include <wx/stattext.h>

#include "AboutPanel.h"
#include "DesktopTestSupport.h"
#include "GpuStatusView.h"
#include "GuiPump.h"
#include "MessageBoxCatcher.h"
#include "ToolsTestSupport.h"
#include "Utils/TextConversions.h"
#include "Utils/UserDataFolders.h"
#include "Utils/cvLogging.h"
#include "foundation/ConfigFile.h"
#include "platform/ProcessInfo.h"
#include "platform/UrlDownload.h"
#include "wxUI/cvZipLogs.h"
#include "zelHostPopup.h"

namespace fs = std::filesystem;

namespace {

class ToolsWindow : public ::testing::Test {
protected:
    wxEventLoop loop_;
    wxEventLoopActivator activator_{&loop_};
};

wxArrayString numberedLines(int count) {
    wxArrayString lines;
    for (int i = 0; i < count; ++i) lines.Add(wxString::Format("line %d", i));
    return lines;
}

void wheel(ZelGpuStatusView* view, int rotation) {
    wxMouseEvent event(wxEVT_MOUSEWHEEL);
    event.m_wheelRotation = rotation;
    event.m_wheelDelta = 120;
    event.SetEventObject(view);
    view->GetEventHandler()->ProcessEvent(event);
}

}  // namespace

TEST_F(ToolsWindow, StatusViewScrollsOnlyWhileTheTextIsTallerThanTheView) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "status view", wxDefaultPosition, wxSize(500, 300));
    auto* panel = new wxPanel(frame);
    auto* view = new ZelGpuStatusView(panel, wxSize(300, 60));
    frame->Show();
    pumpGuiEvents();
    view->SetLines(wxArrayString(1, "No videos loaded."));
    EXPECT_FALSE(view->ScrollBar()->IsShown());
    EXPECT_EQ(view->Offset(), 0);

    view->SetLines(numberedLines(12));
    const int height = view->GetClientSize().GetHeight();
    const int line = view->Text()->GetCharHeight();
    ASSERT_GT(view->ContentHeight(), height);
    ASSERT_TRUE(view->ScrollBar()->IsShown());
    const wxRect bar = view->ScrollBar()->GetRect();
    EXPECT_GE(bar.width, 12);
    EXPECT_EQ(bar.x + bar.width, view->GetClientSize().GetWidth());
    EXPECT_EQ(bar.height, height);

    wheel(view, -120);  // one notch towards the user: one line down
    EXPECT_EQ(view->Offset(), line);
    EXPECT_EQ(view->Text()->GetPosition().y, -line);
    wheel(view, -60);   // half a notch: nothing
    EXPECT_EQ(view->Offset(), line);
    for (int i = 0; i < 40; ++i) wheel(view, -120);
    EXPECT_EQ(view->Offset(), view->ContentHeight() - height);  // never below the last full page
    for (int i = 0; i < 40; ++i) wheel(view, 120);
    EXPECT_EQ(view->Offset(), 0);

    wxScrollEvent scroll(wxEVT_SCROLL_THUMBTRACK, view->ScrollBar()->GetId(), 7, wxVERTICAL);
    scroll.SetEventObject(view->ScrollBar());
    view->ScrollBar()->GetEventHandler()->ProcessEvent(scroll);
    EXPECT_EQ(view->Offset(), 7);
    EXPECT_EQ(view->Text()->GetPosition().y, -7);

    view->SetLines(numberedLines(2));  // fits again: the bar goes, the text returns to the top
    EXPECT_FALSE(view->ScrollBar()->IsShown());
    EXPECT_EQ(view->Offset(), 0);
    EXPECT_EQ(view->Text()->GetLabel(), "line 0\nline 1");
    frame->Destroy();
    pumpGuiEvents();
}

// The text GTK shows in a static text, read from the toolkit's own label.
static std::string shownText(wxStaticText* text) {
    using GetText = const char* (*)(void*);
    const auto get = reinterpret_cast<GetText>(dlsym(RTLD_DEFAULT, "gtk_label_get_text"));
    const char* shown = get ? get(text->GetHandle()) : nullptr;
    return shown ? shown : "(no label)";
}

TEST_F(ToolsWindow, StatusLinesShowHostAndFileNamesWithTheirAmpersands) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "status names", wxDefaultPosition, wxSize(700, 200));
    auto* view = new ZelGpuStatusView(new wxPanel(frame), wxSize(680, 60));
    frame->Show();
    pumpGuiEvents();
    wxArrayString lines;
    lines.Add(wxString::FromUTF8("Tom & Jerry Host \xE2\x80\x94 Tom & Jerry.mov \xE2\x80\x94 Software"));
    lines.Add(wxString::FromUTF8("Premiere Pro \xE2\x80\x94 R&&D.mkv \xE2\x80\x94 Pending"));
    view->SetLines(lines);
    const std::string expected = "Tom & Jerry Host \xE2\x80\x94 Tom & Jerry.mov \xE2\x80\x94 Software\n"
                                 "Premiere Pro \xE2\x80\x94 R&&D.mkv \xE2\x80\x94 Pending";
    EXPECT_EQ(shownText(view->Text()), expected);
    EXPECT_EQ(view->Text()->GetLabelText().utf8_string(), expected);
    // The same lines again change nothing.
    const int height = view->ContentHeight();
    view->SetLines(lines);
    EXPECT_EQ(shownText(view->Text()), expected);
    EXPECT_EQ(view->ContentHeight(), height);
    frame->Destroy();
    pumpGuiEvents();
}

TEST_F(ToolsWindow, SettingsWindowShowsStatusRowsAboutPageAndClosesDuringADownload) {
    // A valid Config.toml, so that the window has nothing to report at start.
    saveZelUserConfig(getConfigFilePath(), ZelUserConfig{});
    const fs::path status = getAppDataFolder("Status");
    const std::uint64_t self = platformCurrentProcessId();
    toolstest::writeFile(status / "gpu-decode-a.json",
                         "{\"process_id\":" + std::to_string(self) +
                             ",\"host_name\":\"Premiere Pro\",\"file_id\":1,\"file_path\":\"D:\\\\clips\\\\a.mkv\","
                             "\"selected_backend\":\"d3d11va\",\"state\":\"gpu_active\"}");

    // The changelog archive trickles from a local server, so the check is still downloading.
    const fs::path served = toolstest::freshFolder("gui-served");
    toolstest::LocalServer server(served);
    ASSERT_NE(server.port(), 0);

    zelHostWX host;
    host.hostKind = HostKindPremierePro;
    host.InitProductInfo();
    host.InitHostKind();
    host.changelogArchiveLink = server.url("slow/Changelog_Zelkor.zip");
    const std::string localeBefore = std::setlocale(LC_ALL, nullptr);

    auto* window = new zelHostPopup(nullptr, "settings", wxPoint(0, 0), wxDefaultSize, &host,
                                    wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER, 1, "");
    window->Show();
    pumpGuiEvents(200);
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), localeBefore);

    // One row of this process's open file; "GPU disabled" hides the view and stops its refreshes.
    ZelGpuStatusView* view = nullptr;
    wxStaticText* label = dynamic_cast<wxStaticText*>(window->FindWindow(kIdGpuStatusLabel));
    ASSERT_NE(label, nullptr);
    for (wxWindow* sibling : label->GetParent()->GetChildren())
        if (auto* candidate = dynamic_cast<ZelGpuStatusView*>(sibling)) view = candidate;
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->Text()->GetLabel().utf8_string(), "Premiere Pro \xE2\x80\x94 a.mkv \xE2\x80\x94 GPU active (D3D11VA)");
    window->GpuDecodeChoice()->SetSelection(2);
    window->UpdateGpuStatusVisibility();
    EXPECT_FALSE(view->IsShown());
    EXPECT_FALSE(label->IsShown());
    fs::remove(status / "gpu-decode-a.json");
    window->RefreshGpuStatus();
    EXPECT_NE(view->Text()->GetLabel(), "No videos loaded.");
    window->GpuDecodeChoice()->SetSelection(0);
    window->UpdateGpuStatusVisibility();
    window->RefreshGpuStatus();
    EXPECT_TRUE(view->IsShown());
    EXPECT_EQ(view->Text()->GetLabel(), "No videos loaded.");

    // The about page: version, credits and links from the host identity.
    auto* about = dynamic_cast<bexHostDialog*>(window->AboutPage());
    ASSERT_NE(about, nullptr);
    const std::string version = about->VersionLabel()->GetLabel().utf8_string();
    EXPECT_EQ(version, aboutVersionText(wstringToUtf8(host.versionText), host.buildNumber));
    EXPECT_NE(version.find("(Build 153)"), std::string::npos);
    const std::string text = about->Text()->GetValue().utf8_string();
    EXPECT_NE(text.find("Using :\nwxWidgets : "), std::string::npos) << text;
    EXPECT_NE(text.find("FFmpeg : "), std::string::npos) << text;
    EXPECT_TRUE(about->Text()->IsEditable() == false);

    // The download is under way (the limit only ends a hang); the window goes without waiting for
    // it to end.
    const fs::path zip = fs::path(wstringToUtf8(host.updateFolder)) / "Changelog_Zelkor.zip";
    EXPECT_TRUE(pumpGuiEventsUntil([&] { return fs::exists(zip); }));
    const auto start = std::chrono::steady_clock::now();
    window->Destroy();
    pumpGuiEvents(50);
    // The server's body would take hours: the window cancelled the download, which its next byte
    // or progress call (at least once a second) sees, rather than the transfer's own time limit
    // ending it. Half of that limit tells the two apart on any machine, however loaded.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(UrlDownloadLimits{}.totalTimeoutSeconds) / 2);
    EXPECT_FALSE(fs::exists(zip));  // the thread has ended and removed it
}

TEST_F(ToolsWindow, OpenLogsFolderWithDebugLogsPacksTheTelemetrySnapshotAndShowsTheZip) {
    ZelUserConfig config;
    config.debugLogs = true;
    saveZelUserConfig(getConfigFilePath(), config);
    const fs::path telemetry = getAppDataFolder("Telemetry");
    toolstest::writeFile(telemetry / "Premiere Pro Frame Telemetry.ndjson", "{\"a\":1}\n{\"b\":2}\n{\"unfinished\"");
    // The desktop's opener is a recording stand-in.
    const std::string path = desktoptest::pathWithFakeOpener();
    ::setenv("PATH", path.c_str(), 1);
    const fs::path opened = toolstest::dataHome() / "opened.txt";
    fs::remove(opened);

    zelHostWX host;
    host.InitProductInfo();
    host.InitHostKind();
    host.changelogArchiveLink = "http://127.0.0.1:1/none.zip";  // nothing to fetch
    auto* window = new zelHostPopup(nullptr, "settings", wxPoint(0, 0), wxDefaultSize, &host,
                                    wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER, 1, "");
    pumpGuiEvents(50);
    wxCommandEvent click(wxEVT_BUTTON, kIdOpenLogsFolder);
    window->OnOpenLogsFolder(click);

    const fs::path exportFolder = toolstest::userDataFolder() / "Final_Zip_To_Send";
    std::string zip;
    for (const auto& entry : fs::directory_iterator(exportFolder))
        if (entry.path().extension() == ".zip") zip = entry.path().string();
    ASSERT_FALSE(zip.empty());
    EXPECT_EQ(toolstest::runCommand("unzip -p '" + zip + "' 'Logs/Frame Telemetry/Premiere Pro Frame Telemetry.ndjson'"),
              "{\"a\":1}\n{\"b\":2}\n");
    EXPECT_FALSE(fs::exists(getAppDataFolder("Logs") / "Frame Telemetry"));  // the staging folder is gone
    EXPECT_TRUE(pumpGuiEventsUntil([&] { return fs::exists(opened); }));
    EXPECT_EQ(toolstest::readFile(opened), exportFolder.string() + "\n");
    window->Destroy();
    pumpGuiEvents(50);
}

namespace {

using desktoptest::MessageBoxCatcher;

// A settings window with a valid Config.toml (no message at start) and no update to fetch.
zelHostPopup* openSettingsWindow(zelHostWX& host, int tab) {
    saveZelUserConfig(getConfigFilePath(), ZelUserConfig{});
    host.InitProductInfo();
    host.InitHostKind();
    host.changelogArchiveLink = "http://127.0.0.1:1/none.zip";
    auto* window = new zelHostPopup(nullptr, "settings", wxPoint(0, 0), wxDefaultSize, &host,
                                    wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER, tab, "");
    window->Move(32, 32);
    window->Show();
    pumpGuiEvents(100);
    return window;
}

// One screen pixel, read with ImageMagick's import from the test's X server.
struct Pixel {
    int r = -1, g = -1, b = -1;
    bool operator==(const Pixel&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Pixel& p) { return out << p.r << "," << p.g << "," << p.b; }

Pixel screenPixel(wxPoint at) {
    const std::string rgb = toolstest::runCommand("import -window root -crop 1x1+" + std::to_string(at.x) + "+" +
                                                  std::to_string(at.y) + " -depth 8 rgb:- 2>/dev/null");
    if (rgb.size() != 3) return {};
    return {static_cast<unsigned char>(rgb[0]), static_cast<unsigned char>(rgb[1]), static_cast<unsigned char>(rgb[2])};
}

Pixel themePixel(const zelHostWX& host, int entry) {
    return {host.themeColours[entry].red, host.themeColours[entry].green, host.themeColours[entry].blue};
}

}  // namespace

namespace {

std::vector<fs::path> zipsIn(const fs::path& folder) {
    std::vector<fs::path> zips;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".zip") zips.push_back(entry.path());
    return zips;
}

// A log of many numbered lines: large, and slow enough to deflate that the zip takes a while.
std::string largeLog(std::size_t bytes) {
    std::string text;
    text.reserve(bytes + 100);
    for (std::uint64_t i = 0; text.size() < bytes; ++i)
        text += "2026-01-01 10:00:00.000 DEBUG [" + std::to_string(i * 2654435761u % 100000) + "] frame " +
                std::to_string(i) + " read\n";
    return text;
}

}  // namespace

// The zip is written while the window answers: a click queued before the export is handled while
// it runs (the export is held at its first entry until then), the window shows that it is busy and
// its button cannot start a second export; the zip is the whole export. Closing the window during a
// second export ends it, and no zip and no message are left.
TEST_F(ToolsWindow, OpenLogsFolderAnswersWhileTheZipIsWrittenAndClosingEndsIt) {
    zelHostWX host;
    zelHostPopup* window = openSettingsWindow(host, 1);
    ZelUserConfig config;
    config.debugLogs = true;  // no note before the export
    saveZelUserConfig(getConfigFilePath(), config);
    const std::string path = desktoptest::pathWithFakeOpener();
    ::setenv("PATH", path.c_str(), 1);
    const fs::path opened = toolstest::dataHome() / "opened.txt";
    fs::remove(opened);
    const std::string log = largeLog(24 << 20);
    toolstest::writeFile(getAppDataFolder("Logs") / "Large.log", log);
    const fs::path exportFolder = toolstest::userDataFolder() / "Final_Zip_To_Send";
    wxWindow* button = window->FindWindow(kIdOpenLogsFolder);
    ASSERT_NE(button, nullptr);

    MessageBoxCatcher catcher;
    struct During {
        bool ran = false, busy = false, buttonEnabled = true;
        std::size_t messages = 0;
    } during;
    traceLogMutex().lock();
    wxCommandEvent clear(wxEVT_BUTTON, kIdClearThumbnailCache);
    clear.SetEventObject(window->FindWindow(kIdClearThumbnailCache));
    window->GetEventHandler()->AddPendingEvent(clear);
    window->CallAfter([&] {
        during.ran = true;
        during.busy = wxIsBusy();
        during.buttonEnabled = button->IsEnabled();
        during.messages = catcher.messages.size();  // the cache button's answer
        traceLogMutex().unlock();
    });
    wxCommandEvent click(wxEVT_BUTTON, kIdOpenLogsFolder);
    window->OnOpenLogsFolder(click);
    EXPECT_TRUE(during.ran);
    EXPECT_TRUE(during.busy);
    EXPECT_FALSE(during.buttonEnabled);
    EXPECT_EQ(during.messages, 1u);
    EXPECT_TRUE(button->IsEnabled());
    EXPECT_FALSE(wxIsBusy());
    const std::vector<fs::path> zips = zipsIn(exportFolder);
    ASSERT_EQ(zips.size(), 1u);
    int status = -1;
    toolstest::runCommand("unzip -tq '" + zips[0].string() + "' >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(toolstest::runCommand("unzip -p '" + zips[0].string() + "' Logs/Large.log") == log);
    EXPECT_TRUE(pumpGuiEventsUntil([&] { return fs::exists(opened); }));
    EXPECT_EQ(toolstest::readFile(opened), exportFolder.string() + "\n");
    EXPECT_EQ(catcher.messages.size(), 1u);

    // Closed while the second export is held: it ends without a zip, a message or a folder shown.
    fs::remove(opened);
    traceLogMutex().lock();
    window->CallAfter([&] {
        window->Close();
        traceLogMutex().unlock();
    });
    window->OnOpenLogsFolder(click);
    EXPECT_TRUE(zipsIn(exportFolder).empty());
    EXPECT_EQ(catcher.messages.size(), 1u);
    pumpGuiEvents(300);
    EXPECT_FALSE(fs::exists(opened));
    window->Destroy();
    pumpGuiEvents(50);
}

// A zip that cannot be written (the file fails after a few kilobytes, as on a full disk): one
// message with the zip's path and the cause, no file left, and the window goes on: the next export
// with room makes the zip.
TEST_F(ToolsWindow, AZipThatCannotBeWrittenIsToldOnceWithItsPathAndTheWindowGoesOn) {
    zelHostWX host;
    zelHostPopup* window = openSettingsWindow(host, 1);
    ZelUserConfig config;
    config.debugLogs = true;
    saveZelUserConfig(getConfigFilePath(), config);
    const std::string path = desktoptest::pathWithFakeOpener();
    ::setenv("PATH", path.c_str(), 1);
    toolstest::writeFile(getAppDataFolder("Logs") / "Large.log", largeLog(1 << 20));
    const fs::path exportFolder = toolstest::userDataFolder() / "Final_Zip_To_Send";

    MessageBoxCatcher catcher;
    wxCommandEvent click(wxEVT_BUTTON, kIdOpenLogsFolder);
    setLogExportWriteLimitForTesting(5000);
    window->OnOpenLogsFolder(click);
    setLogExportWriteLimitForTesting(0);
    ASSERT_EQ(catcher.messages.size(), 1u);
    const std::string prefix = "Failed to export the logs: " + exportFolder.string() + "/Zelkor_logs_TO_SEND_";
    EXPECT_EQ(catcher.messages[0].rfind(prefix, 0), 0u) << catcher.messages[0];
    EXPECT_NE(catcher.messages[0].find(".zip could not be written (No space left on device)."), std::string::npos)
        << catcher.messages[0];
    EXPECT_TRUE(zipsIn(exportFolder).empty());

    window->OnOpenLogsFolder(click);
    EXPECT_EQ(catcher.messages.size(), 1u);
    EXPECT_EQ(zipsIn(exportFolder).size(), 1u);
    window->Destroy();
    pumpGuiEvents(50);
}

TEST_F(ToolsWindow, ATabWithoutAPageKeepsTheWindowSize) {
    wxSize sizes[2];
    const int tabs[2] = {1, 7};
    for (int i = 0; i < 2; ++i) {
        zelHostWX host;
        zelHostPopup* window = openSettingsWindow(host, tabs[i]);
        sizes[i] = window->GetSize();
        if (tabs[i] == 7) {
            EXPECT_FALSE(window->Page0()->IsShown());
            EXPECT_FALSE(window->Page1()->IsShown());
            EXPECT_FALSE(window->AboutPage()->IsShown());
        }
        window->Destroy();
        pumpGuiEvents(50);
    }
    EXPECT_EQ(sizes[1], sizes[0]) << sizes[1].x << "x" << sizes[1].y << " against " << sizes[0].x << "x" << sizes[0].y;
}

TEST_F(ToolsWindow, AFailedLogExportWithoutAUserDataFolderSaysWhatFailed) {
    zelHostWX host;
    zelHostPopup* window = openSettingsWindow(host, 1);
    // A user data root below a plain file cannot be made.
    const fs::path blocker = toolstest::freshFolder("no-user-data") / "file";
    toolstest::writeFile(blocker, "x");
    const std::string saved = std::getenv("XDG_DATA_HOME");
    ::setenv("XDG_DATA_HOME", (blocker / "share").c_str(), 1);
    MessageBoxCatcher catcher;
    wxCommandEvent click(wxEVT_BUTTON, kIdOpenLogsFolder);
    window->OnOpenLogsFolder(click);
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);

    ASSERT_FALSE(catcher.messages.empty());
    const std::string& last = catcher.messages.back();
    EXPECT_EQ(last, "Failed to export the logs: the user data folder " + (blocker / "share" / "Corvantis" / "Zelkor").string() +
                        " could not be created.");
    window->Destroy();
    pumpGuiEvents(50);
}

// The host's cache folders are found through the user data folder: without it nothing can be
// cleared, and the message says why rather than that the cache was cleared.
TEST_F(ToolsWindow, AMediaCacheClearWithoutAUserDataFolderSaysWhatFailed) {
    zelHostWX host;
    host.hostKind = HostKindPremierePro;
    zelHostPopup* window = openSettingsWindow(host, 1);
    const fs::path blocker = toolstest::freshFolder("no-media-cache-folder") / "file";
    toolstest::writeFile(blocker, "x");
    const auto variable = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const std::optional<std::string> savedData = variable("XDG_DATA_HOME"), savedHome = variable("HOME");
    struct Case {
        std::optional<std::string> data, home;
        std::string message;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt,
         "Failed to clear the Premiere Pro cache: the user data folder is unknown (neither XDG_DATA_HOME nor HOME "
         "names an absolute folder)."},
        {(blocker / "share").string(), savedHome,
         "Failed to clear the Premiere Pro cache: the user data folder " +
             (blocker / "share" / "Corvantis" / "Zelkor").string() + " could not be created."},
    };
    const auto set = [](const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    };
    for (const Case& c : cases) {
        set("XDG_DATA_HOME", c.data);
        set("HOME", c.home);
        MessageBoxCatcher catcher;
        wxCommandEvent click(wxEVT_BUTTON, kIdClearMediaCache);
        window->OnClearMediaCache(click);
        set("XDG_DATA_HOME", savedData);
        set("HOME", savedHome);
        EXPECT_EQ(catcher.messages, std::vector<std::string>{c.message});
    }
    window->Destroy();
    pumpGuiEvents(50);
}

// The host's registry names only relative cache folders: the button says that nothing was cleared.
TEST_F(ToolsWindow, AMediaCacheClearOfRelativeFoldersOnlySaysNothingWasCleared) {
    zelHostWX host;
    host.hostKind = HostKindPremierePro;
    zelHostPopup* window = openSettingsWindow(host, 1);
    const fs::path reg = toolstest::userDataFolder() / "host-registry.reg";
    toolstest::writeFile(reg, "REGEDIT4\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Adobe\\Common 24.0\\Media Cache]\r\n"
                              "\"FolderPath\"=\"Adobe\\\\Common\"\r\n");
    MessageBoxCatcher catcher;
    wxCommandEvent click(wxEVT_BUTTON, kIdClearMediaCache);
    window->OnClearMediaCache(click);
    fs::remove(reg);
    ASSERT_EQ(catcher.messages.size(), 1u);
    EXPECT_EQ(catcher.messages[0].rfind("Nothing was cleared: no media cache folder named in " + reg.string(), 0), 0u)
        << catcher.messages[0];
    EXPECT_EQ(catcher.messages[0].find("has been cleared"), std::string::npos) << catcher.messages[0];
    window->Destroy();
    pumpGuiEvents(50);
}

TEST_F(ToolsWindow, AButtonThatOpenedAMessageBoxGetsItsNormalColoursBackAfterTheBoxCloses) {
    zelHostWX host;
    host.hostKind = HostKindPremierePro;
    zelHostPopup* window = openSettingsWindow(host, 1);
    auto* button = dynamic_cast<wxButton*>(window->FindWindow(kIdClearMediaCache));
    ASSERT_NE(button, nullptr);
    toolstest::runCommand("xdotool mousemove 5 5");
    pumpGuiEvents(300);
    const wxRect rect = button->GetScreenRect();
    const wxPoint inside(rect.x + 4, rect.y + 4);
    const Pixel normal = themePixel(host, 8);
    ASSERT_EQ(screenPixel(inside), normal) << "the button before the click";

    // A real click (the box it opens is modal and grabs the pointer); another process closes the
    // box with Return once it shows (without a window manager the keyboard follows the pointer),
    // then moves the pointer away from the window.
    std::thread closer([] {
        // The box is this program's visible window other than the settings window.
        toolstest::runCommand(
            "for i in $(seq 200); do "
            "for w in $(xdotool search --onlyvisible --class zelkor_desktop_tools_gui_tests 2>/dev/null); do "
            "[ \"$(xdotool getwindowname $w 2>/dev/null)\" != settings ] && box=$w; done; "
            "[ -n \"$box\" ] && break; sleep 0.05; done; "
            "sleep 0.3; [ -n \"$box\" ] && xdotool mousemove --window \"$box\" 20 20; "
            "sleep 0.3; xdotool key Return sleep 0.3 mousemove 5 5");
    });
    const std::string x = std::to_string(rect.x + rect.width / 2), y = std::to_string(rect.y + rect.height / 2);
    toolstest::runCommand("xdotool mousemove " + x + " " + y + " sleep 0.3 click 1");
    pumpGuiEvents(1500);  // the box runs its own loop inside this until it closes
    closer.join();
    pumpGuiEvents(500);
    EXPECT_EQ(screenPixel(inside), normal) << "the button after the box closed, with the pointer elsewhere";
    window->Destroy();
    pumpGuiEvents(50);
}
