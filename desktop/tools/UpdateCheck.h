#pragma once
// The daily update check: at most once in 24 hours (a stamp file's modification time counts), a
// background thread downloads the maker's changelog archive, reads the newest build number from
// one entry, and queues it to the window as EVT_UPDATE_CHECK_RESULT. Closing the window cancels
// the download and joins the thread; the thread and the window share only an UpdateCheckLink, so
// nothing reaches a window that has gone.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <wx/event.h>
#include <wx/thread.h>

#include "platform/UrlDownload.h"

// Result of the check: a wxCommandEvent with id 0 whose integer is the newest build number.
wxDECLARE_EVENT(EVT_UPDATE_CHECK_RESULT, wxCommandEvent);

inline constexpr const char* kUpdateStampName = "cvUpdateCheck.stamp";
inline constexpr std::int64_t kUpdateCheckIntervalMs = 86400000;
// The build-number entry holds a short decimal number; no more of it is ever read.
inline constexpr std::size_t kBuildNumberEntryMaxBytes = 64;
// The changelog archive is small; anything larger is refused.
inline constexpr std::uint64_t kChangelogArchiveMaxBytes = 4u * 1024u * 1024u;

// The maker's folder with a trailing separator (the roaming folder + "/Corvantis/"), or "/" when
// the roaming folder is unknown, in which case no check runs.
std::string updateCheckFolder();

// True when no stamp exists in the folder, its time cannot be read, or it is 24 hours old or more.
bool isUpdateCheckDue(const std::string& folder);
bool isUpdateCheckDue(const std::string& folder, std::int64_t nowUnixMs);
// Creates or truncates the stamp and sets its times to now; failures are ignored.
void touchUpdateStamp(const std::string& folder);

// An unsigned 32-bit decimal number: leading white space, an optional sign, digits up to the first
// other character. 0 without digits, when out of range, or negative.
std::uint32_t parseBuildNumberText(const std::string& text);

// The build number in the archive's root entry of that name (case-sensitive); 0 when the archive or
// the entry is missing or unreadable. mayGoOn is asked between entries; false stops with 0.
std::uint32_t readBuildNumberFromArchive(const std::string& zipPath, const std::string& entryName,
                                         const std::function<bool()>& mayGoOn);

// What the thread and the window share. The window detaches (under the mutex) before it goes;
// the thread posts its result under the same mutex, only while attached and not cancelled.
class UpdateCheckLink {
public:
    explicit UpdateCheckLink(wxEvtHandler* owner) : owner_(owner) {}
    void cancelAndDetach();
    bool cancelled() const { return cancel_.load(); }
    bool attached() const;
    // Queues the result to the owner; false when detached or cancelled.
    bool postResult(int number);

private:
    mutable std::mutex mutex_;
    wxEvtHandler* owner_;  // not owned; null once detached
    std::atomic<bool> cancel_{false};
};

class MyThread;

// The status callback of one download: aborts as soon as the check is cancelled.
class CvDownloadCancelCallback : public UrlDownloadStatusCallback {
public:
    explicit CvDownloadCancelCallback(MyThread* thread) : thread_(thread) {}
    std::int32_t OnStartBinding() override;
    std::int32_t GetPriority(std::int32_t* priority) override;
    std::int32_t OnLowResource() override;
    std::int32_t OnProgress(std::uint64_t progress, std::uint64_t progressMax) override;
    std::int32_t OnStopBinding(std::int32_t result) override;
    std::int32_t OnDataAvailable(std::uint64_t bytesSoFar) override;
    std::int32_t OnObjectAvailable() override;

private:
    std::int32_t abortWhenCancelled() const;
    MyThread* thread_;
};

// The download thread (joinable).
class MyThread : public wxThread {
public:
    MyThread(wxEvtHandler* owner, const wxString& zipEntryName, const wxString& url, const wxString& folder,
             const wxString& zipFileName);
    ~MyThread() override;

    // Sets the cancel flag and detaches the owner; the thread then sends nothing.
    void Cancel() { link_->cancelAndDetach(); }
    bool Cancelled() const { return link_->cancelled(); }
    // False once the check is cancelled, the owner detached or the thread asked to end.
    bool MayGoOn();
    std::shared_ptr<UpdateCheckLink> Link() const { return link_; }

protected:
    ExitCode Entry() override;

private:
    std::shared_ptr<UpdateCheckLink> link_;
    wxString url_;
    wxString zipEntryName_;
    wxString folder_;
    wxString zipFileName_;
};
