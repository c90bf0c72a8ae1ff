/*
 * Derives one base folder from the environment, read again on each call, and tries to create it.
 * The two public functions differ on failure: one returns an empty path, the other still returns
 * the path text.
 */
#include "platform/KnownFolders.h"

#include <cstdlib>
#include <system_error>

namespace {
std::filesystem::path baseFolder() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".local" / "share";
    }
    return {};
}

bool ensureFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Tested separately because create_directories returns false for a folder that already exists.
    return std::filesystem::is_directory(folder, ec);
}
}  // namespace

std::filesystem::path platformRoamingAppDataFolder() {
    std::filesystem::path folder = baseFolder();
    if (folder.empty() || !ensureFolder(folder)) return {};
    return folder;
}

std::optional<std::string> platformUserRoamingFolder() {
    const std::filesystem::path folder = baseFolder();
    if (folder.empty()) return std::nullopt;
    ensureFolder(folder);  // a failure shows as a folder that does not exist
    return folder.string();
}
