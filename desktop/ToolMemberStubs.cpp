// Stand-ins for the members and functions that the desktop tools define (cache and folder tools,
// GPU status view, about page, update check, desktop log), compiled only while the tools' sources
// are absent, so that the program links.
#include <wx/panel.h>

#include "DesktopLog.h"
#include "wxUI/cvPopup.h"
#include "zelHostPopup.h"

wxDEFINE_EVENT(EVT_UPDATE_CHECK_RESULT, wxCommandEvent);

void InitializeLogger(const DesktopLogHostVersion&) {}

void cvPopup::StartUpdateCheck() {}
void cvPopup::OnUpdateCheckDone(wxCommandEvent&) { updateCheckInProgress_ = false; }
void cvPopup::DownloadThreadClose() {}
wxWindow* cvPopup::BuildAboutPage() {
    aboutPageWindow_ = new wxPanel(mainPanel_, wxID_ANY);
    return aboutPageWindow_;
}

void zelHostPopup::OnGpuStatusTimer(wxTimerEvent&) { RefreshGpuStatus(); }
void zelHostPopup::RefreshGpuStatus() {}
void zelHostPopup::UpdateGpuStatusVisibility() {
    const bool shown = gpuDecodeChoice_ && gpuDecodeChoice_->GetSelection() != 2;
    if (gpuStatusLabel_) gpuStatusLabel_->Show(shown);
    if (gpuStatusWindow_) gpuStatusWindow_->Show(shown);
    if (page1_) page1_->Layout();
    Layout();
}
wxWindow* zelHostPopup::BuildGpuStatusView(wxWindow* page) {
    gpuStatusWindow_ = new wxPanel(page, wxID_ANY, wxDefaultPosition, wxSize(680, 60), wxBORDER_NONE);
    return gpuStatusWindow_;
}
void zelHostPopup::StartGpuStatusTimer() {
    gpuStatusTimer_ = new wxTimer(this, kIdGpuStatusTimer);
    Bind(wxEVT_TIMER, &zelHostPopup::OnGpuStatusTimer, this, kIdGpuStatusTimer);
    gpuStatusTimer_->Start(1000, wxTIMER_CONTINUOUS);
}

void zelHostPopup::OnEditAdvancedSettings(wxCommandEvent&) {}
void zelHostPopup::OnOpenLogsFolder(wxCommandEvent&) {}
void zelHostPopup::OnClearThumbnailCache(wxCommandEvent&) {}
void zelHostPopup::OnClearMediaCache(wxCommandEvent&) {}

void zelHostPopup::OnNewVersionAvailable(int) {}
