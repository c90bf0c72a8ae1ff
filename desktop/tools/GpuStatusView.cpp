/*
 * Shows a block of text in a panel and scrolls it by moving a tall child control up behind the
 * panel's edges. offset_ is the number of pixels hidden above the top, and the scroll bar, the
 * wheel and the layout all work through it. New text or a new size goes to UpdateLayout, which
 * measures the text and brings the offset back into range; scrolling only moves the text.
 */
#include "GpuStatusView.h"

#include <algorithm>

#include <wx/scrolbar.h>
#include <wx/settings.h>
#include <wx/stattext.h>

ZelGpuStatusView::ZelGpuStatusView(wxWindow* parent, const wxSize& size)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, size, wxBORDER_NONE) {
    text_ = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
    scrollBar_ = new wxScrollBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_VERTICAL);
    offset_ = 0;
    scrollBar_->Hide();
    Bind(wxEVT_SIZE, &ZelGpuStatusView::OnSize, this);
    Bind(wxEVT_MOUSEWHEEL, &ZelGpuStatusView::OnMouseWheel, this);
    // The text covers the panel, and wheel events do not travel from a child to its parent by
    // themselves, so both are bound.
    text_->Bind(wxEVT_MOUSEWHEEL, &ZelGpuStatusView::OnMouseWheel, this);
    for (const auto type : {wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM, wxEVT_SCROLL_LINEUP, wxEVT_SCROLL_LINEDOWN,
                            wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_THUMBTRACK,
                            wxEVT_SCROLL_THUMBRELEASE, wxEVT_SCROLL_CHANGED})
        scrollBar_->Bind(type, &ZelGpuStatusView::OnScroll, this);
}

ZelGpuStatusView::~ZelGpuStatusView() = default;

// At least 1, so that the content height is never 0.
int ZelGpuStatusView::LineHeight() const { return std::max(1, text_->GetCharHeight()); }

void ZelGpuStatusView::SetLines(const wxArrayString& lines) {
    wxString joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) joined += "\n";
        joined += lines[i];
    }
    // Names are shown as they are: SetLabel would take "&" for a mnemonic marker and drop it.
    if (joined == text_->GetLabelText()) return;
    text_->SetLabelText(joined);
    text_->SetToolTip(joined);
    UpdateLayout();
}

void ZelGpuStatusView::UpdateLayout() {
    const wxSize client = GetClientSize();
    const int width = client.GetWidth();
    const int height = client.GetHeight();
    // A panel without an area yet has nothing to lay out; the next size event calls this again.
    if (width <= 0 || height <= 0) return;

    contentHeight_ = std::max(text_->GetBestSize().GetHeight(), LineHeight());
    const bool needed = contentHeight_ > height;
    const int barWidth = needed ? std::max(12, wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this)) : 0;
    scrollBar_->Show(needed);
    if (needed) {
        scrollBar_->SetSize(width - barWidth, 0, barWidth, height);
        // Text of 300 pixels in a panel of 100 allows offsets from 0 to 200. If the text shrinks
        // to 150, an old offset of 200 is pulled back to 50, so no blank space is left below the
        // end.
        offset_ = std::clamp(offset_, 0, contentHeight_ - height);
        scrollBar_->SetScrollbar(offset_, height, contentHeight_, height, true);
    } else {
        offset_ = 0;
    }
    // The text keeps its full height and starts above the panel: an offset of 40 puts its top at
    // -40.
    text_->SetSize(0, -offset_, width - barWidth, contentHeight_);
    Refresh(true);
}

void ZelGpuStatusView::OnSize(wxSizeEvent& event) {
    UpdateLayout();
    event.Skip();
}

void ZelGpuStatusView::MoveText() {
    text_->Move(text_->GetPosition().x, -offset_);
    Refresh(true);
}

void ZelGpuStatusView::OnScroll(wxScrollEvent& event) {
    offset_ = event.GetPosition();
    MoveText();
}

void ZelGpuStatusView::OnMouseWheel(wxMouseEvent& event) {
    // Without a visible bar everything fits, so the event is passed on. The test for 0 also guards
    // the division below.
    if (!scrollBar_->IsShown() || event.GetWheelDelta() == 0) {
        event.Skip();
        return;
    }
    // Turning the wheel up gives a positive rotation and makes the offset smaller: a rotation of
    // 120 with a delta of 120 moves the text down by one line.
    const int steps = event.GetWheelRotation() / event.GetWheelDelta();
    const int limit = std::max(contentHeight_ - GetClientSize().GetHeight(), 0);
    offset_ = std::clamp(offset_ - steps * LineHeight(), 0, limit);
    // Setting the thumb from code sends no scroll event, so the text has to be moved here as well.
    scrollBar_->SetThumbPosition(offset_);
    MoveText();
}
