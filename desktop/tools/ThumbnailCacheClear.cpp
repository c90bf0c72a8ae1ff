/*
 * Empties the thumbnail cache and words the outcome for the user. The shorter overloads lead into
 * the one taking a database and a file, which logs the result and turns exceptions into failure
 * results. Beneath it the database is opened if needed, then cleared and closed under its mutex. A
 * location looked up beforehand can serve both the clearing and the message, so that the two speak
 * of the same file.
 */
#include "ThumbnailCacheClear.h"

#include <exception>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "Utils/UserDataFolders.h"
#include "foundation/Logger.h"
#include "foundation/ThumbnailDatabase.h"
#include "platform/KnownFolders.h"

namespace {

// One lock spans both calls, so no other holder of the mutex can get in between. The close runs
// even when the clearing failed, and the clearing's error takes precedence over one from closing.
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
    // The set-up's own error is passed on because it holds the cause. Past this point the set-up
    // reported success and yet left no connection open.
    if (init.code != nrOk) return init;

    {
        // Nothing is open: forget the set-up, so that the next call tries to open the cache again.
        std::lock_guard<std::mutex> lock(database.mutex());
        database.close();
    }
    std::error_code error;
    // A file that exists but did not open still holds thumbnails, so this must not count as
    // cleared. With no file there is nothing to clear, which is a success.
    if (!cacheFile.empty() && std::filesystem::exists(cacheFile, error))
        return thumbnailCacheError("The thumbnail cache could not be opened (another program may be using it); "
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
        // Catches what is not a std::exception, which has no text to pass on; this keeps
        // exceptions from reaching the caller.
        return thumbnailCacheError("Failed to clear the thumbnail cache");
    }
}

ThumbnailCacheLocation locateThumbnailCache() {
    ThumbnailCacheLocation location;
    try {
        const std::filesystem::path folder = getAppDataFolder("Cache");
        if (!folder.empty()) {
            location.file = folder / "cache.db";
            return location;
        }
        // Say which folder could not be made: the first level that is missing or in the way.
        const std::optional<std::string> roaming = platformUserRoamingFolder();
        // Without a roaming folder no path can be named, so the text explains which environment
        // settings are lacking instead.
        if (!roaming) {
            location.folderProblem =
                "the user data folder is unknown (neither XDG_DATA_HOME nor HOME names an absolute folder)";
            return location;
        }
        const std::filesystem::path wanted = std::filesystem::path(*roaming) / "Corvantis" / "Zelkor" / "Cache";
        std::error_code error;
        // The creation is tried again here for its error code, which supplies the reason in
        // parentheses, for example "(Permission denied)". The file path stays empty in either
        // case.
        std::filesystem::create_directories(wanted, error);
        location.folderProblem =
            "the folder " + wanted.string() + " could not be created" + (error ? " (" + error.message() + ")" : "");
    } catch (const std::exception& e) {
        location.folderProblem = e.what();
    }
    return location;
}

NrResult clearThumbnailCache(const ThumbnailCacheLocation& location) {
    return clearThumbnailCache(ThumbnailDatabase::instance(), location.file);
}

NrResult clearThumbnailCache() { return clearThumbnailCache(locateThumbnailCache()); }

std::string thumbnailCacheClearMessage(const NrResult& result) {
    return result.code == nrOk ? std::string("The cache has been cleared!") : result.details;
}

std::string thumbnailCacheClearMessage(const NrResult& result, const ThumbnailCacheLocation& location) {
    if (result.code == nrOk) return thumbnailCacheClearMessage(result);
    // An empty path means the folder is missing, so the advice is about creating that folder;
    // otherwise it is about access to the file and programs that may hold it.
    if (location.file.empty())
        return result.details + ": " + location.folderProblem +
               ". Make sure your user account may create this folder, then try again.";
    return result.details + "\n\nThe thumbnail cache is " + location.file.string() +
           ". Make sure your user account may change this file and its folder, close Premiere Pro and Media "
           "Encoder if they are running, then try again.";
}
