/*
 * Builds the pop-up's pages, tab strip and buttons and handles its tabs, keys, links and closing.
 * BuildContent creates the windows and sizers that FinishLayout then arranges and measures, so it
 * must run first. Page changes go through ShowTab, which keeps selectedPage_ and the shown windows
 * in step. The buttons, Escape and the window's close event meet in CloseWith, which ends the
 * update check's thread before the dialog. Links and guide navigation pass the address filter
 * before the browser is asked, and button colours follow mouse events, with a reset after other
 * modal boxes.
 */
#include "wxUI/cvPopup.h"

#include <cmath>

#include <wx/hyperlink.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>
#include <wx/generic/hyperlink.h>
#include <wx/stattext.h>
#include <wx/webview.h>

#include "wxUI/wxUiLog.h"
#include "platform/ShellLauncher.h"
#include "wxUI/OpenerWatchUi.h"
#include "wxUI/PopupButtonColours.h"
#include "wxUI/WebNavigationFilter.h"
#include "wxUI/qsTabs.h"

namespace {

constexpr const char kMakerSiteAddress[] = "https://zelkor.example";
constexpr const char kMakerSiteLabel[] = "zelkor.example";

// Watches every modal box of the program; when one other than the pop-up itself has closed, the
// pop-up's buttons get the colours of the pointer's present place.
class ModalBoxWatch : public wxModalDialogHook {
public:
    explicit ModalBoxWatch(cvPopup& popup) : popup_(popup) {}

protected:
    // wxID_NONE lets the box open as usual; another value would be taken as its answer without
    // showing it.
    int Enter(wxDialog*) override { return wxID_NONE; }
    void Exit(wxDialog* dialog) override {
        if (dialog == &popup_) return;
        popup_.ResetButtonColours();
        // Crossing events queued while the box was up are handled before this runs again.
        popup_.CallAfter(&cvPopup::ResetButtonColours);
    }

private:
    cvPopup& popup_;
};

}  // namespace

// The callback may run later from the event loop, so it holds its own copy of the address and no
// window. For the same reason the message box has no parent.
void openWebAddressOrTell(const std::string& address) {
    tellIfOpenerFails(watchWebAddress(address), [address](const std::string& problem) {
        const std::string text = "Could not open " + address + " in your web browser: " + problem +
                                 ". Copy the address into your web browser to open it.";
        wxUiLog(WxUiLogLevel::warning, "openWebAddressOrTell", text);
        // Shown after the current event (a click, a navigation of the web view) has been handled.
        if (wxTheApp)
            wxTheApp->CallAfter(
                [text] { wxMessageBox(wxString::FromUTF8(text), "Message", wxOK | wxCENTRE, nullptr); });
    });
}

wxBEGIN_EVENT_TABLE(cvPopup, wxDialog)
    EVT_CLOSE(cvPopup::OnCloseWindow)
    EVT_MENU(wxID_EXIT, cvPopup::OnExitCommand)
wxEND_EVENT_TABLE()

cvPopup::cvPopup(wxWindow*, const wxString& title, const wxPoint& position, const wxSize& size, zelHostWX* host,
                 long style)
    : wxDialog(nullptr, wxID_ANY, title, position, size, style, "dialog"), host_(host) {
    // These events stop at the window: the dialog's own handling of them does not run.
    Bind(wxEVT_KILL_FOCUS, [](wxFocusEvent&) {});
    Bind(wxEVT_ACTIVATE, [](wxActivateEvent&) {});
    // The dialog turns Escape into a close before any key-down handler sees it; the pop-up's own
    // key handling decides instead.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        // Escape is handled without Skip(), which keeps the dialog's own closing from running.
        // Other keys are skipped on so that they still arrive as key-down events.
        if (event.GetKeyCode() == WXK_ESCAPE) OnKeyDown(event);
        else event.Skip();
    });
    modalBoxWatch_ = std::make_unique<ModalBoxWatch>(*this);
    // From here on the hook is called for the program's modal dialogs and holds a reference to
    // this window, so it must be unregistered before the window goes.
    modalBoxWatch_->Register();
}

cvPopup::~cvPopup() {
    // Comes first so that a box closing from now on no longer reaches a pop-up that is being taken
    // apart.
    modalBoxWatch_->Unregister();
    // The update check's thread must have ended before the window and the toolkit go away.
    DownloadThreadClose();
}

