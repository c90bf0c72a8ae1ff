/*
 * Lays out, paints and hit-tests a row of tabs, all in the single walk DrawTabs. The measuring
 * walk also sets hovered_ and pressed_ from the stored mouse position, so the mouse handlers first
 * update that position and the button state, then call Redraw, which runs this walk and queues a
 * repaint. The painting walk only reads those fields. A press that lands on an unselected tab
 * changes selected_ and posts a wxEVT_RADIOBUTTON with the tab's index to the owner.
 */
#include "wxUI/qsTabs.h"

#include <cmath>

#include <wx/dcclient.h>

wxBEGIN_EVENT_TABLE(qsTabs, wxPanel)
    EVT_PAINT(qsTabs::OnPaint)
    EVT_MOTION(qsTabs::OnMouseMove)
    EVT_LEFT_DOWN(qsTabs::OnLeftDown)
    EVT_LEFT_UP(qsTabs::OnLeftUp)
    EVT_LEAVE_WINDOW(qsTabs::OnMouseLeave)
wxEND_EVENT_TABLE()

qsTabs::qsTabs(wxWindow* parent, cvPopup* owner, zelHostWX* host, std::array<PopupTab, 4>* tabs, int selected,
               long style)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style, "panel"),
      host_(host), owner_(owner), tabs_(tabs), selected_(selected) {
    SetDoubleBuffered(true);
}

qsTabs::~qsTabs() = default;

// The theme is read at each call, so a changed colour shows at the next paint.
wxColour qsTabs::Colour(int index) const {
    const ThemeColour& c = host_->themeColours[static_cast<std::size_t>(index)];
    return wxColour(c.red, c.green, c.blue, 255);
}

void qsTabs::DrawTabs(bool draw, wxDC& dc, wxSize& size) {
    int textX = margin_;
    int textY = margin_;
    wxRect rect(margin_, margin_, 0, 0);
    int selectedLeft = -1;
    int selectedRight = -1;

    for (std::uint64_t t = 0; t < tabCount_; ++t) {
        const int i = static_cast<int>(t);
        const PopupTab& tab = (*tabs_)[t];
        wxCoord tw = 0;
        wxCoord th = 0;
        dc.GetTextExtent(wxString::FromUTF8(tab.label), &tw, &th);
        // Tab 0 sets the padding, text offset and height for the whole row, even when it is
        // hidden, so this must run before the visibility check. A text height of 16 gives padding
        // 12, text at y 20 and tabs 40 high.
        if (i == 0) {
            padding_ = static_cast<float>(th) * paddingFactor_;
            const int shift = static_cast<int>(std::lround(padding_));
            textX += shift;
            textY += shift;
            rect.height = static_cast<int>(std::lround(2.0f * padding_ + static_cast<float>(th)));
        }
        // A hidden tab takes no room but keeps its index, so selected_ and the posted index stay
        // positions in the array.
        if (!tab.visible) continue;
        rect.width = static_cast<int>(std::lround(2.0f * padding_ + static_cast<float>(tw)));
        if (i == selected_) {
            selectedLeft = rect.x;
            selectedRight = rect.x + rect.width;
        }
        if (draw) {
            int fill = 8;
            int border = 2;
            int text = 1;
            const bool pressedHere = buttonDown_ && i == pressed_;
            if (i == selected_) {
                fill = pressedHere ? 4 : 0;
                border = 4;
                text = pressedHere ? 14 : 4;
            } else if (i == hovered_) {
                fill = buttonDown_ ? 4 : 2;
                border = 2;
                text = buttonDown_ ? 8 : 1;
            }
            dc.SetBrush(wxBrush(Colour(fill)));
            dc.SetPen(wxPen(Colour(border), 1, wxPENSTYLE_SOLID));
            dc.DrawRectangle(rect);
            dc.SetTextForeground(Colour(text));
            dc.DrawText(wxString::FromUTF8(tab.label), textX, textY);
        } else if (mouseInside_ && rect.Contains(mouseX_, mouseY_)) {
            // While the button is down, a hover already set stays on its tab, and pressed_ keeps
            // the first unselected tab it met until release or leave.
            if (hovered_ == -1 || !buttonDown_) hovered_ = i;
            if (buttonDown_ && i != selected_ && pressed_ == -1) pressed_ = i;
        }
        rect.x += rect.width + 8;
        textX += rect.width + 8;
    }

    if (!draw) {
        // textX still holds the first tab's padding, which is taken off here. The gap of 8 after
        // the last tab stays in as the right margin: widths 50 and 60 give 8 + 58 + 68 = 134.
        size = wxSize(static_cast<int>(static_cast<float>(textX) - padding_), margin_ + rect.height);
        return;
    }
    const int bottom = margin_ + rect.height - 1;
    dc.SetPen(wxPen(Colour(4), 1, wxPENSTYLE_SOLID));
    dc.DrawLine(0, bottom, size.GetWidth(), bottom);
    // Repaints the selected tab's bottom edge in its own fill colour, which opens the separator
    // line under it.
    if (selectedLeft >= 0) {
        const bool pressedSelected = buttonDown_ && selected_ == pressed_;
        dc.SetPen(wxPen(Colour(pressedSelected ? 4 : 0), 1, wxPENSTYLE_SOLID));
        dc.DrawLine(selectedLeft + 1, bottom, selectedRight - 1, bottom);  // last pixel: right - 2
    }
}

void qsTabs::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    dc.SetFont(GetFont());
    wxSize measured;
    // Measuring comes first because it sets padding_ and the hover state that the painting walk
    // uses.
    DrawTabs(false, dc, measured);
    SetMinSize(measured);
    wxSize current = GetSize();
    DrawTabs(true, dc, current);
}

void qsTabs::RecalcSize(bool setMinimum) {
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    wxSize measured;
    DrawTabs(false, dc, measured);
    if (setMinimum) SetMinSize(measured);
}

void qsTabs::Redraw() {
    // Painting happens in the paint handler (GTK draws only there); the state walk runs now so
    // that hover and press are known at once.
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    wxSize measured;
    DrawTabs(false, dc, measured);
    Refresh(false);
}

void qsTabs::OnMouseMove(wxMouseEvent& event) {
    mouseX_ = event.GetX();
    mouseY_ = event.GetY();
    mouseInside_ = true;
    Redraw();
}

void qsTabs::OnLeftDown(wxMouseEvent& event) {
    mouseX_ = event.GetX();
    mouseY_ = event.GetY();
    mouseInside_ = true;
    buttonDown_ = true;
    Redraw();
    // Redraw has just set pressed_ if an unselected tab was hit; pressing the selected tab leaves
    // it at -1 and posts nothing.
    if (pressed_ >= 0) {
        selected_ = pressed_;
        Redraw();
        wxCommandEvent selection(wxEVT_RADIOBUTTON, 0);
        selection.SetInt(selected_);
        selection.SetEventObject(this);
        wxPostEvent(owner_, selection);
    }
}

void qsTabs::OnLeftUp(wxMouseEvent&) {
    buttonDown_ = false;
    pressed_ = -1;
    // Cleared before Redraw, whose walk finds the hovered tab again from the last mouse position.
    hovered_ = -1;
    Redraw();
}

void qsTabs::OnMouseLeave(wxMouseEvent&) {
    buttonDown_ = false;
    // With this false the walk skips hit testing, so the cleared hover and press stay cleared.
    mouseInside_ = false;
    pressed_ = -1;
    hovered_ = -1;
    Redraw();
}
