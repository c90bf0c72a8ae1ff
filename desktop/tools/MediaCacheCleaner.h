#pragma once
// Clearing the host applications' media cache: the cache folders are named in the user's registry
// under SOFTWARE\Adobe\Common <major>.<minor>\Media Cache; inside each, the cache files of known
// kinds are deleted, one folder level, regular files only. Links are never followed, and every
// deletion is logged.
#include <filesystem>
#include <string>
#include <vector>

struct HostRegistryKey;

// What one clearing did: files deleted, and one line per walk that stopped on an error.
struct CacheDeletionReport {
    int deleted = 0;
    std::vector<std::string> failures;
};

// The text of a REG_SZ value of an open key; empty when missing, of another type or empty.
std::string readRegistryStringAnsi(HostRegistryKey* key, const std::string& valueName);

// The media cache folders that the registry file names, each once, in the order found.
std::vector<std::string> findMediaCacheFolders(const std::filesystem::path& registryFile);

// Deletes the regular files of folder/subFolder whose whole name matches the expression
// (ECMAScript, case-sensitive). A folder text that is not absolute, a folder or sub-folder that is
// a link, and a missing sub-folder are passed over. The first error ends this walk and is recorded.
void deleteMatchingCacheFiles(const std::string& folder, const std::string& subFolder, const std::string& expression,
                              CacheDeletionReport& report);

// Finds the folders and deletes every cache file kind in each. A configured folder that is a link
// or missing is not cleared and is recorded as a failure with its path.
CacheDeletionReport clearHostMediaCache(const std::filesystem::path& registryFile);

// The registry stand-in of this user: host-registry.reg in the user data folder.
std::filesystem::path hostRegistryFilePath();

// "The cache has been cleared!" for a clean report, else a text naming what could not be deleted.
std::string mediaCacheReportMessage(const CacheDeletionReport& report);
