// The tools inside real windows under Xvfb: the GPU status view's scrolling, and the settings
// window with its GPU status rows, its about page and an update check that is still downloading
// when the window goes.
#include <clocale>
#include <chrono>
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
#include "GpuStatusView.h"
#include "ToolsTestSupport.h"
#include "Utils/TextConversions.h"
#include "Utils/UserDataFolders.h"
#include "foundation/ConfigFile.h"
#include "platform/ProcessInfo.h"
#include "zelHostPopup.h"

namespace fs = std::filesystem;

namespace {

// Runs the GUI library's pending work for a while.
void pump(int milliseconds = 50) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    do {
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        while (loop && loop->Pending()) loop->Dispatch();
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();  // deletes the windows that were destroyed
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
}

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
    pump();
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
    pump();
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
    pump(200);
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

    // The download is under way; the window goes without waiting for it.
    const fs::path zip = fs::path(wstringToUtf8(host.updateFolder)) / "Changelog_Zelkor.zip";
    for (int i = 0; i < 100 && !fs::exists(zip); ++i) pump(20);
    EXPECT_TRUE(fs::exists(zip));
    const auto start = std::chrono::steady_clock::now();
    window->Destroy();
    pump(50);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(fs::exists(zip));  // the thread has ended and removed it
}
