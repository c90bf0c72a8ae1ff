#pragma once
// File and folder operations on UTF-8 paths (either separator): tests, listing, creation and
// removal, showing an item in the file browser, opening an output file stream.
#include <fstream>
#include <string>
#include <vector>

#include "Utils/OperationResult.h"
#include "platform/ShellLauncher.h"

// base with the component appended (see Utf8Path::appendComponent).
std::string joinPath(const std::string& base, const std::string& component);
// True when the path names an existing folder (links followed); false when it cannot be read.
bool isDirectory(const std::string& path);
bool pathExists(const std::string& path);
// Fills the list with the folder's entries (the folder's text with '\' separators and one trailing
// '\', then the name), in the system's order, hidden ones included; empty when it cannot be read.
void listFolderEntries(const std::string& folder, std::vector<std::string>& entries);
// Creates one folder level; an existing folder counts as success.
OperationResult createDirectory(const std::string& path);
// Removes a file (or a symbolic link itself) when it exists.
OperationResult removeFile(const std::string& path);
// Removes an empty folder.
OperationResult removeDirectory(const std::string& path);
// Removes everything inside the folder, sub-folders recursively, and the folder itself when
// removeSelf is set. Symbolic links found inside are removed, never followed. Fails at once for an
// empty path and for a depth above 50; stops at the first failure. An entry whose name holds a
// backslash cannot be named through a path (the separator) and is a failure.
OperationResult removeFolderRecursif(const std::string& path, int depth, bool removeSelf);
// What showInExplorer did: the folder it asked the desktop's opener to show (native separators),
// and whether that worked.
struct ShownFolder {
    std::string folder;
    OpenerOutcome outcome;
};
// Opens the file browser on the folder that holds the item, when the item or that folder exists;
// otherwise nothing is started and the outcome says so.
ShownFolder showInExplorer(const std::string& path);
// The same without waiting for the opener: the folder, and the opener's watch to poll.
struct ShowingFolder {
    std::string folder;
    OpenerWatch watch;
};
ShowingFolder startShowInExplorer(const std::string& path);
// Replaces the stream by a new one opened on the path with mode | out (failbit set on failure).
void openOutputFileStream(std::ofstream& stream, const std::string& path, std::ios::openmode mode);
