#include "MediaCacheCleaner.h"

#include <algorithm>
#include <regex>
#include <system_error>

#include <fmt/format.h>

#include "Utils/UserDataFolders.h"
#include "foundation/Logger.h"
#include "platform/HostRegistry.h"

namespace {

constexpr const char* adobeKey = "SOFTWARE\\Adobe";
constexpr std::uint32_t nameBufferStep = 256;

// A real folder, not a link to one; false (quietly) when it is missing or anything else.
bool isRealFolder(const std::filesystem::path& path, std::error_code& error) {
    const auto status = std::filesystem::symlink_status(path, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) error.clear();
        return false;
    }
    return status.type() == std::filesystem::file_type::directory;
}

void recordFailure(CacheDeletionReport& report, const std::filesystem::path& path, const std::error_code& error) {
    ZEL_LOG_WARN("Media cache: {} could not be deleted: {}", path.string(), error.message());
    report.failures.push_back(fmt::format("{}: {}", path.string(), error.message()));
}

// A configured cache folder must itself be a real folder to be cleared. A link is not followed, and
// a link, a missing folder or anything else is recorded as not cleared, with its path. A relative
// text is left to the walk, which passes it over.
bool cacheFolderUsable(const std::string& folder, CacheDeletionReport& report) {
    const std::filesystem::path base(folder);
    if (folder.empty() || !base.is_absolute()) return true;
    std::error_code error;
    const auto status = std::filesystem::symlink_status(base, error);
    std::string problem;
    if (error) problem = error.message();
    else if (status.type() == std::filesystem::file_type::not_found) problem = "the folder does not exist";
    else if (status.type() == std::filesystem::file_type::symlink) problem = "a symbolic link, which is not followed";
    else if (status.type() != std::filesystem::file_type::directory) problem = "not a folder";
    if (problem.empty()) return true;
    ZEL_LOG_WARN("Media cache: folder {} not cleared: {}", folder, problem);
    report.failures.push_back(fmt::format("{}: {}", folder, problem));
    return false;
}

void appendFolderValue(HostRegistryKey* key, const char* valueName, std::vector<std::string>& folders) {
    std::string folder = readRegistryStringAnsi(key, valueName);
    if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
        folders.push_back(std::move(folder));
}

}  // namespace

std::string readRegistryStringAnsi(HostRegistryKey* key, const std::string& valueName) {
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    if (hostRegQueryValue(key, valueName, &type, nullptr, &size) != kRegSuccess || type != kRegSz) return {};
    if (size == 0) return {};
    std::vector<std::uint8_t> buffer(size, 0);
    if (hostRegQueryValue(key, valueName, &type, buffer.data(), &size) != kRegSuccess || type != kRegSz) return {};
    const auto length = std::min<std::size_t>(size, buffer.size());
    const auto end = std::find(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length), 0);
    return std::string(buffer.begin(), end);
}

std::vector<std::string> findMediaCacheFolders(const std::filesystem::path& registryFile) {
    std::vector<std::string> folders;
    HostRegistryKey* adobe = nullptr;
    if (hostRegOpenCurrentUserKey(registryFile, adobeKey, &adobe) != kRegSuccess) return folders;

    const std::regex commonKey("^Common \\d+\\.\\d+$", std::regex::ECMAScript);
    std::vector<char> name(nameBufferStep);
    for (std::uint32_t index = 0;;) {
        auto length = static_cast<std::uint32_t>(name.size());
        const long result = hostRegEnumKey(adobe, index, name.data(), &length);
        if (result == kRegMoreData) {
            name.resize(name.size() + nameBufferStep);
            continue;
        }
        if (result != kRegSuccess) break;
        ++index;
        const std::string subKey(name.data(), length);
        if (!std::regex_match(subKey, commonKey)) continue;
        HostRegistryKey* mediaCache = nullptr;
        if (hostRegOpenKey(adobe, subKey + "\\Media Cache", &mediaCache) != kRegSuccess) continue;
        appendFolderValue(mediaCache, "DatabasePath", folders);
        appendFolderValue(mediaCache, "FolderPath", folders);
        hostRegCloseKey(mediaCache);
    }
    hostRegCloseKey(adobe);
    return folders;
}

void deleteMatchingCacheFiles(const std::string& folder, const std::string& subFolder, const std::string& expression,
                              CacheDeletionReport& report) {
    std::regex pattern;
    try {
        pattern = std::regex(expression, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
        return;
    }
    const std::filesystem::path base(folder);
    // A relative text would resolve against whatever the current folder happens to be.
    if (folder.empty() || !base.is_absolute()) {
        ZEL_LOG_WARN("Media cache: ignoring folder '{}' that is not an absolute path", folder);
        return;
    }
    const std::filesystem::path directory = base / subFolder;
    std::error_code error;
    if (!isRealFolder(base, error) || !isRealFolder(directory, error)) {
        if (error) recordFailure(report, directory, error);
        return;
    }

    std::filesystem::directory_iterator it(directory, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::filesystem::path path = it->path();
        const auto status = it->symlink_status(error);
        if (error) break;
        if (status.type() != std::filesystem::file_type::regular) continue;
        if (!std::regex_match(path.filename().string(), pattern)) continue;
        // remove() unlinks the name itself: a link put in its place meanwhile is never followed.
        if (!std::filesystem::remove(path, error)) {
            if (!error) continue;  // gone by now
            if (error == std::errc::no_such_file_or_directory) {
                error.clear();
                continue;
            }
            recordFailure(report, path, error);
            return;
        }
        ++report.deleted;
        ZEL_LOG_INFO("Media cache file deleted: {}", path.string());
    }
    if (error) recordFailure(report, directory, error);
}

CacheDeletionReport clearHostMediaCache(const std::filesystem::path& registryFile) {
    CacheDeletionReport report;
    for (const std::string& folder : findMediaCacheFolders(registryFile)) {
        if (!cacheFolderUsable(folder, report)) continue;
        deleteMatchingCacheFiles(folder, "Media Cache", "^(.*)\\.mcdb$", report);
        deleteMatchingCacheFiles(folder, "Media Cache Files", "^(.*)\\.cfa$", report);
        deleteMatchingCacheFiles(folder, "Media Cache Files", "^(.*)\\.ims$", report);
        deleteMatchingCacheFiles(folder, "Media Cache Files", "^(.*)\\.prmdc2$", report);
    }
    ZEL_LOG_INFO("Media cache cleared: {} files deleted, {} failures", report.deleted, report.failures.size());
    return report;
}

std::filesystem::path hostRegistryFilePath() {
    const std::filesystem::path folder = getAppDataFolder("");
    if (folder.empty()) return {};
    return folder / "host-registry.reg";
}

std::string mediaCacheReportMessage(const CacheDeletionReport& report) {
    if (report.failures.empty()) return "The cache has been cleared!";
    std::string text = "The cache could not be cleared completely. These files or folders could not be deleted:";
    constexpr std::size_t shown = 10;
    for (std::size_t i = 0; i < report.failures.size() && i < shown; ++i) text += "\n" + report.failures[i];
    if (report.failures.size() > shown) text += fmt::format("\n(and {} more)", report.failures.size() - shown);
    return text;
}