void cvPopup::OpenFiles(const wxArrayString&) {}
// CloseWith asks this before anything else; an answer of false leaves the window open and the
// update check running.
bool cvPopup::CanClose(bool, bool) { return true; }
void cvPopup::OnClosing(bool, bool) {}
void cvPopup::OnChildMouseEvent(wxMouseEvent&) {}
void cvPopup::OnNewVersionAvailable(int) {}
void cvPopup::OnTabChanged(bool) {}

void cvPopup::BuildContent() {
    ApplyTheme();

    // Bound before the check starts, so that its result finds a handler however soon it arrives.
    Bind(EVT_UPDATE_CHECK_RESULT, &cvPopup::OnUpdateCheckDone, this);
    StartUpdateCheck();

    // The UI scale follows the height of the default font (12 pixels at scale 1).
    {
        auto* probe = new wxStaticText(this, wxID_ANY, "Salut", wxDefaultPosition, wxDefaultSize, 0, "staticText");
        const int h = probe->GetFont().GetPixelSize().GetHeight();
        // A default font 18 pixels high gives 1.5. A height of 0 or less falls back to 1.0, so the
        // scale is never zero.
        host_->uiScale = h > 0 ? static_cast<double>(h) / 12.0 : 1.0;
        // The text was needed just for its font and must not remain as a child of the dialog.
        probe->Destroy();
    }

    mainPanel_ = new wxPanel(this, 1, wxDefaultPosition, wxDefaultSize, 0, "panel");
    ApplyThemeColours(this);
    ApplyThemeColours(mainPanel_);

    auto* windowSizer = new wxBoxSizer(wxVERTICAL);
    windowSizer->Add(mainPanel_, 1, wxEXPAND | wxALL, 0);
    SetSizer(windowSizer);

    webView_ = wxWebView::New(mainPanel_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                              wxString(wxWebViewBackendDefault), 0, "wxWebView");
    // New() gives null when no web view can be made, so every later use of webView_ tests it; the
    // other tabs work without it.
    if (webView_) {
        webView_->SetWindowStyle(wxBORDER_NONE);
        webView_->Hide();
        webView_->LoadURL(wxString::FromUTF8(host_->userGuideLink));
        webView_->Bind(wxEVT_WEBVIEW_NAVIGATING, &cvPopup::OnWebViewNavigating, this);
    }

    page0_ = new wxPanel(mainPanel_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE,
                         "panel");
    page1_ = new wxPanel(mainPanel_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE,
                         "panel");
    BuildAboutPage();
    ApplyThemeColours(page0_);
    ApplyThemeColours(page1_);

    mainSizer_ = new wxBoxSizer(wxVERTICAL);
    contentSizer_ = new wxBoxSizer(wxHORIZONTAL);

    mainPanel_->Bind(wxEVT_MOTION, &cvPopup::OnChildMouseEvent, this);
    BindChildMouseEvents(mainPanel_);

    selectedPage_ = 0;
    tabStrip_ = new qsTabs(mainPanel_, this, host_, &tabs_, initialTab_, wxTAB_TRAVERSAL | wxBORDER_NONE);
    Bind(wxEVT_RADIOBUTTON, &cvPopup::OnTabSelected, this);

    buttonFont_ = GetFont();
    buttonFont_.SetWeight(wxFONTWEIGHT_BOLD);
    // Text height plus padding above and below: a font 16 pixels high with a factor of 0.5 gives
    // 16 * (2 * 0.5 + 1) = 32.
    buttonHeight_ = static_cast<int>(
        std::lround(buttonFont_.GetPixelSize().GetHeight() * (2.0 * paddingFactor_ + 1.0)));
    buttonMinSize_ = wxSize(-1, buttonHeight_);

    buttonRowSizer_ = new wxBoxSizer(wxHORIZONTAL);

    const wxColour white(255, 255, 255);
    auto* makerLink = new wxGenericHyperlinkCtrl(mainPanel_, wxID_ANY, kMakerSiteLabel, kMakerSiteAddress,
                                                 wxDefaultPosition, wxDefaultSize, wxHL_DEFAULT_STYLE, "hyperlink");
    auto* feedbackLink = new wxGenericHyperlinkCtrl(mainPanel_, wxID_ANY, "Send us your feedback!",
                                                    wxString::FromUTF8(host_->contactLink), wxDefaultPosition,
                                                    wxDefaultSize, wxHL_DEFAULT_STYLE, "hyperlink");
    for (wxGenericHyperlinkCtrl* link : std::initializer_list<wxGenericHyperlinkCtrl*>{makerLink, feedbackLink}) {
        link->SetForegroundColour(white);
        link->SetNormalColour(white);
        link->SetHoverColour(white);
        link->SetVisitedColour(white);
        // The links go to the default browser through the same check as the web view's.
        link->Bind(wxEVT_HYPERLINK, [](wxHyperlinkEvent& event) {
            const std::string address = event.GetURL().utf8_string();
            // The event is not skipped, so the link control does not launch the address by itself.
            // One that fails the check is not opened at all.
            if (mayOpenInBrowser(address)) openWebAddressOrTell(address);
        });
    }

    cancelButton_ = new wxButton(mainPanel_, kPopupCancelButtonId, "Cancel", wxDefaultPosition, wxDefaultSize, 0);
    cancelButton_->SetName("button");
    // The child mouse hook stops the events it gets and handlers bound later run first, so the
    // colour handlers are bound after it.
    BindChildMouseEvents(cancelButton_);
    BindButtonHover(cancelButton_);
    // Bound on the dialog by id: button clicks are command events and travel up from the button
    // through the panel.
    Bind(wxEVT_BUTTON, &cvPopup::OnCancelButton, this, kPopupCancelButtonId);
    cancelButton_->SetFont(buttonFont_);
    cancelButton_->SetMinSize(buttonMinSize_);

    okButton_ = new wxButton(mainPanel_, kPopupOkButtonId, "OK", wxDefaultPosition, wxDefaultSize, 0);
    okButton_->SetName("button");
    BindChildMouseEvents(okButton_);
    BindButtonHover(okButton_);
    Bind(wxEVT_BUTTON, &cvPopup::OnOkButton, this, kPopupOkButtonId);
    okButton_->SetFont(buttonFont_);
    okButton_->SetMinSize(buttonMinSize_);

    buttonRowSizer_->Add(makerLink, 0, wxTOP | wxBOTTOM | wxLEFT, 12);
    buttonRowSizer_->AddSpacer(16);
    buttonRowSizer_->Add(feedbackLink, 0, wxTOP | wxBOTTOM | wxLEFT, 12);
    // The spacer and both buttons have proportion 1, so they share the width that the links leave.
    buttonRowSizer_->AddStretchSpacer(1);
    buttonRowSizer_->Add(okButton_, 1, wxEXPAND | wxALL, 6);
    buttonRowSizer_->Add(cancelButton_, 1, wxEXPAND | wxALL, 6);
    buttonRowSizer_->SetMinSize(wxSize(-1, buttonHeight_));
}

