// The settings window's GPU status view: its construction, the timer and the refresh.
#include <wx/choice.h>
#include <wx/stattext.h>

#include "GpuStatusLines.h"
#include "GpuStatusReader.h"
#include "GpuStatusView.h"
#include "zelHostPopup.h"

namespace {
// Index of "GPU disabled" in gpuDecodeModeChoices; the two must change together if that list is
// reordered.
constexpr int gpuDisabledSelection = 2;
constexpr const char* statusViewTooltip =
    "Shows the primary playback decoder selected for media currently open in all running Adobe applications.";
}  // namespace

wxWindow* zelHostPopup::BuildGpuStatusView(wxWindow* page) {
    const int fontHeight = page->GetFont().GetPixelSize().GetHeight();
    // The height is 3.75 font heights in integer arithmetic: a 16 pixel font gives 16 * 75 / 10 =
    // 120, then (120 + 1) / 2 = 60.
    auto* view = new ZelGpuStatusView(page, wxSize(680, (fontHeight * 75 / 10 + 1) / 2));
    ApplyThemeColours(view);
    ApplyThemeColours(view->Text());
    view->SetToolTip(statusViewTooltip);
    view->SetLines(wxArrayString(1, kNoVideosLoaded));
    BindChildMouseEvents(view);
    BindChildMouseEvents(view->Text());
    gpuStatusView_ = view;
    gpuStatusWindow_ = view;
    return view;
}

// The window is both the timer's owner and the handler, so the id ties the two together; the
// destructor stops and deletes the timer.
void zelHostPopup::StartGpuStatusTimer() {
    gpuStatusTimer_ = new wxTimer(this, kIdGpuStatusTimer);
    Bind(wxEVT_TIMER, &zelHostPopup::OnGpuStatusTimer, this, kIdGpuStatusTimer);
    gpuStatusTimer_->Start(1000, wxTIMER_CONTINUOUS);
}

void zelHostPopup::OnGpuStatusTimer(wxTimerEvent&) { RefreshGpuStatus(); }

void zelHostPopup::RefreshGpuStatus() {
    // With decoding disabled the view is hidden, so the decoder query is skipped. No selection
    // (-1) still refreshes.
    if (!gpuStatusView_ || !gpuDecodeChoice_ || gpuDecodeChoice_->GetSelection() == gpuDisabledSelection) return;
    wxArrayString lines;
    for (const std::string& line : buildGpuStatusLines(listGpuDecodeStatuses())) lines.Add(wxString::FromUTF8(line));
    gpuStatusView_->SetLines(lines);
}

// Without a GPU choice the label and the view are hidden. The page is laid out before the window
// around it.
void zelHostPopup::UpdateGpuStatusVisibility() {
    const bool shown = gpuDecodeChoice_ && gpuDecodeChoice_->GetSelection() != gpuDisabledSelection;
    if (gpuStatusLabel_) gpuStatusLabel_->Show(shown);
    if (gpuStatusWindow_) gpuStatusWindow_->Show(shown);
    if (page1_) page1_->Layout();
    Layout();
}
