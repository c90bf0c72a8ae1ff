#pragma once
// The log export: one zip file with the settings file and the Cache, Logs and Presets folders of
// the user data folder, for the user to send to support. Entries are deflated, their names are
// stored as UTF-8 (flag set), links are never followed, and an export that fails on the way
// leaves no zip behind.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <wx/dir.h>
#include <wx/string.h>

class wxZipOutputStream;
class ZipFileSink;

// What ends the packing early: the zip file's first failed write, or the caller's cancel.
struct ZipPackingStop {
    const ZipFileSink* sink = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    bool now() const;
};

// Packs one folder tree for the export. Files whose path ends in ".zip" and folders named
// "Final_Zip_To_Send" are left out; empty sub-folders get no entry.
class wxDirZipper_ : public wxDirTraverser {
public:
    wxDirZipper_(wxZipOutputStream& zip, const wxString& folderInZip, const ZipPackingStop* stop = nullptr);
    ~wxDirZipper_() override;

    wxDirTraverseResult OnFile(const wxString& filename) override;
    wxDirTraverseResult OnDir(const wxString& dirname) override;

    // Adds a directory entry; false on a write error.
    bool addDirectory(const wxString& entryName, time_t modified);

    wxZipOutputStream& zip;
    wxString folderInZip;
    wxString root;  // the full path of the parent of the folder being packed
    std::vector<std::string> fileFilters;
    std::vector<std::string> folderFilters;
    bool failed = false;  // a write or read error happened: the export is unusable
    const ZipPackingStop* stop = nullptr;  // not owned; null: nothing stops the packing early
};

// The entry name of a path: the absolute path with the leading root (and its separator) removed,
// prefixed by the folder inside the zip and "/" when that is not empty.
wxString zipEntryName(const wxDirZipper_& zipper, const wxString& path);

// Packs a folder tree; false on a write or read error, or when `stop` says so.
bool zipFolder(wxZipOutputStream& zip, const wxString& folder, const wxString& folderInZip,
               const ZipPackingStop* stop = nullptr);
// Packs one file (nothing when it does not exist); false on a write or read error, or when `stop`
// says so.
bool addFileToZip(wxZipOutputStream& zip, const wxString& file, const wxString& folderInZip,
                  const ZipPackingStop* stop = nullptr);

// How one export ended.
struct LogExportResult {
    std::string zipPath;      // the zip written, UTF-8; empty when none was left
    std::string unwritable;   // the zip file that could not be written (and was removed), else empty
    std::string problem;      // why it could not be written (the system's reason)
    bool cancelled = false;   // stopped by the caller; the partial zip was removed
};

// Writes the export zip into the export folder (emptied first). A write that fails ends the zip
// there, and the partial file is removed; so does a cancel, checked between chunks of each file.
// Safe to run on a thread of its own.
LogExportResult exportZipLogs(const std::atomic<bool>* cancel);
// The same, returning the zip's full path as UTF-8, or an empty text when nothing usable was written.
std::string exportZipLogs();

// Tests: the zip file takes at most `bytes` bytes, the next write failing as on a full disk (0: no limit).
void setLogExportWriteLimitForTesting(std::uint64_t bytes);
