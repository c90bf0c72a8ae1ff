#include "Utils/UserDataFolders.h"

#include "platform/KnownFolders.h"

namespace {
// Creates one level when it is not a directory yet; throws filesystem_error on failure.
void ensureFolder(const std::filesystem::path& folder) {
    if (!std::filesystem::is_directory(folder)) std::filesystem::create_directory(folder);
}
}  // namespace

std::filesystem::path getAppDataFolder(std::string sub) {
    std::filesystem::path path = platformRoamingAppDataFolder();
    if (path.empty()) return path;
    try {
        path /= "Corvantis/";
        ensureFolder(path);
        path /= "Zelkor/";
        ensureFolder(path);
        if (!sub.empty()) {
            path /= sub;
            ensureFolder(path);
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
