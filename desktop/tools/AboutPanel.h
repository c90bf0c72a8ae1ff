#pragma once
// bexHostDialog: the content of the pop-up's about page: the product picture, the version and
// build, and a read-only centred text with the product page link, the credits list and the maker's
// links. Everything comes from the pop-up's host identity; a click on a link opens it in the
// default browser.
#include <string>

#include <wx/panel.h>

class cvPopup;
class zelHostWX;
class wxBoxSizer;
class wxRichTextCtrl;
class wxStaticBitmap;
class wxStaticText;
class wxTextUrlEvent;

// "Version 2.3.1 (Build 153)": formatted without touching the process locale.
std::string aboutVersionText(const std::string& versionText, unsigned buildNumber);

class bexHostDialog : public wxPanel {
public:
    bexHostDialog(cvPopup* owner, wxWindow* parent, wxWindowID id);
    ~bexHostDialog() override;

    void OnLinkClicked(wxTextUrlEvent& event);

    wxStaticText* VersionLabel() const { return versionLabel_; }
    wxStaticBitmap* Picture() const { return picture_; }
    wxRichTextCtrl* Text() const { return text_; }

private:
    void BuildAboutPanel();
    void WriteLink(const wxString& text, const wxString& target);

    cvPopup* owner_;     // not owned
    zelHostWX* host_;    // the owner's host identity; not owned
    wxBoxSizer* sizer_ = nullptr;
    wxStaticText* versionLabel_ = nullptr;
    wxStaticBitmap* picture_ = nullptr;
    wxRichTextCtrl* text_ = nullptr;
};
