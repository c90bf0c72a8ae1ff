/*
 * Finds media cache folders named in a registry file, deletes files with certain extensions from
 * two fixed subfolders of each, and words the outcome for the user. clearHostMediaCache drives the
 * work: findMediaCacheFolders gives the folder texts, cacheFolderUsable filters them, and
 * deleteMatchingCacheFiles runs once per file pattern. One CacheDeletionReport is passed through
 * these steps and gathers counts, failures and skipped folders. The message functions only read
 * that report, so they must come after the clearing. A failure at one file or folder is recorded
 * and the work goes on with the next.
 */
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
        // A missing path is no failure here, so the error is cleared. Callers can then tell "not
        // there" (false, no error) from "could not be checked" (false with an error).
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) error.clear();
        return false;
    }
    return status.type() == std::filesystem::file_type::directory;
}

// A folder that could not be listed (or walked to its end).
void recordFailure(CacheDeletionReport& report, const std::filesystem::path& path, const std::error_code& error) {
    ZEL_LOG_WARN("Media cache: {} could not be listed: {}", path.string(), error.message());
    report.failures.push_back(fmt::format("{}: {}", path.string(), error.message()));
}

// A file that could not be deleted: always counted and logged, listed while the list is short.
void recordUndeletedFile(CacheDeletionReport& report, const std::filesystem::path& path, const std::error_code& error) {
    ZEL_LOG_WARN("Media cache: {} could not be deleted: {}", path.string(), error.message());
    // The old count is compared and then raised, so the count goes on past the limit while the
    // list stops growing. mediaCacheReportMessage works out the unlisted rest from that
    // difference.
    if (report.notDeleted++ < kListedUndeletedFiles)
        report.failures.push_back(fmt::format("{}: {}", path.string(), error.message()));
}

// A configured cache folder must itself be a real folder to be cleared. A link is not followed, and
// a link, a missing folder or anything else is recorded as not cleared, with its path. A relative
// text would resolve against whatever the current folder happens to be: it is recorded as skipped.
bool cacheFolderUsable(const std::string& folder, CacheDeletionReport& report) {
    const std::filesystem::path base(folder);
    if (!base.is_absolute()) {
        ZEL_LOG_WARN("Media cache: folder '{}' skipped: not an absolute path", folder);
        report.skippedFolders.push_back(folder);
        return false;
    }
    std::error_code error;
    // Looks at the name itself, not at what a link points to, which is how a link can be told from
    // a folder. A missing folder may show up as an error or as the type not_found; both end up in
    // problem.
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

// One folder is often named by more than one value or version key. Keeping it once means it is
// cleared once and counted once in foldersFound. Texts are compared exactly, so two spellings of
// one folder count as two.
void appendFolderValue(HostRegistryKey* key, const char* valueName, std::vector<std::string>& folders) {
    std::string folder = readRegistryStringAnsi(key, valueName);
    if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
        folders.push_back(std::move(folder));
}

}  // namespace

std::string readRegistryStringAnsi(HostRegistryKey* key, const std::string& valueName) {
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    // The first call passes no buffer and only asks for type and size; the second fetches the
    // bytes. A missing value, a type other than text or a failed call gives an empty string.
    if (hostRegQueryValue(key, valueName, &type, nullptr, &size) != kRegSuccess || type != kRegSz) return {};
    if (size == 0) return {};
    std::vector<std::uint8_t> buffer(size, 0);
    if (hostRegQueryValue(key, valueName, &type, buffer.data(), &size) != kRegSuccess || type != kRegSz) return {};
    // The second call may change size, so the length is held within the buffer.
    const auto length = std::min<std::size_t>(size, buffer.size());
    // Stored text may or may not carry its closing zero: the three bytes 'a', 'b', 0 give "ab",
    // and 'a', 'b' alone give "ab" too.
    const auto end = std::find(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length), 0);
    return std::string(buffer.begin(), end);
}

