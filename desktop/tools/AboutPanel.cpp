/*
 * Fills a panel with a product picture, a bold version line and a read-only rich text of links,
 * all built once inside the constructor. The texts, credits and picture bytes come from the host
 * object of the owning pop-up, and the colours from the pop-up itself, so both must be usable
 * before the panel is created. Each link stores its target in the text's URL attribute; a click
 * comes back through OnLinkClicked, which passes the target through a filter before it reaches the
 * browser.
 */
#include "AboutPanel.h"

#include <cmath>

#include <fmt/format.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "Utils/TextConversions.h"
#include "platform/ShellLauncher.h"
#include "wxUI/WebNavigationFilter.h"
#include "wxUI/cvPopup.h"

namespace {

constexpr const char* makerNotice = "Zelkor is made by Corvantis. Follow us:";
constexpr const char* makerWebSite = "https://zelkor.example";
constexpr const char* makerFacebook = "https://www.facebook.com/zelkor.example";
constexpr const char* makerTwitter = "https://twitter.com/zelkor_example";

// Goes through UTF-8, the encoding in which the other host texts here reach wxString.
wxString wide(const std::wstring& text) { return wxString::FromUTF8(wstringToUtf8(text)); }

wxRichTextAttr linkStyle() {
    wxRichTextAttr style;
    style.SetFontUnderlined(wxTEXT_ATTR_UNDERLINE_SOLID);
    return style;
}

}  // namespace

std::string aboutVersionText(const std::string& versionText, unsigned buildNumber) {
    // fmt formats integers the same in every locale, so the process locale is never switched
    // (the update thread may be running meanwhile).
    return fmt::format("Version {} (Build {})", versionText, buildNumber);
}

// The colours and the sizer are set before BuildAboutPanel runs, because it adds its controls to
// sizer_.
bexHostDialog::bexHostDialog(cvPopup* owner, wxWindow* parent, wxWindowID id)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE),
      owner_(owner),
      host_(owner->Host()) {
    SetBackgroundColour(owner_->ThemeColour(0));
    SetForegroundColour(owner_->ThemeColour(1));
    sizer_ = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer_);
    BuildAboutPanel();
}

// Nothing to free by hand: the child windows and the sizer belong to this window and go with it.
bexHostDialog::~bexHostDialog() = default;

// Styles form a stack in the rich text control, so the URL, begun last, is ended first. An
// unbalanced pair would let the underline or the target run on into the text that follows.
void bexHostDialog::WriteLink(const wxString& text, const wxString& target) {
    text_->BeginStyle(linkStyle());
    text_->BeginURL(target);
    text_->WriteText(text);
    text_->EndURL();
    text_->EndStyle();
}

void bexHostDialog::BuildAboutPanel() {
    if (host_->productPicture && host_->productPictureSize > 0) {
        // Silences wx's own messages while the picture is decoded. When decoding fails, picture_
        // stays null and the page starts with the version line.
        wxLogNull noLog;
        wxMemoryInputStream stream(host_->productPicture, host_->productPictureSize);
        wxImage image(stream, wxBITMAP_TYPE_ANY);
        if (image.IsOk()) {
            wxBitmap bitmap(image);
            if (bitmap.IsOk()) {
                picture_ = new wxStaticBitmap(this, wxID_ANY, bitmap);
                sizer_->Add(picture_, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, 8);
            }
        }
    }

    const std::string version = aboutVersionText(wstringToUtf8(host_->versionText), host_->buildNumber);
    versionLabel_ = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(version), wxDefaultPosition, wxDefaultSize,
                                     wxALIGN_CENTRE_HORIZONTAL);
    wxFont font = versionLabel_->GetFont();
    font.SetWeight(wxFONTWEIGHT_BOLD);
    const wxSize pixels = font.GetPixelSize();
    // Enlarges the font by 1.4 with rounding: a height of 16 pixels gives 22.4, so 22. A width of
    // 0, which lets the system choose it, stays 0.
    font.SetPixelSize(wxSize(static_cast<int>(std::lround(pixels.GetWidth() * 1.4)),
                             static_cast<int>(std::lround(pixels.GetHeight() * 1.4))));
    versionLabel_->SetFont(font);
    sizer_->Add(versionLabel_, 0, wxEXPAND | wxALL, 8);

    text_ = new wxRichTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                               wxSize(-1, 12 * font.GetPixelSize().GetHeight()),
                               wxRE_READONLY | wxRE_MULTILINE | wxTE_NO_VSCROLL | wxTE_CENTRE | wxTE_AUTO_URL |
                                   wxBORDER_NONE | wxHSCROLL);
    text_->SetBackgroundColour(owner_->ThemeColour(0));
    text_->EnableVerticalScrollbar(false);

    // Holds back repainting during the many small writes below; it must be matched by the Thaw
    // after the last one.
    text_->Freeze();
    text_->SetDefaultStyle(wxRichTextAttr());
    text_->BeginAlignment(wxTEXT_ALIGNMENT_CENTRE);
    text_->BeginTextColour(owner_->ThemeColour(1));
    const wxString productPage = wide(host_->productPageLink);
    text_->WriteText("More Infos on : ");
    WriteLink(productPage, productPage);
    text_->WriteText("\n\nUsing :");
    for (const CreditEntry& credit : host_->credits) {
        text_->WriteText("\n" + wxString::FromUTF8(credit.name) + " : ");
        WriteLink(wxString::FromUTF8(credit.siteText), wxString::FromUTF8(credit.link));
    }
    // The first piece is made a wxString because two plain character pointers cannot be joined
    // with +.
    text_->WriteText(wxString("\n\n") + makerNotice + "\n");
    WriteLink("WWW", makerWebSite);
    text_->WriteText(" | ");
    WriteLink("Facebook", makerFacebook);
    text_->WriteText(" | ");
    WriteLink("Twitter", makerTwitter);
    text_->WriteText("\n");
    text_->EndTextColour();
    text_->EndAlignment();
    text_->Thaw();

    text_->Bind(wxEVT_TEXT_URL, &bexHostDialog::OnLinkClicked, this);
    sizer_->Add(text_, 1, wxEXPAND, 0);
    owner_->ApplyThemeColours(text_);
}

void bexHostDialog::OnLinkClicked(wxTextUrlEvent& event) {
    const std::string target = event.GetString().utf8_string();
    // A target that the filter refuses is dropped without a message. The event is skipped in both
    // cases, so other handlers still see the click.
    if (mayOpenInBrowser(target)) openWebAddressOrTell(target);
    event.Skip();
}
