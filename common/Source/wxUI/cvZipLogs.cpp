/*
 * Packs the settings file and the cache, log and presets folders into one new zip and reports how
 * that went. exportZipLogs collects the paths, writeExportZip creates the file and packInto fills
 * it through addFileToZip and zipFolder. The folder walk shares one wxDirZipper_, which holds the
 * filters, the root that entry names are cut from and the failed flag that ends the walk. Sources
 * that are missing or cannot be opened are passed over, while a read error, a write error or a
 * cancel ends the packing and removes the partial zip.
 */
#include "wxUI/cvZipLogs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <system_error>

#include <wx/datetime.h>
#include <wx/log.h>
#include <wx/zipstrm.h>

#include "Utils/CommonAppInfo.h"
#include "Utils/FileOperations.h"
#include "Utils/Timestamp.h"
#include "Utils/UserDataFolders.h"
#include "Utils/cvLogging.h"
#include "platform/NativeFiles.h"
#include "wxUI/ZipFileSink.h"
#include "wxUI/wxUiLog.h"

namespace {

constexpr std::size_t copyChunk = 64 * 1024;

std::atomic<std::uint64_t> writeLimitForTesting{0};

std::string utf8(const wxString& text) { return text.utf8_string(); }
wxString fromUtf8(const std::string& text) { return wxString::FromUTF8(text); }

// Zip dates start in 1980; an unknown or earlier time is stored as 1980-01-01.
wxDateTime zipDate(time_t seconds) {
    const wxDateTime earliest(1, wxDateTime::Jan, 1980);
    if (seconds <= 0) return earliest;
    wxDateTime date(seconds);
    if (!date.IsValid() || date < earliest) return earliest;
    return date;
}

// Uses lstat, so a link would report its own time and not its target's. A failure gives 0, which
// zipDate turns into the earliest date.
time_t modificationTime(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mtim.tv_sec;
}

bool matchesAny(const std::vector<std::string>& filters, const std::string& path) {
    for (const std::string& filter : filters) {
        try {
            // regex_match must cover the whole path, which is why the filters start with \".*\".
            // The filter for zip files matches /a/b.zip but neither /a/b.zip.txt nor /a/b.ZIP.
            if (std::regex_match(path, std::regex(filter, std::regex::ECMAScript))) return true;
        } catch (const std::regex_error&) {
            // an invalid filter matches nothing
        }
    }
    return false;
}

// An entry whose name is marked as UTF-8 (general purpose flag bit 11).
class Utf8ZipEntry : public wxZipEntry {
public:
    // wxInvalidOffset leaves the size open, so the entry takes however many bytes copyInto reads,
    // even if the file grows meanwhile.
    Utf8ZipEntry(const wxString& name, const wxDateTime& date) : wxZipEntry(name, date, wxInvalidOffset) {
        SetFlags(GetFlags() | wxZIP_LANG_ENC_UTF8);
    }
};

// The caller passes the entry to PutNextEntry, which takes ownership of it; nothing here deletes
// it.
wxZipEntry* newEntry(const wxString& name, time_t modified) {
    auto* entry = new Utf8ZipEntry(name, zipDate(modified));
    entry->SetMethod(wxZIP_METHOD_DEFLATE);
    return entry;
}

// Copies the open file into the current entry; false on a read or write error or a stop.
bool copyInto(wxZipOutputStream& zip, int fd, const ZipPackingStop* stop) {
    std::unique_ptr<char[]> buffer(new char[copyChunk]);
    for (;;) {
        // Checked before each chunk of 64 KiB, so a cancel also takes effect in the middle of a
        // large file.
        if (stop && stop->now()) return false;
        const ssize_t got = ::read(fd, buffer.get(), copyChunk);
        if (got < 0) return false;
        if (got == 0) return true;
        zip.Write(buffer.get(), static_cast<size_t>(got));
        if (zip.LastWrite() != static_cast<size_t>(got) || !zip.IsOk()) return false;
    }
}

// Adds one regular file; a file that cannot be opened is passed over (true).
bool addFileEntry(wxZipOutputStream& zip, const std::string& path, const wxString& name, const ZipPackingStop* stop) {
    // O_NOFOLLOW makes the open fail on a link, even one put in place after the walk looked at the
    // path. O_NONBLOCK keeps the open from hanging on a named pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return true;
    struct stat info {};
    // Asks the open descriptor and not the path, so the answer holds for the very file that is
    // read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return true;
    }
    bool ok = zip.PutNextEntry(newEntry(name, info.st_mtim.tv_sec)) && copyInto(zip, fd, stop);
    ::close(fd);
    // CloseEntry stands first so that it also runs after a failed copy; with ok in front, the
    // entry would stay open.
    ok = zip.CloseEntry() && ok;
    return ok && !(stop && stop->now());
}