// Returns the folder texts in the order in which they are found, unchecked. An empty list means
// that the key could not be opened or that no value named a folder.
std::vector<std::string> findMediaCacheFolders(const std::filesystem::path& registryFile) {
    std::vector<std::string> folders;
    HostRegistryKey* adobe = nullptr;
    if (hostRegOpenCurrentUserKey(registryFile, adobeKey, &adobe) != kRegSuccess) return folders;

    // Accepts version keys such as "Common 14.0" and passes over "Common Files" or "Common 14".
    const std::regex commonKey("^Common \\d+\\.\\d+$", std::regex::ECMAScript);
    std::vector<char> name(nameBufferStep);
    for (std::uint32_t index = 0;;) {
        // The length goes in as the buffer's size and comes out as the name's length, so it is set
        // again on each turn.
        auto length = static_cast<std::uint32_t>(name.size());
        const long result = hostRegEnumKey(adobe, index, name.data(), &length);
        if (result == kRegMoreData) {
            // The index is not advanced here: the same key is asked for again with a larger
            // buffer, 512 bytes after the first 256.
            name.resize(name.size() + nameBufferStep);
            continue;
        }
        // The end of the list and any real error both stop the loop; the folders found so far are
        // kept.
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

// Deletes the regular files directly inside folder/subFolder whose whole name matches the
// expression; deeper folders are not entered. It makes its own checks of the folder, so it does
// not rely on cacheFolderUsable having run. An expression that does not compile deletes nothing.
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
    // Both levels must be real folders, so a subfolder that is a link to some other place is not
    // entered. A missing subfolder ends the call quietly, since a cache folder need not hold both.
    if (!isRealFolder(base, error) || !isRealFolder(directory, error)) {
        if (error) recordFailure(report, directory, error);
        return;
    }

    std::filesystem::directory_iterator it(directory, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::filesystem::path path = it->path();
        const auto status = it->symlink_status(error);
        // Leaves the loop with the error still set, so the folder is recorded as not walked to its
        // end after the loop.
        if (error) break;
        if (status.type() != std::filesystem::file_type::regular) continue;
        // The match covers the whole name and respects case: "a.mcdb" is deleted, "a.mcdb.bak" and
        // "a.MCDB" stay.
        if (!std::regex_match(path.filename().string(), pattern)) continue;
        // remove() unlinks the name itself: a link put in its place meanwhile is never followed.
        if (!std::filesystem::remove(path, error)) {
            if (!error) continue;  // gone by now
            // A file that vanished in the meantime is neither a deletion nor a failure. The error
            // has to be cleared in both cases, because the loop condition would otherwise end the
            // walk at this file.
            const bool gone = error == std::errc::no_such_file_or_directory;
            if (!gone) recordUndeletedFile(report, path, error);
            // The next files may still be deleted.
            error.clear();
            continue;
        }
        ++report.deleted;
        ZEL_LOG_INFO("Media cache file deleted: {}", path.string());
    }
    if (error) recordFailure(report, directory, error);
}

CacheDeletionReport clearHostMediaCache(const std::filesystem::path& registryFile) {
    CacheDeletionReport report;
    const std::vector<std::string> folders = findMediaCacheFolders(registryFile);
    // Counts skipped and unusable folders too; mediaCacheClearMessage compares this number with
    // the skipped ones.
    report.foldersFound = static_cast<int>(folders.size());
    for (const std::string& folder : folders) {
        if (!cacheFolderUsable(folder, report)) continue;
        // Each call lists its subfolder anew and deletes one kind of file, adding to the same
        // report. Files with other extensions are left alone.
        deleteMatchingCacheFiles(folder, "Media Cache", "^(.*)\\.mcdb$", report);
        deleteMatchingCacheFiles(folder, "Media Cache Files", "^(.*)\\.cfa$", report);
        deleteMatchingCacheFiles(folder, "Media Cache Files", "^(.*)\\.ims$", report);
        deleteMatchingCacheFiles(folder, "Media Cache Files", "^(.*)\\.prmdc2$", report);
    }
    ZEL_LOG_INFO("Media cache cleared: {} folders, {} files deleted, {} not deleted, {} failures, {} skipped",
                 report.foldersFound, report.deleted, report.notDeleted, report.failures.size(),
                 report.skippedFolders.size());
    return report;
}

std::filesystem::path hostRegistryFilePath() {
    const std::filesystem::path folder = getAppDataFolder("");
    // Without a user data folder the path is empty, not a bare file name that would resolve
    // against the current folder.
    if (folder.empty()) return {};
    return folder / "host-registry.reg";
}

namespace {

std::string files(int count) { return count == 1 ? "1 file" : fmt::format("{} files", count); }

}  // namespace

std::string mediaCacheReportMessage(const CacheDeletionReport& report) {
    // Both tests are needed: a folder that could not be listed adds a failure while notDeleted
    // stays 0.
    if (report.failures.empty() && report.notDeleted == 0) return "The cache has been cleared!";
    std::string text = fmt::format("The cache could not be cleared completely: {} deleted, {} could not be deleted.",
                                   files(report.deleted), report.notDeleted);
    text += "\n\nNot deleted or not cleared:";
    for (const std::string& line : report.failures) text += "\n" + line;
    // Three files over the limit give "... and 3 files more"; exactly at the limit the line is
    // left out.
    if (report.notDeleted > kListedUndeletedFiles)
        text += fmt::format("\n... and {} more, listed in the Zelkor Desktop log.",
                            files(report.notDeleted - kListedUndeletedFiles));
    text += "\n\nClose Premiere Pro and Media Encoder, make sure your user account may delete files in these "
            "folders, and try again.";
    return text;
}

std::string mediaCacheClearMessage(const CacheDeletionReport& report, const std::filesystem::path& registryFile) {
    // No folder at all gets its own text, since "cleared" would be misleading. The existence test
    // only chooses between an absent registry file and one without folders.
    if (report.foldersFound == 0) {
        std::error_code error;
        const bool exists = std::filesystem::exists(registryFile, error);
        return "No Premiere Pro media cache folder was found, so nothing was cleared: the folders are read from " +
               registryFile.string() + (exists ? ", which names none." : ", which does not exist.") +
               " Start Premiere Pro once so that it records its media cache folders, or clear the cache in "
               "Premiere Pro's Media Cache preferences.";
    }
    // With 2 folders found and 2 skipped nothing was looked at; with 1 of 2 skipped the normal
    // report is used and the skipped one is listed below it. foldersFound is above 0 here, so an
    // empty skipped list cannot satisfy the test.
    const bool noFolderUsable = report.skippedFolders.size() >= static_cast<std::size_t>(report.foldersFound);
    std::string text;
    if (noFolderUsable) {
        // Every folder named was skipped: nothing was looked at, let alone deleted.
        text = "Nothing was cleared: no media cache folder named in " + registryFile.string() +
               " is an absolute path, so none of them names a folder that could be cleared.";
    } else {
        text = mediaCacheReportMessage(report);
        // A clean clearing says how many files went, also when the folders held none.
        if (report.failures.empty() && report.notDeleted == 0) text += " " + files(report.deleted) + " deleted.";
    }
    if (!report.skippedFolders.empty()) {
        text += "\n\nSkipped, because they are not absolute paths (set in " + registryFile.string() + "):";
        for (const std::string& folder : report.skippedFolders) text += "\n" + folder;
        text += "\nSet the media cache folder again in Premiere Pro's Media Cache preferences.";
    }
    return text;
}
