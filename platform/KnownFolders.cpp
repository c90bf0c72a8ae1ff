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
}  // namespace

std::filesystem::path platformRoamingAppDataFolder() {
    std::filesystem::path folder = baseFolder();
    if (folder.empty()) return folder;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) return {};
    return folder;
}
