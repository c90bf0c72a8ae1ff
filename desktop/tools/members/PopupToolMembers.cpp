// The members of the pop-up window (and its settings subclass) that the tools define: the daily
// update check with its offer, and the about page.
#include <wx/msgdlg.h>

#include "AboutPanel.h"
#include "UpdateCheck.h"
#include "Utils/FileOperations.h"
#include "Utils/TextConversions.h"
#include "platform/ShellLauncher.h"
#include "wxUI/WebNavigationFilter.h"
#include "wxUI/cvPopup.h"
#include "zelHostPopup.h"


namespace {
constexpr const char* makerSiteAddress = "https://zelkor.example";
constexpr const char* downloadPageAddress = "https://zelkor.example/Zelkor/Download";
}  // namespace

void cvPopup::StartUpdateCheck() {
    if (updateCheckInProgress_) return;
    if (downloadThread_) DownloadThreadClose();

    const std::string folder = updateCheckFolder();
    host_->updateFolder = utf8ToWstring(folder);
    // Without a roaming folder the text is a lone separator: no stamp or archive goes there.
    if (folder == "/") return;
    createDirectory(folder);
    if (!isUpdateCheckDue(folder)) return;
    touchUpdateStamp(folder);

    auto* thread = new MyThread(this, wxString::FromUTF8(host_->changelogEntryName),
                                wxString::FromUTF8(host_->changelogArchiveLink), wxString::FromUTF8(folder),
                                wxString::FromUTF8(host_->changelogArchiveName));
    downloadThread_ = thread;
    if (thread->Create() == wxTHREAD_NO_ERROR && thread->Run() == wxTHREAD_NO_ERROR) {
        updateCheckInProgress_ = true;
        return;
    }
    delete thread;
    downloadThread_ = nullptr;
}

void cvPopup::OnUpdateCheckDone(wxCommandEvent& event) {
    updateCheckInProgress_ = false;
    if (event.GetInt() >= 1) OnNewVersionAvailable(event.GetInt());
    if (downloadThread_) DownloadThreadClose();
}

void cvPopup::DownloadThreadClose() {
    if (!downloadThread_) return;
    // Cancelling makes the download give up at its next progress call; the thread is always joined,
    // so it never outlives the window or the toolkit.
    downloadThread_->Cancel();
    {
        wxCriticalSectionLocker lock(downloadThreadLock_);
        downloadThread_->Wait(wxTHREAD_WAIT_BLOCK);
    }
    delete downloadThread_;
    downloadThread_ = nullptr;
    updateCheckInProgress_ = false;
}

void zelHostPopup::OnNewVersionAvailable(int version) {
    if (static_cast<unsigned>(version) <= static_cast<unsigned>(host_->updateBuildNumber)) return;
    const wxString text = wxString("A new version of Zelkor is available ! Download now on ") + makerSiteAddress +
                          "  \n Please click OK to be redirected to our website";
    if (wxMessageBox(text, "Update !", wxOK | wxCANCEL) == wxOK && mayOpenInBrowser(downloadPageAddress))
        openWebAddressOrTell(downloadPageAddress);
}

// The about page of the pop-up window.
wxWindow* cvPopup::BuildAboutPage() {
    aboutPage_ = new bexHostDialog(this, mainPanel_, wxID_ANY);
    aboutPageWindow_ = aboutPage_;
    return aboutPageWindow_;
}
