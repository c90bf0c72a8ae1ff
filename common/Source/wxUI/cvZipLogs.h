#pragma once
// The log export: one zip file with the settings file and the Cache, Logs and Presets folders of
// the user data folder, for the user to send to support. Entries are deflated, their names are
// stored as UTF-8 (flag set), links are never followed, and an export that fails on the way
// leaves no zip behind.
#include <string>
#include <vector>

#include <wx/dir.h>
#include <wx/string.h>

class wxZipOutputStream;

// Packs one folder tree for the export. Files whose path ends in ".zip" and folders named
// "Final_Zip_To_Send" are left out; empty sub-folders get no entry.
class wxDirZipper_ : public wxDirTraverser {
public:
    wxDirZipper_(wxZipOutputStream& zip, const wxString& folderInZip);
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
};

// The entry name of a path: the absolute path with the leading root (and its separator) removed,
// prefixed by the folder inside the zip and "/" when that is not empty.
wxString zipEntryName(const wxDirZipper_& zipper, const wxString& path);

// Packs a folder tree; false on a write or read error.
bool zipFolder(wxZipOutputStream& zip, const wxString& folder, const wxString& folderInZip);
// Packs one file (nothing when it does not exist); false on a write or read error.
bool addFileToZip(wxZipOutputStream& zip, const wxString& file, const wxString& folderInZip);

// Writes the export zip into the export folder (emptied first) and returns its full path as
// UTF-8, or an empty text when nothing usable was written.
std::string exportZipLogs();
