#pragma once
// Clearing the host applications' media cache: the cache folders are named in the user's registry
// under SOFTWARE\Adobe\Common <major>.<minor>\Media Cache; inside each, the cache files of known
// kinds are deleted, one folder level, regular files only. Links are never followed, and every
// deletion is logged.
#include <filesystem>
#include <string>
#include <vector>

struct HostRegistryKey;

// What one clearing did. Every file that could not be deleted is counted and logged; the first
// few are listed with the folders that could not be cleared.
struct CacheDeletionReport {
    int foldersFound = 0;  // cache folders the registry names, relative ones included
    int deleted = 0;       // files deleted
    int notDeleted = 0;    // matching files that could not be deleted
    // "path: reason" of each folder that could not be cleared or listed, and of the first
    // kListedUndeletedFiles files that could not be deleted.
    std::vector<std::string> failures;
    // Folder texts of the registry that are not absolute paths: they name no folder and are skipped.
    std::vector<std::string> skippedFolders;
};

// How many undeleted files a report names; the rest are counted (and logged) only.
inline constexpr int kListedUndeletedFiles = 5;

// The text of a REG_SZ value of an open key; empty when missing, of another type or empty.
std::string readRegistryStringAnsi(HostRegistryKey* key, const std::string& valueName);

// The media cache folders that the registry file names, each once, in the order found.
std::vector<std::string> findMediaCacheFolders(const std::filesystem::path& registryFile);

// Deletes the regular files of folder/subFolder whose whole name matches the expression
// (ECMAScript, case-sensitive). A folder text that is not absolute, a folder or sub-folder that is
// a link, and a missing sub-folder are passed over. A file that cannot be deleted is recorded and
// the walk goes on; an error of the listing itself ends the walk and is recorded.
void deleteMatchingCacheFiles(const std::string& folder, const std::string& subFolder, const std::string& expression,
                              CacheDeletionReport& report);

// Finds the folders and deletes every cache file kind in each. A configured folder that is a link
// or missing is not cleared and is recorded as a failure with its path; one that is not an absolute
// path is recorded as skipped.
CacheDeletionReport clearHostMediaCache(const std::filesystem::path& registryFile);

// The registry stand-in of this user: host-registry.reg in the user data folder.
std::filesystem::path hostRegistryFilePath();

// The outcome of the deletions: "The cache has been cleared!" for a clean report, else how many
// files were deleted and how many could not be, with the first few and the folders not cleared.
std::string mediaCacheReportMessage(const CacheDeletionReport& report);

// What the user reads after a clearing: that no cache folder was found in the registry file, that
// nothing was cleared because every folder named was skipped, or the outcome of the deletions (with
// the number of files deleted, 0 included) followed by the registry entries that were skipped.
std::string mediaCacheClearMessage(const CacheDeletionReport& report, const std::filesystem::path& registryFile);