// Holds the trace log's lock while entries are added.
struct TraceLogLock {
    TraceLogLock() { traceLogMutex().lock(); }
    ~TraceLogLock() { traceLogMutex().unlock(); }
};

void removeFileQuietly(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace

// Either pointer may be null and then never asks for a stop. A failed sink counts too, so the
// remaining files are not read for a zip that cannot be completed.
bool ZipPackingStop::now() const { return (sink && sink->failed()) || (cancel && cancel->load()); }

wxDirZipper_::wxDirZipper_(wxZipOutputStream& zipStream, const wxString& folder, const ZipPackingStop* packingStop)
    : zip(zipStream), folderInZip(folder), stop(packingStop) {}

wxDirZipper_::~wxDirZipper_() = default;

bool wxDirZipper_::addDirectory(const wxString& entryName, time_t modified) {
    auto* entry = newEntry(entryName, modified);
    entry->SetIsDir(true);
    // Replaces the deflate method set by newEntry, since a folder entry has no data to compress.
    entry->SetMethod(wxZIP_METHOD_STORE);
    const bool ok = zip.PutNextEntry(entry) && zip.CloseEntry() && !(stop && stop->now());
    // OnDir ignores the return value and looks at this flag instead.
    if (!ok) failed = true;
    return ok;
}

wxString zipEntryName(const wxDirZipper_& zipper, const wxString& path) {
    std::string absolute = std::filesystem::absolute(std::filesystem::path(utf8(path))).lexically_normal().string();
    std::string root = utf8(zipper.root);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // The character after the root must be a slash, so root /data/app shortens
    // /data/app/logs/a.log to logs/a.log but does not cut into /data/app2/a.log. Root \"/\" is its
    // own case because it already ends in the slash. A path outside the root only loses its
    // leading slashes.
    if (!root.empty() && absolute.starts_with(root) &&
        (absolute.size() == root.size() || absolute[root.size()] == '/' || root == "/"))
        absolute.erase(0, root.size());
    while (!absolute.empty() && absolute.front() == '/') absolute.erase(0, 1);
    wxString name = fromUtf8(absolute);
    if (!zipper.folderInZip.empty()) name = zipper.folderInZip + "/" + name;
    return name;
}

wxDirTraverseResult wxDirZipper_::OnFile(const wxString& filename) {
    const std::string path = utf8(filename);
    if (matchesAny(fileFilters, path)) return wxDIR_CONTINUE;
    // False means a copy error or a stop; a file that could not be opened returns true and the
    // walk goes on.
    if (!addFileEntry(zip, path, zipEntryName(*this, filename), stop)) failed = true;
    return failed ? wxDIR_STOP : wxDIR_CONTINUE;
}

wxDirTraverseResult wxDirZipper_::OnDir(const wxString& dirname) {
    const std::string path = utf8(dirname);
    // wxDIR_IGNORE makes traverse skip the folder with everything below it.
    if (matchesAny(folderFilters, path)) return wxDIR_IGNORE;
    std::error_code error;
    std::filesystem::directory_iterator it(path, error);
    if (error) return wxDIR_IGNORE;
    // An empty folder gets no entry of its own.
    if (it != std::filesystem::directory_iterator()) addDirectory(zipEntryName(*this, dirname), modificationTime(path));
    return failed ? wxDIR_STOP : wxDIR_CONTINUE;
}

namespace {

// Walks a folder like wxDir::Traverse with files, folders and hidden entries, but never follows a
// link: links to files or folders are passed over, so nothing outside the tree is packed and a
// link cannot make the walk loop.
bool traverse(const std::string& folder, wxDirZipper_& zipper) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return true;
    // Subfolders are gathered first and entered after the loop, so a folder's own files come
    // before those of its subfolders.
    std::vector<std::string> subFolders;
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        // symlink_status describes the link itself, so a link matches neither branch below.
        const auto status = it->symlink_status(error);
        if (error) break;
        const std::string path = it->path().string();
        if (status.type() == std::filesystem::file_type::regular) {
            if (zipper.OnFile(fromUtf8(path)) == wxDIR_STOP) return false;
        } else if (status.type() == std::filesystem::file_type::directory) {
            subFolders.push_back(path);
        }
    }
    for (const std::string& sub : subFolders) {
        const wxDirTraverseResult result = zipper.OnDir(fromUtf8(sub));
        if (result == wxDIR_STOP) return false;
        if (result == wxDIR_CONTINUE && !traverse(sub, zipper)) return false;
    }
    return !zipper.failed;
}

}  // namespace

