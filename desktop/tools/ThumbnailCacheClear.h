#pragma once
// Clearing the importer's thumbnail cache database from the desktop program.
#include <filesystem>
#include <string>

#include "foundation/NrResult.h"

class ThumbnailDatabase;

// Opens the cache when needed, empties and compacts it, then closes it so that a later call opens
// it afresh. A nearly full disk does not stop the clearing (it only stops new thumbnails). Code 0
// when the cache is empty afterwards or there is no cache file; a cache file that could not be
// opened (another program holds it, say) is a failure, never reported as cleared. Never throws.
NrResult clearThumbnailCache(ThumbnailDatabase& database, const std::filesystem::path& cacheFile);

// Where the thumbnail cache lives: cache.db in the user data folder's Cache folder (created when
// missing), or why that folder is not there.
struct ThumbnailCacheLocation {
    std::filesystem::path file;  // empty when the folder is not there
    std::string folderProblem;   // then: which folder could not be made, and why
};
ThumbnailCacheLocation locateThumbnailCache();

// The same on the process-wide cache and its file.
NrResult clearThumbnailCache(const ThumbnailCacheLocation& location);
NrResult clearThumbnailCache();

// The text shown after a clearing: "The cache has been cleared!" or the failure's details.
std::string thumbnailCacheClearMessage(const NrResult& result);
// The same, a failure followed by the cache's path (or the folder that could not be made) and
// what the user can do.
std::string thumbnailCacheClearMessage(const NrResult& result, const ThumbnailCacheLocation& location);