// Puts the parts made by BuildContent into the main sizer from top to bottom, then shows the pages
// in turn to find the height the window needs.
void cvPopup::FinishLayout() {
    mainSizer_->Add(tabStrip_, 0, wxEXPAND, 0);
    // The content keeps its room while no page is shown (a tab index without a page): a sizer
    // with every child hidden would otherwise count as hidden and the window would collapse.
    mainSizer_->Add(contentSizer_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 16);
    auto* line = new qsLinePanel(mainPanel_, wxID_ANY, wxDefaultPosition, wxSize(-1, 1),
                                 wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
    line->SetMinSize(wxSize(-1, 1));
    line->SetBackgroundColour(ThemeColour(4));
    mainSizer_->Add(line, 0, wxEXPAND | wxLEFT | wxRIGHT, 0);
    mainSizer_->AddSpacer(8);
    mainSizer_->Add(buttonRowSizer_, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    mainSizer_->AddSpacer(8);

    mainPanel_->SetSizer(mainSizer_);
    mainPanel_->Layout();
    mainPanel_->Refresh();
    Layout();
    Refresh();

    tabStrip_->RecalcSize(true);

    // Each page is shown before it is measured. Tab 2, the web view, is left out because it fills
    // whatever room the others need.
    ShowTab(0);
    tallestPage_ = page0_->GetBestSize().GetHeight();
    ShowTab(1);
    tallestPage_ = std::max(tallestPage_, page1_->GetBestSize().GetHeight());
    ShowTab(3);
    if (aboutPageWindow_) tallestPage_ = std::max(tallestPage_, aboutPageWindow_->GetBestSize().GetHeight());
    tallestPage_ += host_->extraContentHeight;

    // With page heights of 300, 420 and 380 and an extra height of 20, tallestPage_ is 440 and the
    // content gets at least 464.
    contentSizer_->SetMinSize(wxSize(1024, tallestPage_ + 24));
    // Measuring has left tab 3 selected, so the wanted one is shown again before the window is
    // centred and fitted.
    ShowTab(initialTab_);
    Centre(wxBOTH);
    FitToSizer(mainSizer_);
    Refresh();
    // Comes last because it walks the children that exist at this moment; a window added later
    // would not get the key handlers.
    BindKeyHandlers(this);
}

// A negative page keeps the selection and just shows it again. An index without a page hides them
// all but is still stored.
void cvPopup::ShowTab(int page) {
    if (page >= 0) selectedPage_ = page;
    if (webView_) {
        const bool shown = selectedPage_ == 2;
        webView_->Show(shown);
        // Coming back to the guide returns it to its start page if the user had followed links; an
        // unchanged address is not loaded again.
        if (shown && webView_->GetCurrentURL() != wxString::FromUTF8(host_->userGuideLink))
            webView_->LoadURL(wxString::FromUTF8(host_->userGuideLink));
    }
    page0_->Show(selectedPage_ == 0);
    page1_->Show(selectedPage_ == 1);
    if (aboutPageWindow_) aboutPageWindow_->Show(selectedPage_ == 3);
    mainPanel_->Layout();
    mainPanel_->Refresh();
    // Skipped while the window is hidden, as when pages are shown just to be measured.
    if (IsShown()) KeepFocusOnShownPage();
    OnTabChanged(false);
}

namespace {

// The first window at or below this one that can take the keyboard focus now.
wxWindow* firstFocusable(wxWindow* window) {
    // A hidden or disabled window ends the search for its whole branch, since its children cannot
    // take the focus either.
    if (!window || !window->IsShownOnScreen() || !window->IsEnabled()) return nullptr;
    if (window->CanAcceptFocus()) return window;
    for (wxWindow* child : window->GetChildren())
        if (wxWindow* found = firstFocusable(child)) return found;
    return nullptr;
}

}  // namespace

// Hiding a page can leave the focus on a window that is no longer visible, or nowhere, and key
// presses would then miss the pop-up's handlers.
void cvPopup::KeepFocusOnShownPage() {
    wxWindow* focus = wxWindow::FindFocus();
    // Focus on a visible child, such as the tab strip, is left alone. Focus on the dialog itself
    // does not count and is moved to a control.
    if (focus && focus != this && IsDescendant(focus) && focus->IsShownOnScreen()) return;
    wxWindow* page = nullptr;
    switch (selectedPage_) {
        case 0: page = page0_; break;
        case 1: page = page1_; break;
        case 2: page = webView_; break;
        case 3: page = aboutPageWindow_; break;
        default: break;
    }
    wxWindow* target = firstFocusable(page);
    // Reached when the page has nothing to focus or does not exist, for example tab 2 without a
    // web view.
    if (!target) target = okButton_;
    if (target) target->SetFocus();
}

void cvPopup::OnTabSelected(wxCommandEvent& event) {
    // Radio buttons inside the window send the same event type with their own ids.
    if (event.GetId() != 0) return;
    // The event's integer is the tab index. It is stored here, so ShowTab(-1) shows it as the
    // current selection.
    selectedPage_ = event.GetInt();
    ShowTab(-1);
    // ShowTab has already called this with false; the second call, with true, marks a change that
    // came from the tab strip.
    OnTabChanged(true);
}

// The order matters: CanClose may still refuse, OnClosing runs once the close is settled, and the
// update thread is ended before the modal loop returns to the caller.
void cvPopup::CloseWith(bool byButtonOrKey, bool accepted, int code) {
    if (!CanClose(byButtonOrKey, accepted)) return;
    OnClosing(byButtonOrKey, accepted);
    DownloadThreadClose();
    // EndModal is valid just inside a modal loop; a window shown in another way gets its return
    // code stored instead.
    if (IsModal()) EndModal(code);
    else SetReturnCode(code);
}

void cvPopup::OnOkButton(wxCommandEvent&) { CloseWith(true, true, kPopupReturnOk); }
void cvPopup::OnCancelButton(wxCommandEvent&) { CloseWith(true, false, kPopupReturnCancel); }
// Returns the same code as Cancel, but the first flag is false, so CanClose and OnClosing can tell
// the two apart.
void cvPopup::OnCloseWindow(wxCloseEvent&) { CloseWith(false, false, kPopupReturnCancel); }
// Close() sends a close event, so this ends up in OnCloseWindow and takes the common path.
void cvPopup::OnExitCommand(wxCommandEvent&) { Close(true); }

// Key events do not travel up to parent windows, so the handlers are bound on the window and on
// each of its descendants.
void cvPopup::BindKeyHandlers(wxWindow* window) {
    window->Bind(wxEVT_KEY_DOWN, &cvPopup::OnKeyDown, this);
    window->Bind(wxEVT_KEY_UP, &cvPopup::OnKeyUp, this);
    for (wxWindow* child : window->GetChildren()) BindKeyHandlers(child);
}

void cvPopup::OnKeyDown(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (key == WXK_ESCAPE) {
        // Shift+Escape moves the window to (100, 100) and leaves it open; plain Escape acts as
        // Cancel.
        if (event.ShiftDown()) Move(100, 100);
        else CloseWith(true, false, kPopupReturnCancel);
        return;
    }
    // Control by itself stops here. Other keys are skipped on, since without that the focused
    // control would not receive its characters.
    if (key == WXK_CONTROL) return;
    event.Skip();
}

void cvPopup::OnKeyUp(wxKeyEvent& event) { event.Skip(); }

void cvPopup::OnWebViewNavigating(wxWebViewEvent& event) {
    const std::string target = event.GetURL().utf8_string();
    // Returning without a veto lets the view go on loading. The prefix is worked out anew each
    // time, so it follows the host's present guide link.
    if (webViewMayNavigate(ownAddressPrefix(host_->userGuideLink), target)) return;
    // The view stays on its page whatever happens to the address next.
    event.Veto();
    // Only web addresses leave the program; anything else (javascript:, file:, ...) is dropped.
    if (mayOpenInBrowser(target)) openWebAddressOrTell(target);
    else wxUiLog(WxUiLogLevel::warning, __func__, "Blocked navigation of the user guide to a non-web address");
}

namespace {

// Takes the first window with this id among the program's top-level windows and their children.
// The result is null when there is none or when it is not a button, so callers test it.
wxButton* findButtonById(int id) {
    for (wxWindow* top : wxTopLevelWindows) {
        wxWindow* found = top->GetId() == id ? top : top->FindWindow(id);
        if (found) return dynamic_cast<wxButton*>(found);
    }
    return nullptr;
}

}  // namespace

void cvPopup::BindButtonHover(wxButton* button) {
    applyButtonColours(*this, *button, ButtonColourState::normal);
    // Kept as a weak reference that turns null when the button is destroyed; ResetButtonColours
    // skips such entries.
    hoverButtons_.emplace_back(button);
    button->Bind(wxEVT_ENTER_WINDOW, &cvPopup::OnButtonEnter, this);
    button->Bind(wxEVT_LEAVE_WINDOW, &cvPopup::OnButtonLeave, this);
    button->Bind(wxEVT_LEFT_DOWN, &cvPopup::OnButtonLeftDown, this);
}

// Goes by where the pointer is now, not by enter and leave events, which may not arrive while a
// modal box covers the window. A button left in its pressed colours gets hover or normal ones
// again.
void cvPopup::ResetButtonColours() {
    const wxPoint pointer = wxGetMousePosition();
    for (const wxWeakRef<wxButton>& button : hoverButtons_) {
        if (!button) continue;
        const bool under = button->IsShownOnScreen() && button->GetScreenRect().Contains(pointer);
        applyButtonColours(*this, *button, under ? ButtonColourState::hover : ButtonColourState::normal);
    }
}

void cvPopup::OnButtonEnter(wxMouseEvent& event) {
    if (wxButton* button = findButtonById(event.GetId())) applyButtonColours(*this, *button, ButtonColourState::hover);
}

void cvPopup::OnButtonLeave(wxMouseEvent& event) {
    if (wxButton* button = findButtonById(event.GetId())) applyButtonColours(*this, *button, ButtonColourState::normal);
}

void cvPopup::OnButtonLeftDown(wxMouseEvent& event) {
    if (wxButton* button = findButtonById(event.GetId()))
        applyButtonColours(*this, *button, ButtonColourState::pressed);
    // The button must still see the press itself; without Skip() it would not produce a click.
    event.Skip();
}

// Sends these events to OnChildMouseEvent, which does not skip them. wxWidgets runs the handler
// bound last first, so one that must act on the same window has to be bound after this call.
void cvPopup::BindChildMouseEvents(wxWindow* window) {
    window->Bind(wxEVT_ENTER_WINDOW, &cvPopup::OnChildMouseEvent, this);
    window->Bind(wxEVT_LEAVE_WINDOW, &cvPopup::OnChildMouseEvent, this);
    window->Bind(wxEVT_MOTION, &cvPopup::OnChildMouseEvent, this);
}