bool zipFolder(wxZipOutputStream& zip, const wxString& folder, const wxString& folderInZip,
               const ZipPackingStop* stop) {
    const std::string path = utf8(folder);
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (error || status.type() != std::filesystem::file_type::directory) return true;
    // Opened only to learn whether the folder can be listed; if not, nothing is added for it, not
    // even its own entry.
    std::filesystem::directory_iterator probe(path, error);
    if (error) return true;

    wxDirZipper_ zipper(zip, folderInZip, stop);
    if (!folderInZip.empty() && !zipper.addDirectory(folderInZip, time(nullptr))) return false;
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path)).lexically_normal();
    // With a trailing slash, /a/logs/ has no last name and its parent is /a/logs. Without this
    // step the root below would become /a/logs instead of /a, and the entries would lose their
    // logs/ prefix.
    if (!absolute.has_filename()) absolute = absolute.parent_path();
    zipper.root = fromUtf8(absolute.parent_path().string());
    if (!zipper.addDirectory(zipEntryName(zipper, fromUtf8(absolute.string())), modificationTime(path))) return false;
    // Keeps existing zips out, including the one being written should it lie inside a packed
    // folder. The filters apply to what the walk finds, not to the top folder itself.
    zipper.fileFilters = {".*\\.zip$"};
    zipper.folderFilters = {".*(\\\\|\\/)Final_Zip_To_Send$"};
    return traverse(absolute.string(), zipper);
}

bool addFileToZip(wxZipOutputStream& zip, const wxString& file, const wxString& folderInZip,
                  const ZipPackingStop* stop) {
    const std::string path = utf8(file);
    std::error_code error;
    // A missing file counts as success. A link passes this test but is then passed over by
    // addFileEntry.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return true;
    wxDirZipper_ zipper(zip, folderInZip, stop);
    if (!folderInZip.empty() && !zipper.addDirectory(folderInZip, time(nullptr))) return false;
    wxString name = fromUtf8(std::filesystem::path(path).filename().string());
    if (!folderInZip.empty()) name = folderInZip + "/" + name;
    return addFileEntry(zip, path, name, stop);
}

// An export that has already created its sink keeps the limit it started with.
void setLogExportWriteLimitForTesting(std::uint64_t bytes) { writeLimitForTesting = bytes; }

