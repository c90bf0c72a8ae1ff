#pragma once
// The desktop program's GUI application object and the base of its pop-up window: a dialog with
// an owner-drawn tab strip, four pages (two plain panels for the subclass, the user-guide web
// view, the about page), a separator line and a bottom row with two links and the OK and Cancel
// buttons. Run modally, it returns 5100 for OK and 5101 for every other way of closing.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/font.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/thread.h>
#include <wx/weakref.h>

#include "Adobe/cvHost.h"
#include "Utils/cvMutex.h"

class wxWebView;
class wxWebViewEvent;
class qsTabs;
class bexHostDialog;  // the about page
class MyThread;       // the update check's download thread
class cvPopup;
class wxModalDialogHook;

// Modal return codes of the pop-up: closed with OK, closed any other way.
inline constexpr int kPopupReturnOk = 5100;      // wxID_OK
inline constexpr int kPopupReturnCancel = 5101;  // wxID_CANCEL

// Window ids the pop-up gives its buttons; id 2 (and 1004) paint as the primary button.
inline constexpr int kPopupOkButtonId = 2;
inline constexpr int kPopupCancelButtonId = 3;

// Result of the update check, queued by the download thread to the window: a wxCommandEvent with
// id 0 whose integer is the newest build number (0 when unknown).
wxDECLARE_EVENT(EVT_UPDATE_CHECK_RESULT, wxCommandEvent);

// The application-creation function that the GUI library calls when the program starts it; a
// static initialiser registers it.
wxAppConsole* createPopupApp();

// Opens a web address in the default browser without holding the window up. When that fails the
// failure is logged and, once the current event has been handled, the user is told with the
// address, to open it by hand.
void openWebAddressOrTell(const std::string& address);

// One tab descriptor; a pop-up has four, tab i shows page i.
struct PopupTab {
    bool visible = false;
    std::string label;  // UTF-8
};

// wxApp already is the event filter that the application object is (wxAppConsoleBase derives
// from wxEventFilter), so it is not named a second time as a base.
class cvPopupApp : public wxApp {
public:
    cvPopupApp();
    ~cvPopupApp() override;

    bool OnInit() override;
    int OnExit() override;

    virtual void SetPopup(cvPopup* popup);
    virtual void MacNewFile();
    virtual void MacOpenFile(const wxString& path);
    virtual void MacOpenFiles(const wxArrayString& files);
    virtual void MacOpenURL(const wxString& address);
    virtual void MacReopenApp();

private:
    cvPopup* popup_ = nullptr;  // not owned
    cvMutex lock_{""};
    wxArrayString pendingFiles_;
};

class cvPopup : public wxDialog {
public:
    // The parent argument is not used: the dialog is always top-level.
    cvPopup(wxWindow* parent, const wxString& title, const wxPoint& position, const wxSize& size,
            zelHostWX* host, long style);
    ~cvPopup() override;

    virtual void OpenFiles(const wxArrayString& files);
    virtual bool CanClose(bool byButtonOrKey, bool accepted);
    virtual void OnClosing(bool byButtonOrKey, bool accepted);
    virtual void OnChildMouseEvent(wxMouseEvent& event);
    virtual void OnNewVersionAvailable(int version);
    virtual void OnTabChanged(bool byUser);

    // Builds frame, pages, tab strip and buttons; called once by the subclass's constructor.
    void BuildContent();
    // Lays the window out once the subclass has filled and placed its pages.
    void FinishLayout();
    // Shows one page; -1 shows the current selection again.
    void ShowTab(int page);
    // Moves the keyboard focus to the first control of the shown page (the OK button when the page
    // has none) unless it already is on a shown control of this window. A control hidden with its
    // page would keep the focus, and the keys (Escape too) would reach no window.
    void KeepFocusOnShownPage();

