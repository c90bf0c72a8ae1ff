// The pop-up's theme colours: the table of the host identity, the window's own colours, the
// button colour states and the sizing to the content.
#include <algorithm>

#include "wxUI/PopupButtonColours.h"
#include "wxUI/cvPopup.h"

wxColour cvPopup::ThemeColour(int index) const {
    // The leading :: is needed because this method hides the type of the same name. The index is
    // not checked, so callers must stay within the table.
    const ::ThemeColour& c = host_->themeColours[static_cast<std::size_t>(index)];
    return wxColour(c.red, c.green, c.blue, 255);
}

void cvPopup::SetThemeColour(int index, const wxColour& colour) {
    host_->themeColours[static_cast<std::size_t>(index)] = ::ThemeColour{colour.Red(), colour.Green(), colour.Blue()};
}

// Copies the value, so a later change of entry 8 reaches entry 14 only when this runs again.
void cvPopup::ApplyTheme() { host_->themeColours[14] = host_->themeColours[8]; }

void cvPopup::ApplyThemeColours(wxWindow* window) {
    if (!window) return;
    window->SetBackgroundColour(ThemeColour(0));
    window->SetForegroundColour(ThemeColour(1));
}

void cvPopup::FitToSizer(wxSizer* sizer) {
    const wxSize minimum = sizer->GetMinSize();
    // Adds 32 pixels to each side length and caps it at 1024: a minimum of 500 x 1010 gives 532 x
    // 1024.
    const wxSize size(std::min(minimum.GetWidth() + 32, 1024), std::min(minimum.GetHeight() + 32, 1024));
    SetSize(size);
    SetMinSize(size);
}

void applyButtonColours(cvPopup& popup, wxButton& button, ButtonColourState state) {
    const ButtonColourPair colours = buttonColours(button.GetId(), state);
    // Replaces the whole window style, and only in the normal state; the other states change just
    // the colours.
    if (state == ButtonColourState::normal) button.SetWindowStyle(wxBORDER_NONE);
    button.SetBackgroundColour(popup.ThemeColour(colours.background));
    button.SetForegroundColour(popup.ThemeColour(colours.text));
    button.Refresh();
}
