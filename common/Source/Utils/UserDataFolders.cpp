/*
 * Builds the per-user folder paths and creates the folders on the way. getAppDataFolder extends a
 * filesystem path level by level. The UTF-8 functions all start with getUserHomeFolder and then
 * extend the same out string, so out is also their work space and may hold a partial path after a
 * failure. Each step returns at once when the one before it failed.
 */
#include "Utils/UserDataFolders.h"

#include <fstream>

#include "Utils/CommonAppInfo.h"
#include "Utils/FileOperations.h"
#include "Utils/Utf8Path.h"
#include "Utils/Utf8Text.h"
#include "platform/KnownFolders.h"

namespace {

// Creates one level when it is not a directory yet; false when it is not a directory afterwards.
bool ensureFolder(const std::filesystem::path& folder) {
    if (std::filesystem::is_directory(folder)) return true;
    std::filesystem::create_directory(folder);
    // Tested again because create_directory also returns false when the folder appeared after the
    // first test.
    return std::filesystem::is_directory(folder);
}

bool isSeparator(const CodePointBytes& codePoint) {
    // The size test comes first because utf8CodePointAt gives an empty list for a position it
    // cannot reach.
    return codePoint.size() == 1 && (codePoint[0] == '/' || codePoint[0] == '\\');
}

// Creates every level of the path, from the first one below the root down to the path itself.
OperationResult createEveryLevel(const std::string& path) {
    std::string levels = path;
    // Only the constructor's effect is wanted: it edits levels in place, and the code below reads
    // levels itself.
    const Utf8Path forward(&levels);  // '/' separators, no trailing separator
    const std::int64_t length = utf8Length(levels);
    // Starts at 1 so that a leading '/' does not ask for a folder with an empty name. For
    // '/home/u/Corvantis' the separators at 5 and 7 create '/home' and '/home/u'.
    for (std::int64_t i = 1; i < length; ++i) {
        if (!isSeparator(utf8CodePointAt(levels, i))) continue;
        const OperationResult result = createDirectory(utf8Substr(levels, 0, static_cast<std::uint64_t>(i)));
        if (result.failed) return result;
    }
    // No separator follows the last level, so the loop has not created it.
    return createDirectory(levels);
}

OperationResult homeSubFolder(std::string& out, const std::string& name) {
    const OperationResult home = getUserHomeFolder(out);
    if (home.failed) return home;
    out = joinPath(out, name);
    return createDirectory(out);
}

}  // namespace

std::filesystem::path getAppDataFolder(std::string sub) {
    std::filesystem::path path = platformRoamingAppDataFolder();
    if (path.empty()) return path;
    // The filesystem calls used here throw on errors such as denied access; the handler turns that
    // into the same empty result.
    try {
        // The '/' at the end of each name is what leaves a trailing separator when sub is empty.
        path /= "Corvantis/";
        if (!ensureFolder(path)) return {};
        path /= "Zelkor/";
        if (!ensureFolder(path)) return {};
        if (!sub.empty()) {
            path /= sub;
            if (!ensureFolder(path)) return {};
        }
    } catch (...) {
        return {};
    }
    return path;
}

std::filesystem::path getConfigFilePath() {
    std::filesystem::path folder = getAppDataFolder("");
    if (folder.empty()) return {};
    return folder / "Config.toml";
}

OperationResult getUserHomeFolder(std::string& out) {
    const std::optional<std::string> profile = platformUserRoamingFolder();
    if (!profile) return makeFailureResult("getUserHomeFolder - Impossible to get USERPROFILE env ...");
    out = *profile;
    // out already holds the profile path at this point, so a failure here does not restore its
    // former value.
    if (out.empty() || !pathExists(out)) return makeFailureResult("Impossible to get User Folder Path ...");
    out = joinPath(out, "Corvantis");
    // The sub-folder is joined only after this, so its parents exist when the last call creates
    // it.
    if (const OperationResult levels = createEveryLevel(out); levels.failed) return levels;
    out = joinPath(out, commonAppInfo().userDataSubFolderName);
    return createDirectory(out);
}

OperationResult getUserLogsFolder(std::string& out, const std::string& name) {
    return homeSubFolder(out, name.empty() ? std::string("Logs") : name);
}

OperationResult getUserCacheFolder(std::string& out) { return homeSubFolder(out, "Cache"); }

OperationResult getUserPresetsFolder(std::string& out) { return homeSubFolder(out, "Presets"); }

OperationResult createIniFileIfMissing(std::string& out) {
    const OperationResult home = getUserHomeFolder(out);
    if (home.failed) return home;
    out = joinPath(out, commonAppInfo().settingsFileName);
    // A folder with the file's name would satisfy the existence test below, so its removal has to
    // come first.
    if (pathExists(out) && isDirectory(out)) removeDirectory(out);  // a non-empty folder stays
    if (pathExists(out)) return {};
    std::ofstream file;
    // Appending creates the file without ever truncating one that appeared meanwhile.
    openOutputFileStream(file, out, std::ios::app | std::ios::binary);
    if (!file.is_open()) return makeFailureResult("Impossible to open new Ini File");
    file.close();
    return {};
}
