#include "ThumbnailCacheClear.h"

#include <exception>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "Utils/UserDataFolders.h"
#include "foundation/Logger.h"
#include "foundation/ThumbnailDatabase.h"

namespace {

NrResult clearOpenDatabase(ThumbnailDatabase& database) {
    std::lock_guard<std::mutex> lock(database.mutex());
    NrResult cleared = database.clear();
    NrResult closed = database.close();
    return cleared.code != nrOk ? cleared : closed;
}

NrResult clearCache(ThumbnailDatabase& database, const std::filesystem::path& cacheFile) {
    bool available = false;
    bool diskAlmostFull = false;
    NrResult init = database.init(available, diskAlmostFull);
    // With an open connection any notice of the set-up (disk almost full, cache was full) is no
    // reason to keep the thumbnails.
    if (available) return clearOpenDatabase(database);
    if (init.code != nrOk) return init;

    {
        // Nothing is open: forget the set-up, so that the next call tries to open the cache again.
        std::lock_guard<std::mutex> lock(database.mutex());
        database.close();
    }
    std::error_code error;
    if (!cacheFile.empty() && std::filesystem::exists(cacheFile, error))
        return thumbnailCacheError("The thumbnail cache could not be opened (it may be in use by another program); "
                                   "nothing was cleared");
    return NrResult{};
}

}  // namespace

NrResult clearThumbnailCache(ThumbnailDatabase& database, const std::filesystem::path& cacheFile) {
    try {
        NrResult result = clearCache(database, cacheFile);
        if (result.code == nrOk) ZEL_LOG_INFO("Thumbnail cache cleared");
        else ZEL_LOG_WARN("Thumbnail cache not cleared: {}", result.details);
        return result;
    } catch (const std::exception& e) {
        ZEL_LOG_ERROR("Thumbnail cache not cleared: {}", e.what());
        return thumbnailCacheError(fmt::format("Failed to clear the thumbnail cache: {}", e.what()));
    } catch (...) {
        return thumbnailCacheError("Failed to clear the thumbnail cache");
    }
}

NrResult clearThumbnailCache() {
    std::filesystem::path cacheFile;
    try {
        const std::filesystem::path folder = getAppDataFolder("Cache");
        if (!folder.empty()) cacheFile = folder / "cache.db";
    } catch (...) {
    }
    return clearThumbnailCache(ThumbnailDatabase::instance(), cacheFile);
}

std::string thumbnailCacheClearMessage(const NrResult& result) {
    return result.code == nrOk ? std::string("The cache has been cleared!") : result.details;
}