namespace {

// What the export packs, in this order: the settings file (when there is one), then the folders.
struct ExportSources {
    std::string settingsFile;
    std::vector<std::string> folders;
};

// Packs the sources into the zip; false when something failed or the packing was stopped.
bool packInto(wxZipOutputStream& zip, const ExportSources& sources, const ZipPackingStop& stop) {
    TraceLogLock traceLock;
    bool ok = true;
    // Caught here so that writeExportZip still closes the zip and removes the partial file.
    try {
        if (!sources.settingsFile.empty())
            ok = addFileToZip(zip, fromUtf8(nativePath(sources.settingsFile)), "", &stop);
        for (const std::string& folder : sources.folders)
            if (ok) ok = zipFolder(zip, fromUtf8(nativePath(folder)), "", &stop);
    } catch (const std::exception& e) {
        wxUiLog(WxUiLogLevel::error, "exportZipLogs", std::string("Log export failed: ") + e.what());
        ok = false;
    }
    return ok;
}

// Writes the zip file at zipPath (which must not exist yet); on a failure or a cancel the file is
// removed and the outcome says why.
LogExportResult writeExportZip(const std::string& zipPath, const ExportSources& sources,
                               const std::atomic<bool>* cancel) {
    LogExportResult outcome;
    // O_EXCL fails if anything already has this name, so no file is overwritten and the removal
    // below only concerns a file created by this call.
    const int fd = ::open(zipPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        outcome.unwritable = zipPath;
        outcome.problem = std::generic_category().message(errno);
        wxUiLog(WxUiLogLevel::error, "exportZipLogs", "Log export could not create " + zipPath + ": " + outcome.problem);
        return outcome;
    }
    // The zip stream is closed before the sink finishes the file.
    ZipFileSink sink(fd, writeLimitForTesting.load());
    bool ok = true;
    {
        wxZipOutputStream zip(sink, -1, wxConvUTF8);
        ok = packInto(zip, sources, ZipPackingStop{&sink, cancel});
        // Close writes the zip's directory, so its result counts as well; it runs even when
        // packing failed.
        ok = zip.Close() && ok;
    }
    ok = sink.finish() && ok;
    // Read after the file is finished, so a cancel that comes late still discards a complete zip.
    outcome.cancelled = cancel && cancel->load();
    if (ok && !outcome.cancelled) {
        wxUiLog(WxUiLogLevel::info, "exportZipLogs", "Logs exported to " + zipPath);
        outcome.zipPath = zipPath;
        return outcome;
    }
    removeFileQuietly(zipPath);
    // A sink failure is reported ahead of a cancel, because only it gives the caller a path and a
    // reason.
    if (sink.failed()) {
        outcome.unwritable = zipPath;
        outcome.problem = sink.failure();
        wxUiLog(WxUiLogLevel::error, "exportZipLogs", "Log export failed while writing " + zipPath + ": " + outcome.problem);
    } else if (outcome.cancelled) {
        wxUiLog(WxUiLogLevel::info, "exportZipLogs", "Log export cancelled; " + zipPath + " removed");
    } else {
        wxUiLog(WxUiLogLevel::error, "exportZipLogs", "Log export failed while writing " + zipPath);
    }
    return outcome;
}

}  // namespace

LogExportResult exportZipLogs(const std::atomic<bool>* cancel) {
    // No message box of the toolkit from here, whichever thread this runs on.
    wxLogNull noLog;
    try {
        std::string exportFolder;
        if (getFinalLogFolder(exportFolder).failed) return {};
        // Has to come before the new zip is created, which goes into this same folder.
        if (isDirectory(exportFolder)) removeFolderRecursif(exportFolder, 0, false);

        const CommonAppInfo info = commonAppInfo();
        const std::string zipPath =
            nativePath(joinPath(exportFolder, info.productName + "_logs_TO_SEND_" + makeTimestamp() + ".zip"));

        std::string logFolder, cacheFolder, settingsFile, presetsFolder;
        if (getLogFolder(logFolder).failed || getUserCacheFolder(cacheFolder).failed) return {};
        // Without a settings file name the path stays empty, and packInto then leaves the file
        // out.
        if (!info.settingsFileName.empty() && createIniFileIfMissing(settingsFile).failed) return {};
        if (getUserPresetsFolder(presetsFolder).failed) return {};
        if (pathExists(zipPath)) return {};
        return writeExportZip(zipPath, ExportSources{settingsFile, {cacheFolder, logFolder, presetsFolder}}, cancel);
    } catch (const std::exception& e) {
        wxUiLog(WxUiLogLevel::error, "exportZipLogs", std::string("Log export failed: ") + e.what());
        return {};
    }
}

// Cannot be cancelled and returns only the path, so the reason for a failure is found in the log
// alone.
std::string exportZipLogs() { return exportZipLogs(nullptr).zipPath; }
