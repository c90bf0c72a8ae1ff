/*
 * Keeps thumbnail blobs in one SQLite file and limits how far trouble with that file reaches the
 * user. init opens it, creates the tables, empties it above the row limit and checks the disk;
 * addThumbnail and getThumbnail then work only while a connection exists. Failures are sorted by
 * SQLite code: a busy file is mostly skipped, a damaged one is rebuilt, an unwritable one is given
 * up. One mutex guards the state; init, addThumbnail, getThumbnail and the two unwritable queries
 * take it, so their callers must not hold it.
 */
#include "foundation/ThumbnailDatabase.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "Utils/UserDataFolders.h"
#include "foundation/Logger.h"
#include "platform/DiskSpace.h"

namespace {

constexpr const char* unexpectedProblem = "Zelkor found an unexpected problem";
constexpr const char* noConnection = "Failed condition db != nullptr";

constexpr const char* createTableVersion =
    "CREATE TABLE IF NOT EXISTS tableVersion ( name TEXT PRIMARY KEY, version INTEGER NOT NULL ) STRICT;";
// `source` names the file a frame was made from (ThumbnailSource); rows of caches made before it
// existed get it as an added column, empty, and never answer.
constexpr const char* createThumbnails =
    "CREATE TABLE IF NOT EXISTS thumbnails ( id INTEGER PRIMARY KEY, path TEXT NOT NULL, width INTEGER NOT NULL, "
    "height INTEGER NOT NULL, frame INTEGER NOT NULL, created INTEGER NOT NULL, data BLOB NOT NULL, "
    "source TEXT NOT NULL DEFAULT '' ) STRICT;";
constexpr const char* sourceColumnSql = "SELECT COUNT(*) FROM pragma_table_info('thumbnails') WHERE name = 'source';";
constexpr const char* addSourceColumnSql = "ALTER TABLE thumbnails ADD COLUMN source TEXT NOT NULL DEFAULT '';";
constexpr const char* countThumbnailsSql = "SELECT COUNT(id) FROM thumbnails;";
// DELETE alone leaves the emptied pages in the file; VACUUM rewrites it so the disk space is given
// back.
constexpr const char* clearSql = "DELETE FROM thumbnails;VACUUM;";
// The order of the columns here must match the order of the binds in insertLocked.
constexpr const char* insertThumbnailsSql =
    "INSERT INTO thumbnails( path, width, height, frame, created, data, source ) VALUES( ?, ?, ?, ?, ?, ?, ? );";
// Rows of the key older than the file, or made from another file at that path, never answer again.
constexpr const char* deleteOldThumbnailsSql =
    "DELETE FROM thumbnails WHERE path = ? AND width = ? AND height = ? AND ( created < ? OR source <> ? );";
// Only a frame made from this very file answers, and only a blob of exactly the requested size: a
// blob stored with another row stride would leave part of the frame unpainted or misaligned.
constexpr const char* selectThumbnailsSql =
    "SELECT data FROM thumbnails WHERE path = ? AND width = ? AND height = ? AND created >= ? "
    "AND source = ? AND length(data) = ? LIMIT 1;";

// Finalises the statement when the operation leaves, whichever way.
class Statement {
public:
    Statement() = default;
    // sqlite3_finalize accepts null, so a statement that failed to prepare needs no special case.
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt** out() { return &stmt_; }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// The low byte of an extended SQLite code is its primary code, so masking lets both kinds match:
// SQLITE_BUSY_SNAPSHOT, 517, gives 5, which is SQLITE_BUSY.
bool isBusy(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Only these say the file itself is damaged; anything else (busy, permissions, I/O) leaves the
// file alone.
bool isDamaged(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

bool isDiskFull(int code) { return (code & 0xff) == SQLITE_FULL; }

// The file or its folder cannot be written: a read-only file or folder, no right to create the
// file or its journal, something else in the file's place, or no room left on its disk.
bool isUnwritable(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || primary == SQLITE_PERM || isDiskFull(code);
}

// Returns a failed result even for mere notices such as the cleared cache, so the caller passes
// the text on although the cache itself works.
NrResult dbResultMessage(const std::string& title, const std::string& text) {
    if (!title.empty()) ZEL_LOG_FN(zlog::warning, "dbResultMessage", "{}", title);
    if (!text.empty()) ZEL_LOG_FN(zlog::warning, "dbResultMessage", "{}", text);
    return NrResult{nrError, title, text};
}

NrResult failedCondition(const char* condition) {
    return thumbnailCacheError(fmt::format("Failed condition {}", condition));
}

std::atomic<std::uint64_t> purgeFailureCount{0};

// The first ten failures are logged one by one, then only numbers 11, 1011, 2011 and so on, with
// the count. fetch_add returns the value before the addition, hence the + 1. Failures are not
// counted while warnings are switched off.
void logPurgeFailure(const NrResult& purge) {
    if (!zlog::accepts(zlog::warning)) return;
    const std::uint64_t count = purgeFailureCount.fetch_add(1) + 1;
    if (count <= 10) {
        ZEL_LOG_FN(zlog::warning, "ThumbnailDatabase::getThumbnail",
                   "Thumbnail cache purge failed, looking up anyway: {}", purge.details);
    } else if ((count - 11) % 1000 == 0) {
        ZEL_LOG_FN(zlog::warning, "ThumbnailDatabase::getThumbnail",
                   "Thumbnail cache purge failed, looking up anyway: {}  [occurred {} times]", purge.details, count);
    }
}

}  // namespace

NrResult thumbnailCacheError(std::string details) { return NrResult{nrError, unexpectedProblem, std::move(details)}; }

ThumbnailDatabase::ThumbnailDatabase(FolderProvider cacheFolder) : cacheFolder_(std::move(cacheFolder)) {}

ThumbnailDatabase::~ThumbnailDatabase() {
    std::lock_guard<std::mutex> lock(mutex_);
    close();
}

ThumbnailDatabase& ThumbnailDatabase::instance() {
    // Never destroyed: host threads may still look up thumbnails while exit-time destructors run.
    // The closer below shuts the connection at exit instead, under the mutex.
    static ThumbnailDatabase* database = new ThumbnailDatabase();
    struct Closer {
        ~Closer() { closeThumbnailCacheAtExit(*database); }
    };
    static Closer closer;
    return *database;
}

void closeThumbnailCacheAtExit(ThumbnailDatabase& database) {
    std::lock_guard<std::mutex> lock(database.mutex_);
    // close() runs resetLocked, which sets initialised_ from shutDown_, so the flags are set after
    // it. With initialised_ true and no connection, later init calls report a closed cache and do
    // not open the file again.
    database.close();
    database.shutDown_ = true;
    database.initialised_ = true;
    database.path_.clear();
}

std::filesystem::path ThumbnailDatabase::cacheFolder() const {
    if (cacheFolder_) return cacheFolder_();
    return getAppDataFolder("Cache");
}

// Does the opening work once and afterwards only reports the flags. Which failures are retried
// depends on initialised_: resetLocked clears it, so the next call opens again, while
// stopAsUnwritable leaves it set. Some paths do not write the two flags, so callers must pass them
// in as false; a nearly full disk found by this very call shows only in the returned notice.
NrResult ThumbnailDatabase::init(bool& dbOpen, bool& diskAlmostFull) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (initialised_) {
        dbOpen = db_ != nullptr;
        diskAlmostFull = diskAlmostFull_;
        return NrResult{};
    }
    initialised_ = true;

    const std::filesystem::path folder = cacheFolder();
    if (folder.empty()) {
        NrResult failure = thumbnailCacheError("Failed to create cache folder");
        // With the user data folder there, something is in the way of its Cache folder: that is
        // told once, with the path; without it there is no path to tell.
        const std::filesystem::path home = cacheFolder_ ? std::filesystem::path() : getAppDataFolder("");
        // initialised_ stays set, so this failure is returned once and later calls find the cache
        // closed.
        if (home.empty()) return failure;
        // This code counts as unwritable but not as a full disk, so the advice speaks of access
        // rights.
        return stopAsUnwritable((home / "Cache" / "cache.db").string(), failure, SQLITE_CANTOPEN);
    }
    // The path is kept here as well: a failed open resets the instance, and the retry must open
    // the same file, never an empty path (which SQLite would take as a throw-away database).
    const std::string path = (folder / "cache.db").string();
    path_ = path;

    int sqliteCode = SQLITE_OK;
    NrResult result = openLocked(path, sqliteCode);
    if (!result.ok() && isDamaged(sqliteCode)) result = rebuildLocked(path, result, sqliteCode);
    if (!result.ok()) {
        dbOpen = false;
        // Tested before the reset: an unwritable cache is given up for the process, while the
        // other failures clear initialised_ and are tried again on the next call.
        if (isUnwritable(sqliteCode)) return stopAsUnwritable(path, result, sqliteCode);
        resetLocked();
        if (isBusy(sqliteCode)) {
            // Another process holds the file: no cache for this call, try again on the next one.
            ZEL_LOG_DEBUG("Thumbnail cache busy, skipped: {}", result.details);
            return NrResult{};
        }
        return result;
    }

    std::int64_t count = 0;
    result = countThumbnails(count, sqliteCode);
    // Reading the table can reveal damage that opening did not. A successful rebuild leaves no
    // rows, so the count goes on as 0.
    if (!result.ok() && isDamaged(sqliteCode)) {
        count = 0;
        result = rebuildLocked(path, result, sqliteCode);
    }
    if (!result.ok()) {
        dbOpen = false;
        if (isUnwritable(sqliteCode)) return stopAsUnwritable(path, result, sqliteCode);
        if (isBusy(sqliteCode)) {
            ZEL_LOG_DEBUG("Thumbnail cache busy, skipped: {}", result.details);
            resetLocked();
            return NrResult{};
        }
        // A failed count of another kind leaves the connection open, whereas a failed rebuild has
        // closed it. If it is still open, later calls may use the cache although this one reports
        // a failure.
        dbOpen = db_ != nullptr;
        return result;
    }
    // Exactly rowLimit rows are still accepted; one more empties the whole cache, not just its
    // oldest rows. The count is taken only while opening.
    if (count > rowLimit) {
        result = clear();
        if (!result.ok()) {
            dbOpen = db_ != nullptr;
            return result;
        }
        result = dbResultMessage("Zelkor thumbnail cache is full",
                                 "The cache has been cleared, to make space for newer thumbnails");
    }
    result = checkFreeSpace(std::move(result));
    // Read only now, because checkFreeSpace closes the connection when the free space is unknown.
    dbOpen = db_ != nullptr;
    return result;
}

NrResult ThumbnailDatabase::checkFreeSpace(NrResult result) {
    const DiskSpaceAnswer space = platformAvailableDiskSpace(std::filesystem::path(path_).parent_path());
    if (!space.ok) {
        // Without knowing the free space the cache could fill the disk: leave it unavailable for
        // this process rather than fail the thumbnail request.
        ZEL_LOG_WARN("Thumbnail cache disabled, free disk space unknown for '{}': {}", path_, space.error.message());
        closeConnection();
        return result;
    }
    // A nearly full disk stops new frames but leaves the connection open for lookups. The notice
    // replaces whatever result came in, and free space equal to the limit is still enough.
    if (space.availableBytes < freeSpaceLimit) {
        diskAlmostFull_ = true;
        return dbResultMessage("Disk is almost full",
                               "The disk where the Zelkor cache is stored is almost full. No new thumbnails will be "
                               "stored");
    }
    return result;
}

NrResult ThumbnailDatabase::openLocked(const std::string& path, int& sqliteCode) {
    NrResult result = connectLocked(path, sqliteCode);
    if (result.ok()) result = prepareTables(sqliteCode);
    // A half-opened connection is never kept: the next attempt opens afresh.
    if (!result.ok()) closeConnection();
    return result;
}

NrResult ThumbnailDatabase::connectLocked(const std::string& path, int& sqliteCode) {
    sqliteCode = SQLITE_OK;
    if (path.empty()) {
        sqliteCode = SQLITE_CANTOPEN;
        return failedCondition("!path.empty()");
    }
    int code = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (code != SQLITE_OK) {
        // SQLite usually hands out a handle even when the open fails, and it must be closed. The
        // message belongs to that handle, so it is copied into a string first.
        const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
        closeConnection();
        sqliteCode = code;
        return thumbnailCacheError(fmt::format("Failed to open cache database with error {}: {}", code, message));
    }
    sqlite3_busy_timeout(db_, busyTimeoutMs);
    return NrResult{};
}

// The order matters: the source column can only be looked for and added once the thumbnails table
// exists. Each step runs only if the previous one succeeded, so sqliteCode holds the code of the
// first failure.
NrResult ThumbnailDatabase::prepareTables(int& sqliteCode) {
    NrResult result = createTable("tableVersion", createTableVersion, sqliteCode);
    if (result.ok()) result = createTable("thumbnails", createThumbnails, sqliteCode);
    if (result.ok()) result = addSourceColumn(sqliteCode);
    return result;
}

// Has SQLite empty the file in place first, and deletes the file only if that fails for a reason
// other than a lock or missing write access. openLocked closes its connection on failure while a
// failing query keeps it, hence the optional reconnect. On success the tables exist again and db_
// is open.
NrResult ThumbnailDatabase::rebuildLocked(const std::string& path, const NrResult& damage, int& sqliteCode) {
    ZEL_LOG_WARN("Thumbnail cache {} is damaged, emptying it: {}", path, damage.details);
    if (!db_) {
        NrResult connected = connectLocked(path, sqliteCode);
        if (!connected.ok()) return connected;
    }
    // SQLite empties the file itself, under its locks, damaged pages or not: a process that has it
    // open meanwhile finds an empty cache, never a file deleted under it.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_RESET_DATABASE, 1, nullptr);
    const int code = sqlite3_exec(db_, "VACUUM;", nullptr, nullptr, nullptr);
    // Switched off even after a failed VACUUM, so that the reset mode covers just this one
    // statement.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_RESET_DATABASE, 0, nullptr);
    if (code == SQLITE_OK) {
        NrResult result = prepareTables(sqliteCode);
        if (!result.ok()) closeConnection();
        return result;
    }
    sqliteCode = code;
    NrResult failure =
        thumbnailCacheError(fmt::format("Failed to empty the damaged cache database with error {}: {}", code,
                                        sqlite3_errmsg(db_)));
    closeConnection();
    // The file is left in place when another process uses it or when it cannot be written.
    if (isBusy(code) || isUnwritable(code)) return failure;
    // SQLite could not empty it: the file goes, and a new one takes its place.
    NrResult removed = deleteDatabase(path);
    if (!removed.ok()) return removed;
    return openLocked(path, sqliteCode);
}

// Gives the cache up: with initialised_ set and no connection, init reports it closed and does not
// retry. path must not refer to path_, which is cleared before path is copied into
// unwritableFile_; afterFailure passes a copy.
NrResult ThumbnailDatabase::stopAsUnwritable(const std::string& path, const NrResult& failure, int sqliteCode) {
    ZEL_LOG_WARN("Thumbnail cache {} cannot be written, thumbnails are made without it: {}", path, failure.details);
    unwritableDiskFull_ = isDiskFull(sqliteCode);
    closeConnection();
    initialised_ = true;
    diskAlmostFull_ = false;
    path_.clear();
    unwritableFile_ = path;
    return NrResult{nrError, unwritableTitle, failure.details};
}

// Decides what a failed statement means for the cache. An unwritable file ends it, a damaged one
// is rebuilt, and other errors go back unchanged with the connection kept. rebuilt is true only
// when the cache is usable again, which tells addThumbnail to insert once more; a rebuild blocked
// by another process returns success with rebuilt false, so the frame is skipped quietly.
NrResult ThumbnailDatabase::afterFailure(NrResult failure, int sqliteCode, bool& rebuilt) {
    rebuilt = false;
    const std::string path = path_;
    if (isUnwritable(sqliteCode)) return stopAsUnwritable(path, failure, sqliteCode);
    if (!isDamaged(sqliteCode)) return failure;
    int code = SQLITE_OK;
    NrResult result = rebuildLocked(path, failure, code);
    if (result.ok()) {
        rebuilt = true;
        return result;
    }
    if (isUnwritable(code)) return stopAsUnwritable(path, result, code);
    // Without a connection the next call opens the cache again; another process holding it now
    // is no reason to tell the user.
    resetLocked();
    if (isBusy(code)) return NrResult{};
    return result;
}

std::string ThumbnailDatabase::unwritableFile() {
    std::lock_guard<std::mutex> lock(mutex_);
    return unwritableFile_;
}

bool ThumbnailDatabase::unwritableForLackOfSpace() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag means something only after stopAsUnwritable has run, which a non-empty
    // unwritableFile_ shows.
    return !unwritableFile_.empty() && unwritableDiskFull_;
}

NrResult ThumbnailDatabase::createTable(const char* name, const char* statement, int& sqliteCode) {
    const int code = sqlite3_exec(db_, statement, nullptr, nullptr, nullptr);
    if (code == SQLITE_OK) return NrResult{};
    sqliteCode = code;
    return thumbnailCacheError(
        fmt::format("Failed to create cache table {} with error {}: {}", name, code, sqlite3_errmsg(db_)));
}

// An error while asking counts as no column; addSourceColumn then tries to add it, and a lasting
// problem shows in that statement's code.
bool ThumbnailDatabase::hasSourceColumn() {
    Statement stmt;
    if (sqlite3_prepare_v2(db_, sourceColumnSql, -1, stmt.out(), nullptr) != SQLITE_OK) return false;
    return sqlite3_step(stmt.get()) == SQLITE_ROW && sqlite3_column_int64(stmt.get(), 0) == 1;
}

NrResult ThumbnailDatabase::addSourceColumn(int& sqliteCode) {
    if (hasSourceColumn()) return NrResult{};
    const int code = sqlite3_exec(db_, addSourceColumnSql, nullptr, nullptr, nullptr);
    // Another process may have added it meanwhile.
    if (code == SQLITE_OK || hasSourceColumn()) return NrResult{};
    sqliteCode = code;
    return thumbnailCacheError(
        fmt::format("Failed to create cache table {} with error {}: {}", "thumbnails", code, sqlite3_errmsg(db_)));
}

// The journal goes with the database, since SQLite could otherwise roll a leftover journal back
// into the new file. remove does not throw for a file that is missing, so the absence of either is
// no failure.
NrResult ThumbnailDatabase::deleteDatabase(const std::string& path) {
    try {
        std::filesystem::remove(std::filesystem::path(path));
        std::filesystem::remove(std::filesystem::path(path + "-journal"));
        return NrResult{};
    } catch (const std::exception& e) {
        NrResult cleared = clear();
        if (cleared.ok()) return cleared;
        return thumbnailCacheError(fmt::format("Failed to delete thumbnail database: {}", e.what()));
    }
}

NrResult ThumbnailDatabase::countThumbnails(std::int64_t& count, int& sqliteCode) {
    if (!db_) return thumbnailCacheError(noConnection);
    Statement stmt;
    const int prepared = sqlite3_prepare_v2(db_, countThumbnailsSql, -1, stmt.out(), nullptr);
    if (prepared != SQLITE_OK) {
        sqliteCode = prepared;
        return failedCondition("sqlite3_prepare_v2(db, countThumbnails, -1, &stmt, 0) == 0");
    }
    // COUNT yields a single row, so the loop stores the value once and the next step ends with
    // SQLITE_DONE; anything else is an error.
    int code;
    while ((code = sqlite3_step(stmt.get())) == SQLITE_ROW) count = sqlite3_column_int64(stmt.get(), 0);
    if (code != SQLITE_DONE) {
        sqliteCode = code;
        return thumbnailCacheError(
            fmt::format("Failed to get thumbnail count with error {}: {}", code, sqlite3_errmsg(db_)));
    }
    return NrResult{};
}

NrResult ThumbnailDatabase::clear() {
    if (!db_) return thumbnailCacheError(noConnection);
    const int code = sqlite3_exec(db_, clearSql, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK)
        return thumbnailCacheError(fmt::format("Failed to clear database with error {}: {}", code, sqlite3_errmsg(db_)));
    return NrResult{};
}

// sqlite3_close refuses while statements are still open; the handle and the flags then stay as
// they were. A null handle is accepted, so closing an unopened cache succeeds.
NrResult ThumbnailDatabase::close() {
    const int code = sqlite3_close(db_);
    if (code != SQLITE_OK) {
        return thumbnailCacheError(
            fmt::format("Failed to close thumbnail cache with error {}: {}", code, sqlite3_errmsg(db_)));
    }
    // Cleared before resetLocked, which would otherwise close the same handle a second time.
    db_ = nullptr;
    resetLocked();
    unwritableFile_.clear();
    return NrResult{};
}

void ThumbnailDatabase::closeConnection() {
    // sqlite3_close_v2 never leaves the handle half-alive: statements are all finalised here.
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

void ThumbnailDatabase::resetLocked() {
    closeConnection();
    // False in normal running, so the next init opens the cache again; after the exit step it
    // stays true and the cache stays closed.
    initialised_ = shutDown_;
    diskAlmostFull_ = false;
    path_.clear();
}

// init has released the mutex by the time this runs, so the connection is tested again under the
// lock. A failed insert goes to afterFailure, and only a successful rebuild leads to a second try.
NrResult ThumbnailDatabase::addThumbnail(const std::string& path, std::int32_t width, std::int32_t height,
                                         std::int32_t frame, std::int64_t created, const void* data,
                                         std::int32_t size, const std::string& source) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Gone under a concurrent call (found unwritable or busy, closed at exit): this frame is not stored.
    if (!db_) return NrResult{};
    ZEL_LOG_FN(zlog::debug, "ThumbnailDatabase::addThumbnail", "Add to thumbnail cache [{}x{}]: {}", width, height,
               path);
    int code = SQLITE_OK;
    NrResult result = insertLocked(path, width, height, frame, created, data, size, source, code);
    if (result.ok()) return result;
    bool rebuilt = false;
    result = afterFailure(std::move(result), code, rebuilt);
    // The emptied cache takes the frame; a second failure is not mended again.
    if (rebuilt) {
        result = insertLocked(path, width, height, frame, created, data, size, source, code);
        if (!result.ok()) result = afterFailure(std::move(result), code, rebuilt);
    }
    return result;
}

// Adds a row without looking for one with the same key, so a key can have several rows. A failed
// bind leaves sqliteCode at SQLITE_OK, so afterFailure passes that error on without touching the
// cache.
NrResult ThumbnailDatabase::insertLocked(const std::string& path, std::int32_t width, std::int32_t height,
                                         std::int32_t frame, std::int64_t created, const void* data,
                                         std::int32_t size, const std::string& source, int& sqliteCode) {
    sqliteCode = SQLITE_OK;
    Statement stmt;
    if (const int prepared = sqlite3_prepare_v2(db_, insertThumbnailsSql, -1, stmt.out(), nullptr);
        prepared != SQLITE_OK) {
        sqliteCode = prepared;
        return failedCondition("sqlite3_prepare_v2(db, insertThumbnails, -1, &stmt, 0) == 0");
    }
    // Parameters are numbered from 1, in the order of the question marks. SQLITE_STATIC means
    // SQLite keeps the pointer and makes no copy, so path, data and source must stay alive until
    // stmt is finalised at return.
    int i = 1;
    if (sqlite3_bind_text(stmt.get(), i++, path.c_str(), -1, SQLITE_STATIC) != SQLITE_OK)
        return failedCondition("sqlite3_bind_text(stmt, i++, path.c_str(), -1, ((sqlite3_destructor_type)0)) == 0");
    if (sqlite3_bind_int64(stmt.get(), i++, width) != SQLITE_OK)
        return failedCondition("sqlite3_bind_int64(stmt, i++, width) == 0");
    if (sqlite3_bind_int64(stmt.get(), i++, height) != SQLITE_OK)
        return failedCondition("sqlite3_bind_int64(stmt, i++, height) == 0");
    if (sqlite3_bind_int64(stmt.get(), i++, frame) != SQLITE_OK)
        return failedCondition("sqlite3_bind_int64(stmt, i++, frame) == 0");
    if (sqlite3_bind_int64(stmt.get(), i++, created) != SQLITE_OK)
        return failedCondition("sqlite3_bind_int64(stmt, i++, created) == 0");
    if (sqlite3_bind_blob(stmt.get(), i++, data, size, SQLITE_STATIC) != SQLITE_OK)
        return failedCondition("sqlite3_bind_blob(stmt, i++, data, size, ((sqlite3_destructor_type)0)) == 0");
    if (sqlite3_bind_text(stmt.get(), i++, source.c_str(), -1, SQLITE_STATIC) != SQLITE_OK)
        return failedCondition("sqlite3_bind_text(stmt, i++, source.c_str(), -1, 0) == 0");
    const int code = sqlite3_step(stmt.get());
    if (code != SQLITE_DONE) {
        if (isBusy(code)) {
            // Another process holds the file longer than the busy timeout: skip this frame.
            ZEL_LOG_DEBUG("Thumbnail cache busy, frame not stored: {}", path);
            return NrResult{};
        }
        sqliteCode = code;
        return failedCondition("sqlite3_step(stmt) == 101");
    }
    return NrResult{};
}

// Runs before the select of a lookup, so even a lookup writes to the file and meets a read-only
// one here. With before = 2000, a row created at 1999 goes and one created at 2000 stays if its
// source matches.
NrResult ThumbnailDatabase::deleteOldThumbnails(const std::string& path, std::int32_t width, std::int32_t height,
                                                std::int64_t before, const std::string& source, int& sqliteCode) {
    sqliteCode = SQLITE_OK;
    Statement stmt;
    if (const int prepared = sqlite3_prepare_v2(db_, deleteOldThumbnailsSql, -1, stmt.out(), nullptr);
        prepared != SQLITE_OK) {
        sqliteCode = prepared;
        return failedCondition("sqlite3_prepare_v2(db, deleteOldThumbnails, -1, &stmt, 0) == 0");
    }
    int i = 1;
    if (sqlite3_bind_text(stmt.get(), i++, path.c_str(), -1, SQLITE_STATIC) != SQLITE_OK)
        return failedCondition("sqlite3_bind_text(stmt, i++, path.c_str(), -1, 0) == 0");
    if (sqlite3_bind_int64(stmt.get(), i++, width) != SQLITE_OK)
        return failedCondition("sqlite3_bind_int64(stmt, i++, width) == 0");
    if (sqlite3_bind_int64(stmt.get(), i++, height) != SQLITE_OK)
        return failedCondition("sqlite3_bind_int64(stmt, i++, height) == 0");
    if (sqlite3_bind_int64(stmt.get(), i++, before) != SQLITE_OK)
        return failedCondition("sqlite3_bind_int64(stmt, i++, before) == 0");
    if (sqlite3_bind_text(stmt.get(), i++, source.c_str(), -1, SQLITE_STATIC) != SQLITE_OK)
        return failedCondition("sqlite3_bind_text(stmt, i++, source.c_str(), -1, 0) == 0");
    const int code = sqlite3_step(stmt.get());
    if (code != SQLITE_DONE) {
        sqliteCode = code;
        return thumbnailCacheError(
            fmt::format("Failed to delete thumbnail from cache with error {}: {}", code, sqlite3_errmsg(db_)));
    }
    return NrResult{};
}

// destination must hold capacity bytes. found is set only on a hit and never cleared, so the
// caller starts it at false.
NrResult ThumbnailDatabase::getThumbnail(const std::string& path, std::int32_t width, std::int32_t height,
                                         std::int64_t modified, const std::string& source, std::uint8_t* destination,
                                         std::int32_t capacity, bool& found) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Gone under a concurrent call (found unwritable or busy, closed at exit): nothing to look up.
    if (!db_) return NrResult{};

