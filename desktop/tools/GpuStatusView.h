#pragma once
// ZelGpuStatusView: a small panel that shows the GPU status lines in one static text and scrolls
// it with a vertical scroll bar (shown only while the text is taller than the panel) or the wheel.
#include <wx/arrstr.h>
#include <wx/panel.h>

class wxScrollBar;
class wxStaticText;
class wxScrollEvent;

class ZelGpuStatusView : public wxPanel {
public:
    ZelGpuStatusView(wxWindow* parent, const wxSize& size);
    ~ZelGpuStatusView() override;

    // Shows the lines joined with "\n"; an unchanged text changes nothing.
    void SetLines(const wxArrayString& lines);
    void UpdateLayout();

    wxStaticText* Text() const { return text_; }
    wxScrollBar* ScrollBar() const { return scrollBar_; }
    int ContentHeight() const { return contentHeight_; }
    int Offset() const { return offset_; }

    void OnSize(wxSizeEvent& event);
    void OnScroll(wxScrollEvent& event);
    void OnMouseWheel(wxMouseEvent& event);

private:
    int LineHeight() const;
    void MoveText();

    wxStaticText* text_ = nullptr;
    wxScrollBar* scrollBar_ = nullptr;
    int contentHeight_ = 1;
    int offset_ = 0;
};
