#pragma once
// The pop-up's owner-drawn tab strip and its one-pixel separator line.
#include <array>
#include <cstdint>

#include <wx/dc.h>
#include <wx/panel.h>

#include "Adobe/cvHost.h"
#include "wxUI/cvPopup.h"

class qsTabs : public wxPanel {
public:
    qsTabs(wxWindow* parent, cvPopup* owner, zelHostWX* host, std::array<PopupTab, 4>* tabs, int selected,
           long style);
    ~qsTabs() override;

    // Measures with a client DC; the measured size becomes the minimum size when asked.
    void RecalcSize(bool setMinimum);
    // Measures and draws with a client DC.
    void Redraw();

    int Selected() const { return selected_; }
    int Hovered() const { return hovered_; }
    int Pressed() const { return pressed_; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnMouseMove(wxMouseEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMouseLeave(wxMouseEvent& event);
    // One walk over the tabs: measures into size (draw false) or paints within size (draw true).
    void DrawTabs(bool draw, wxDC& dc, wxSize& size);
    wxColour Colour(int index) const;

    zelHostWX* host_ = nullptr;  // not owned
    cvPopup* owner_ = nullptr;   // not owned
    std::uint64_t tabCount_ = 4;
    std::array<PopupTab, 4>* tabs_ = nullptr;  // the owner's, not owned
    int margin_ = 8;
    float padding_ = 0.0f;
    float paddingFactor_ = 0.75f;
    int selected_ = 0;
    int hovered_ = -1;
    bool buttonDown_ = false;
    int mouseX_ = 0;
    int mouseY_ = 0;
    bool mouseInside_ = false;
    int pressed_ = -1;

    wxDECLARE_EVENT_TABLE();
};

// The line between the pages and the button row.
class qsLinePanel : public wxPanel {
public:
    using wxPanel::wxPanel;
};