    void BindKeyHandlers(wxWindow* window);
    void BindButtonHover(wxButton* button);
    // Gives every button bound for hover the colours of where the pointer is now: hover over it,
    // normal elsewhere. Run after a modal box closes, since GTK sends no leave event across the
    // box's grab and a button would stay painted hovered or pressed.
    void ResetButtonColours();
    void BindChildMouseEvents(wxWindow* window);

    // Theme colour table of the host identity.
    wxColour ThemeColour(int index) const;
    void SetThemeColour(int index, const wxColour& colour);
    void ApplyTheme();
    void ApplyThemeColours(wxWindow* window);
    void FitToSizer(wxSizer* sizer);

    // Update check (defined with the update check).
    void StartUpdateCheck();
    void OnUpdateCheckDone(wxCommandEvent& event);
    void DownloadThreadClose();

    // Creates the about page as a child of the main panel, stores it and returns it as a window
    // (defined with the about page).
    wxWindow* BuildAboutPage();

    zelHostWX* Host() const { return host_; }
    wxPanel* MainPanel() const { return mainPanel_; }
    wxPanel* Page0() const { return page0_; }
    wxPanel* Page1() const { return page1_; }
    wxWebView* WebView() const { return webView_; }
    wxWindow* AboutPage() const { return aboutPageWindow_; }
    wxBoxSizer* ContentSizer() const { return contentSizer_; }
    wxButton* OkButton() const { return okButton_; }
    wxButton* CancelButton() const { return cancelButton_; }
    qsTabs* TabStrip() const { return tabStrip_; }
    int SelectedPage() const { return selectedPage_; }
    std::array<PopupTab, 4>& Tabs() { return tabs_; }
    int InitialTab() const { return initialTab_; }
    void SetInitialTab(int tab) { initialTab_ = tab; }

protected:
    void OnCloseWindow(wxCloseEvent& event);
    void OnExitCommand(wxCommandEvent& event);
    void OnTabSelected(wxCommandEvent& event);
    void OnOkButton(wxCommandEvent& event);
    void OnCancelButton(wxCommandEvent& event);
    void OnWebViewNavigating(wxWebViewEvent& event);
    void OnButtonEnter(wxMouseEvent& event);
    void OnButtonLeave(wxMouseEvent& event);
    void OnButtonLeftDown(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnKeyUp(wxKeyEvent& event);

    // Asks CanClose, then OnClosing, stops the update check and ends the modal loop with code.
    void CloseWith(bool byButtonOrKey, bool accepted, int code);

    zelHostWX* host_ = nullptr;  // not owned
    int initialTab_ = 0;
    std::array<PopupTab, 4> tabs_{};
    qsTabs* tabStrip_ = nullptr;
    wxButton* cancelButton_ = nullptr;
    wxButton* okButton_ = nullptr;
    wxFont buttonFont_;
    float paddingFactor_ = 0.75f;
    int buttonHeight_ = 0;
    wxSize buttonMinSize_{-1, 0};
    int selectedPage_ = 0;
    int tallestPage_ = 0;
    wxPanel* mainPanel_ = nullptr;
    wxWebView* webView_ = nullptr;
    wxPanel* page0_ = nullptr;
    wxPanel* page1_ = nullptr;
    bexHostDialog* aboutPage_ = nullptr;
    wxWindow* aboutPageWindow_ = nullptr;  // the about page as a window
    wxBoxSizer* contentSizer_ = nullptr;
    wxBoxSizer* buttonRowSizer_ = nullptr;
    wxBoxSizer* mainSizer_ = nullptr;
    std::vector<wxWeakRef<wxButton>> hoverButtons_;
    std::unique_ptr<wxModalDialogHook> modalBoxWatch_;  // registered while the window lives

    // Update check state.
    bool updateCheckInProgress_ = false;
    MyThread* downloadThread_ = nullptr;
    wxCriticalSection downloadThreadLock_;

    wxDECLARE_EVENT_TABLE();
};
