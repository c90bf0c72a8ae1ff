/*
 * Builds the application object and passes files that the system asks to open on to the pop-up.
 * Files that arrive before a window is registered wait in pendingFiles_ until SetPopup hands them
 * over. SetPopup and MacOpenFiles take the same lock, so a list is either delivered or queued. The
 * other Mac handlers only trace their call.
 */
#include <wx/init.h>

#include "Utils/cvLogging.h"
#include "wxUI/cvPopup.h"

wxAppConsole* createPopupApp();

namespace {

constexpr const char kTraceSource[] = "cvCommon\\Source\\wxUI\\cvPopup";

void trace(const std::string& message, const char* function) {
    if (traceLevelEnabled(TraceLevel::Info)) traceLog(message, TraceLevel::Info, kTraceSource, function);
}

}  // namespace

wxAppConsole* createPopupApp() {
    // Compares the wxWidgets build settings compiled in here with those of the library, before an
    // application object exists that could depend on them.
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "Zelkor");
    return new cvPopupApp;
}

cvPopupApp::cvPopupApp() = default;
cvPopupApp::~cvPopupApp() = default;

bool cvPopupApp::OnInit() {
    trace("cvPopupApp - OnInit", "OnInit");
    return wxApp::OnInit();
}

int cvPopupApp::OnExit() {
    trace("cvPopupApp - OnExit", "OnExit");
    return wxApp::OnExit();
}

void cvPopupApp::SetPopup(cvPopup* popup) {
    trace("cvPopupApp - SetPopup", "SetPopup");
    lock_.lock("SetPopup");
    popup_ = popup;
    // A null popup only unregisters the window. With a window, OpenFiles runs even when nothing
    // was queued.
    if (popup_) popup_->OpenFiles(pendingFiles_);
    lock_.unlock();
}

void cvPopupApp::MacNewFile() { trace("cvPopupApp - MacNewFile", "MacNewFile"); }

void cvPopupApp::MacOpenFile(const wxString& path) {
    trace("cvPopupApp - MacOpenFile : " + path.utf8_string(), "MacOpenFile");
}

void cvPopupApp::MacOpenFiles(const wxArrayString& files) {
    if (traceLevelEnabled(TraceLevel::Info)) {
        std::string text = "cvPopupApp - MacOpenFiles : ";
        for (const wxString& file : files) text += "\n  - " + file.utf8_string();
        trace(text, "MacOpenFiles");
    }
    lock_.lock("MacOpenFiles");
    if (popup_) {
        popup_->OpenFiles(files);
    } else if (pendingFiles_.empty()) {
        pendingFiles_ = files;
    } else {
        // Appending keeps files from earlier calls in front.
        for (const wxString& file : files) pendingFiles_.Add(file);
    }
    lock_.unlock();
}

void cvPopupApp::MacOpenURL(const wxString& address) {
    trace("cvPopupApp - MacOpenUrl : " + address.utf8_string(), "MacOpenURL");
}

void cvPopupApp::MacReopenApp() { trace("cvPopupApp - MacReopenApp", "MacReopenApp"); }