    int code = SQLITE_OK;
    bool rebuilt = false;
    const NrResult purge = deleteOldThumbnails(path, width, height, modified, source, code);
    if (!purge.ok()) {
        // A damaged or unwritable cache is mended or left here; an emptied one holds nothing to find.
        if (isDamaged(code) || isUnwritable(code)) return afterFailure(purge, code, rebuilt);
        // A failed purge, because of a busy file for example, does not stop the lookup: the select
        // repeats the time and source conditions and so passes over rows the purge left behind.
        logPurgeFailure(purge);
    }
    NrResult result = selectLocked(path, width, height, modified, source, destination, capacity, found, code);
    if (!result.ok()) result = afterFailure(std::move(result), code, rebuilt);
    return result;
}

NrResult ThumbnailDatabase::selectLocked(const std::string& path, std::int32_t width, std::int32_t height,
                                         std::int64_t modified, const std::string& source, std::uint8_t* destination,
                                         std::int32_t capacity, bool& found, int& sqliteCode) {
    sqliteCode = SQLITE_OK;
    Statement stmt;
    if (const int prepared = sqlite3_prepare_v2(db_, selectThumbnailsSql, -1, stmt.out(), nullptr);
        prepared != SQLITE_OK) {
        sqliteCode = prepared;
        return failedCondition("sqlite3_prepare_v2(db, selectThumbnails, -1, &stmt, 0) == 0");
    }
    int i = 1;
    if (sqlite3_bind_text(stmt.get(), i++, path.c_str(), -1, SQLITE_STATIC) != SQLITE_OK)
        return failedCondition("sqlite3_bind_text(stmt, i++, path.c_str(), -1, 0) == 0");
    if (sqlite3_bind_int64(stmt.get(), i++, width) != SQLITE_OK)
        return failedCondition("sqlite3_bind_int64(stmt, i++, width) == 0");
    if (sqlite3_bind_int64(stmt.get(), i++, height) != SQLITE_OK)
        return failedCondition("sqlite3_bind_int64(stmt, i++, height) == 0");
    if (sqlite3_bind_int64(stmt.get(), i++, modified) != SQLITE_OK)
        return failedCondition("sqlite3_bind_int64(stmt, i++, modified) == 0");
    if (sqlite3_bind_text(stmt.get(), i++, source.c_str(), -1, SQLITE_STATIC) != SQLITE_OK)
        return failedCondition("sqlite3_bind_text(stmt, i++, source.c_str(), -1, 0) == 0");
    if (sqlite3_bind_int64(stmt.get(), i++, capacity) != SQLITE_OK)
        return failedCondition("sqlite3_bind_int64(stmt, i++, capacity) == 0");

    int code;
    // LIMIT 1 gives at most one row, and the next step reports SQLITE_DONE. The blob pointer is
    // valid only until that step, so the copy is made inside the loop.
    while ((code = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        const int length = sqlite3_column_bytes(stmt.get(), 0);
        const void* blob = sqlite3_column_blob(stmt.get(), 0);
        // Checked again in front of the copy: memcpy writes length bytes, so a length other than
        // capacity could overrun the destination or leave part of it unset.
        if (length != capacity || (length > 0 && blob == nullptr)) continue;
        ZEL_LOG_FN(zlog::debug, "ThumbnailDatabase::getThumbnail", "Found in thumbnail cache[{}x{}]: {}", width,
                   height, path);
        std::memcpy(destination, blob, static_cast<std::size_t>(length));
        found = true;
    }
    if (code != SQLITE_DONE) {
        if (isBusy(code)) {
            ZEL_LOG_DEBUG("Thumbnail cache busy, lookup skipped: {}", path);
            return NrResult{};
        }
        sqliteCode = code;
        return thumbnailCacheError(fmt::format("Failed to get thumbnail with error {}: {}", code, sqlite3_errmsg(db_)));
    }
    return NrResult{};
}
