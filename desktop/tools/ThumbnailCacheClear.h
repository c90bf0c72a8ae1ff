#pragma once
// Clearing the importer's thumbnail cache database from the desktop program.
#include <filesystem>

#include "foundation/NrResult.h"

class ThumbnailDatabase;

// Opens the cache when needed, empties and compacts it, then closes it so that a later call opens
// it afresh. A nearly full disk does not stop the clearing (it only stops new thumbnails). Code 0
// when the cache is empty afterwards or there is no cache file; a cache file that could not be
// opened (another program holds it, say) is a failure, never reported as cleared. Never throws.
NrResult clearThumbnailCache(ThumbnailDatabase& database, const std::filesystem::path& cacheFile);

// The same on the process-wide cache and its file in the user data folder's Cache folder.
NrResult clearThumbnailCache();

// The text shown after a clearing: "The cache has been cleared!" or the failure's details.
std::string thumbnailCacheClearMessage(const NrResult& result);
