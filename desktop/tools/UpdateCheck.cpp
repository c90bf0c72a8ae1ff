/*
 * Decides whether an update check is due, downloads a zip archive on a worker thread and hands a
 * build number to the window as an event. The thread removes leftovers, downloads under a size
 * limit, reads one entry, deletes the archive and posts the number, with 0 standing for no usable
 * result. Cancelling goes through the shared link: the download callback and the zip loop poll its
 * state, and its mutex keeps detaching and posting apart.
 */
#include "UpdateCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>

#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "platform/KnownFolders.h"

wxDEFINE_EVENT(EVT_UPDATE_CHECK_RESULT, wxCommandEvent);

namespace {

std::int64_t unixNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string stampPath(const std::string& folder) { return folder + kUpdateStampName; }

}  // namespace

std::string updateCheckFolder() {
    const std::optional<std::string> roaming = platformUserRoamingFolder();
    std::string folder;
    if (roaming && !roaming->empty()) folder = *roaming + "/Corvantis";
    folder += "/";
    return folder;
}

bool isUpdateCheckDue(const std::string& folder, std::int64_t nowUnixMs) {
    struct stat info {};
    if (::stat(stampPath(folder).c_str(), &info) != 0) return true;
    // Seconds are widened to 64 bits before multiplying. A stamp of 1000 s and 500000000 ns
    // becomes 1000500 ms, so the check is due from 87400500 ms on.
    const std::int64_t modifiedMs =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    return nowUnixMs >= modifiedMs + kUpdateCheckIntervalMs;
}

bool isUpdateCheckDue(const std::string& folder) { return isUpdateCheckDue(folder, unixNowMs()); }

void touchUpdateStamp(const std::string& folder) {
    const std::string path = stampPath(folder);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // A stamp that could not be opened keeps its old time or stays absent, so the check does not
    // count as done.
    if (fd < 0) return;
    ::futimens(fd, nullptr);  // access and modification times: now
    ::close(fd);
}

// For example " +42\n" gives 42, "12abc" gives 12, and "-5" and "abc" give 0. A caller cannot tell
// a real 0 from a failure.
std::uint32_t parseBuildNumberText(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint64_t value = 0;
    bool digits = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        digits = true;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        // Testing after each digit keeps value within 32 bits before the next multiplication, so
        // the 64-bit sum cannot overflow however long the text is; "4294967296" stops here.
        if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
    }
    if (!digits || (negative && value != 0)) return 0;
    return static_cast<std::uint32_t>(value);
}

std::uint32_t readBuildNumberFromArchive(const std::string& zipPath, const std::string& entryName,
                                         const std::function<bool()>& mayGoOn) {
    std::FILE* file = std::fopen(zipPath.c_str(), "rb");
    if (!file) return 0;
    // Silences the library's own messages about a damaged archive while this function runs; the
    // caller learns of it through the 0.
    wxLogNull noLog;
    wxFFileInputStream fileStream(file);  // owns and closes the file
    if (!fileStream.IsOk()) return 0;
    wxZipInputStream zip(fileStream, wxConvUTF8);
    const wxString wanted = wxString::FromUTF8(entryName);
    std::unique_ptr<wxZipEntry> entry;
    while (mayGoOn()) {
        entry.reset(zip.GetNextEntry());
        if (!entry) return 0;
        // The whole name is compared, so an entry of the same name inside a folder of the archive
        // does not match.
        if (entry->IsDir() || entry->GetName(wxPATH_NATIVE) != wanted) continue;
        if (!zip.OpenEntry(*entry)) return 0;
        char bytes[kBuildNumberEntryMaxBytes];
        zip.Read(bytes, sizeof bytes);
        const size_t got = zip.LastRead();
        // Nothing read without reaching the end is a read error. The buffer has no terminating
        // zero, which is why the text below is built with its length.
        if (got == 0 && !zip.Eof()) return 0;
        return parseBuildNumberText(std::string(bytes, got));
    }
    return 0;
}

void UpdateCheckLink::cancelAndDetach() {
    // Waits for a post in progress; once this returns, nothing more is queued to the owner, and
    // the window may go.
    std::lock_guard<std::mutex> lock(mutex_);
    cancel_.exchange(true);
    owner_ = nullptr;
}

bool UpdateCheckLink::attached() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return owner_ != nullptr;
}

bool UpdateCheckLink::postResult(int number) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked under the same mutex as the detaching, so the owner cannot be detached between this
    // test and the queueing. wxQueueEvent takes over the event, which is therefore not deleted
    // here.
    if (!owner_ || cancel_.load()) return false;
    auto* event = new wxCommandEvent(EVT_UPDATE_CHECK_RESULT, 0);
    event->SetInt(number);
    wxQueueEvent(owner_, event);
    return true;
}

// Each notification that calls this doubles as a poll of the cancel flag, so a cancel takes effect
// at the next one.
std::int32_t CvDownloadCancelCallback::abortWhenCancelled() const {
    return thread_->Cancelled() ? kEAbort : kSOk;
}
std::int32_t CvDownloadCancelCallback::OnStartBinding() { return abortWhenCancelled(); }
std::int32_t CvDownloadCancelCallback::GetPriority(std::int32_t*) { return kENotImpl; }
std::int32_t CvDownloadCancelCallback::OnLowResource() { return abortWhenCancelled(); }
std::int32_t CvDownloadCancelCallback::OnProgress(std::uint64_t, std::uint64_t) { return abortWhenCancelled(); }
std::int32_t CvDownloadCancelCallback::OnStopBinding(std::int32_t) { return kSOk; }
std::int32_t CvDownloadCancelCallback::OnDataAvailable(std::uint64_t) { return abortWhenCancelled(); }
std::int32_t CvDownloadCancelCallback::OnObjectAvailable() { return kSOk; }

// A joinable thread does not delete itself: its creator has to wait for it and then destroy it.
MyThread::MyThread(wxEvtHandler* owner, const wxString& zipEntryName, const wxString& url, const wxString& folder,
                   const wxString& zipFileName)
    : wxThread(wxTHREAD_JOINABLE),
      link_(std::make_shared<UpdateCheckLink>(owner)),
      url_(url),
      zipEntryName_(zipEntryName),
      folder_(folder),
      zipFileName_(zipFileName) {}

MyThread::~MyThread() = default;

// TestDestroy may be called only from the running thread itself, so other threads must ask
// Cancelled() instead.
bool MyThread::MayGoOn() { return !TestDestroy() && link_->attached() && !link_->cancelled(); }

wxThread::ExitCode MyThread::Entry() {
    const std::string zipPath = (folder_ + zipFileName_).utf8_string();
    const std::string url = url_.utf8_string();
    ::unlink(zipPath.c_str());
    // A cached copy could otherwise answer the download with an outdated archive.
    platformDeleteUrlCacheEntry(url);

    bool downloaded = false;
    if (!link_->cancelled()) {
        CvDownloadCancelCallback callback(this);
        UrlDownloadLimits limits;
        limits.maxBytes = kChangelogArchiveMaxBytes;
        downloaded = platformUrlDownloadToFile(url, zipPath, &callback, limits) >= 0;
    }
    std::uint32_t number = 0;
    if (downloaded && MayGoOn())
        number = readBuildNumberFromArchive(zipPath, zipEntryName_.utf8_string(), [this] { return MayGoOn(); });
    ::unlink(zipPath.c_str());

    // A failed download still posts 0, while a cancelled check posts nothing. postResult tests
    // again under the lock, because a cancel can arrive right after MayGoOn.
    if (MayGoOn()) link_->postResult(downloaded ? static_cast<int>(number) : 0);
    return nullptr;
}
