#include "Utils/FileOperations.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "Utils/Utf8Path.h"
#include "platform/NativeFiles.h"
#include "platform/ShellLauncher.h"

namespace {
constexpr int kMaxRemovalDepth = 50;
constexpr unsigned kFileTypeMask = 0xF000;
constexpr unsigned kDirectoryType = 0x4000;
}  // namespace

std::string joinPath(const std::string& base, const std::string& component) {
    Utf8Path path(base, 0);
    path.appendComponent(component);
    return path.text();
}

bool isDirectory(const std::string& path) {
    unsigned mode = 0;
    return nativeFileMode(Utf8Path(path, 0).text(), mode) && (mode & kFileTypeMask) == kDirectoryType;
}

bool pathExists(const std::string& path) { return Utf8Path(path, 0).exists(); }

namespace {

// The folder's text with '\' separators and one trailing '\', and the names of its entries as the
// system gives them ("." and ".." left out); no names when the folder cannot be read.
std::string listFolderNames(const std::string& folder, std::vector<std::string>& names) {
    names.clear();
    const Utf8Path base(folder, ToBackslashes | AddTrailingBackslash);
    Utf8Path pattern = base;
    pattern.appendComponent("*");
    std::vector<std::string> listed;
    if (!nativeListFolder(pattern.text(), listed)) return base.text();
    for (std::string& name : listed) {
        if (name == "." || name == "..") continue;
        names.push_back(std::move(name));
    }
    return base.text();
}

std::string entryText(const std::string& base, const std::string& name) { return std::string((base + name).c_str()); }

}  // namespace

void listFolderEntries(const std::string& folder, std::vector<std::string>& entries) {
    entries.clear();
    std::vector<std::string> names;
    const std::string base = listFolderNames(folder, names);
    for (const std::string& name : names) entries.push_back(entryText(base, name));
}

OperationResult createDirectory(const std::string& path) {
    const Utf8Path folder(path, ToBackslashes | StripTrailingSeparators);
    // Only a folder counts: a file of that name is no folder, whatever created it.
    if (folder.exists() && isDirectory(folder.text())) return {};
    const int error = nativeMakeDirectory(folder.text());
    if (error == 0 || (error == EEXIST && isDirectory(folder.text()))) return {};
    std::string message = "Impossible to create Directory at : " + folder.text();
    message += error == EACCES ? " - Privilege Access Error" : " (error " + std::to_string(error) + ")";
    return makeFailureResult(message);
}

OperationResult removeFile(const std::string& path) {
    // A symbolic link is removed itself, also when what it points to is gone.
    if (!Utf8Path(path, 0).exists() && !nativeIsSymbolicLink(path)) return {};
    if (nativeRemoveFile(path) != 0) return makeFailureResult("Impossible to remove file " + path);
    return {};
}

OperationResult removeDirectory(const std::string& path) {
    const int error = nativeRemoveDirectory(path);
    if (error == 0) return {};
    return makeFailureResult("Impossible to remove Directory at : " + path + " : " +
                             std::generic_category().message(error));
}

OperationResult removeFolderRecursif(const std::string& path, int depth, bool removeSelf) {
    if (depth > kMaxRemovalDepth) return makeFailureResult("removeFolderRecursif - Max Depth Reached");
    // An empty path would name the root folder through the listing pattern.
    if (path.empty()) return makeFailureResult("removeFolderRecursif - Empty Path");
    if (removeSelf && nativeIsSymbolicLink(path)) return removeFile(path);
    std::vector<std::string> names;
    const std::string base = listFolderNames(path, names);
    for (const std::string& name : names) {
        const std::string entry = entryText(base, name);
        // A name with a backslash cannot be named through a path here (every '\' is a separator):
        // it would reach another entry, or none, and the real one would stay behind.
        if (name.find('\\') != std::string::npos) return makeFailureResult("Impossible to remove file " + entry);
        const bool folder = !nativeIsSymbolicLink(entry) && isDirectory(entry);
        const OperationResult result = folder ? removeFolderRecursif(entry, depth + 1, true) : removeFile(entry);
        if (result.failed) return result;
    }
    if (removeSelf) return removeDirectory(path);
    return {};
}

ShowingFolder startShowInExplorer(const std::string& path) {
    // Selecting the item cannot be asked of the opener here: it opens the folder that holds it.
    std::string item = nativePath(path);
    while (item.size() > 1 && item.back() == '/') item.pop_back();
    std::string folder = std::filesystem::path(item).parent_path().string();
    if (folder.empty()) folder.assign(1, '.');
    const std::string parent = Utf8Path(path, 0).parentFolder();
    if (!pathExists(path) && !pathExists(parent))
        return ShowingFolder{std::move(folder), OpenerWatch::failed("neither it nor its folder exists")};
    OpenerWatch watch = watchDesktopOpener(folder);
    return ShowingFolder{std::move(folder), std::move(watch)};
}

ShownFolder showInExplorer(const std::string& path) {
    ShowingFolder showing = startShowInExplorer(path);
    return ShownFolder{std::move(showing.folder), showing.watch.wait()};
}

void openOutputFileStream(std::ofstream& stream, const std::string& path, std::ios::openmode mode) {
    std::ofstream opened;
    nativeOpenOutputFile(opened, path, mode | std::ios::out);
    stream.close();
    stream = std::move(opened);
}
