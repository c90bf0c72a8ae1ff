#pragma once
// The thumbnail cache database cache.db: one SQLite connection shared by every thread of the
// process under one mutex, opened lazily, emptied when it holds too many frames, and closed for
// stores when its disk is almost full. Several processes may share the file; SQLite's locks with
// a short busy timeout arbitrate between them. It is only a cache: a file found damaged at any step
// is emptied and used again, and one that cannot be written (its disk full among the causes) is
// reported once and then left alone until the process starts again.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/NrResult.h"

struct sqlite3;

class ThumbnailDatabase {
public:
    using FolderProvider = std::function<std::filesystem::path()>;

    static constexpr std::int64_t rowLimit = 5000;
    static constexpr std::int64_t freeSpaceLimit = 0x280000000LL;  // 10 GiB
    static constexpr int busyTimeoutMs = 200;
    // The title of the one result that says the cache cannot be written; the cache stays off then.
    static constexpr const char* unwritableTitle = "Zelkor thumbnail cache cannot be written";

    // cacheFolder names the folder of cache.db (created as needed); empty means the user data
    // folder's "Cache" sub-folder.
    explicit ThumbnailDatabase(FolderProvider cacheFolder = {});
    // Closes the connection under the mutex.
    ~ThumbnailDatabase();
    ThumbnailDatabase(const ThumbnailDatabase&) = delete;
    ThumbnailDatabase& operator=(const ThumbnailDatabase&) = delete;

    // The process-wide cache; closed at process exit, after which it stays unavailable.
    static ThumbnailDatabase& instance();

    // Opens the cache once per instance (under the mutex). Later calls only report whether the
    // connection is open and whether stores are stopped for lack of disk space. The first call
    // may answer one of the two user notices (code 1) instead of success.
    NrResult init(bool& dbOpen, bool& diskAlmostFull);

    // Stores one frame's bytes under (path, width, height), made from the file `source` names
    // (under the mutex).
    NrResult addThumbnail(const std::string& path, std::int32_t width, std::int32_t height, std::int32_t frame,
                          std::int64_t created, const void* data, std::int32_t size, const std::string& source);

    // Drops rows of the key older than modified or made from another file than `source`, then
    // copies the blob of a row of the key made from `source`, not older than modified, that holds
    // exactly capacity bytes (under the mutex).
    NrResult getThumbnail(const std::string& path, std::int32_t width, std::int32_t height, std::int64_t modified,
                          const std::string& source, std::uint8_t* destination, std::int32_t capacity, bool& found);

    // Empties the table and compacts the file; the caller holds mutex().
    NrResult clear();
    // Closes the connection and resets the instance, so that the next call opens the cache afresh
    // (also one found unwritable before); the caller holds mutex().
    NrResult close();

    // The lock that callers of clear and close hold.
    std::mutex& mutex() { return mutex_; }

    // Path of cache.db while open (tests and the desktop tools read it); the caller holds mutex().
    const std::string& path() const { return path_; }

    // Path of cache.db once it was found unwritable, else empty (locks the mutex).
    std::string unwritableFile();
    // True when the cache was found unwritable because its disk is full (locks the mutex).
    bool unwritableForLackOfSpace();

private:

    NrResult openLocked(const std::string& path, int& sqliteCode);
    NrResult connectLocked(const std::string& path, int& sqliteCode);
    NrResult prepareTables(int& sqliteCode);
    NrResult rebuildLocked(const std::string& path, const NrResult& damage, int& sqliteCode);
    NrResult stopAsUnwritable(const std::string& path, const NrResult& failure, int sqliteCode);
    NrResult afterFailure(NrResult failure, int sqliteCode, bool& rebuilt);
    NrResult insertLocked(const std::string& path, std::int32_t width, std::int32_t height, std::int32_t frame,
                          std::int64_t created, const void* data, std::int32_t size, const std::string& source,
                          int& sqliteCode);
    NrResult selectLocked(const std::string& path, std::int32_t width, std::int32_t height, std::int64_t modified,
                          const std::string& source, std::uint8_t* destination, std::int32_t capacity, bool& found,
                          int& sqliteCode);
    NrResult createTable(const char* name, const char* statement, int& sqliteCode);
    bool hasSourceColumn();
    NrResult addSourceColumn(int& sqliteCode);
    NrResult deleteDatabase(const std::string& path);
    NrResult countThumbnails(std::int64_t& count, int& sqliteCode);
    NrResult deleteOldThumbnails(const std::string& path, std::int32_t width, std::int32_t height,
                                 std::int64_t before, const std::string& source, int& sqliteCode);
    NrResult checkFreeSpace(NrResult result);
    void closeConnection();
    void resetLocked();
    std::filesystem::path cacheFolder() const;

    FolderProvider cacheFolder_;
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    bool initialised_ = false;
    bool diskAlmostFull_ = false;
    bool shutDown_ = false;  // set at process exit: the cache never opens again
    std::string path_;
    // cache.db once found unwritable: reported once, then the cache stays off until close().
    std::string unwritableFile_;
    bool unwritableDiskFull_ = false;  // why: its disk has no room left

    friend void closeThumbnailCacheAtExit(ThumbnailDatabase& database);
};

// Closes the cache at process exit, under its mutex; later calls find it unavailable.
void closeThumbnailCacheAtExit(ThumbnailDatabase& database);

// Builds the failure result of the cache: {1, "Zelkor found an unexpected problem", details}.
NrResult thumbnailCacheError(std::string details);
