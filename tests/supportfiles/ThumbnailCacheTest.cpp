// The thumbnail cache against a real cache.db, with the sqlite3 command line as the oracle.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "foundation/ThumbnailCache.h"
#include "foundation/ThumbnailDatabase.h"
#include "platform/DiskSpace.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A bgra32 frame with its own memory; the pixels are a pattern seeded by `seed`.
struct TestFrame {
    std::vector<std::uint8_t> bytes;
    std::uint8_t* plane = nullptr;
    std::int32_t stride = 0;
    // The planes and strides of the image point at plane and stride of this same object, so a
    // TestFrame is used where it was built: a copy's image would still point into the original.
    FrameImage image;

    // A stride of zero or less gives just the 16 spare bytes, so a bad request can be built
    // without a huge allocation and plane still points at real memory. The pattern is (i * 7 +
    // seed) mod 256: two frames of one size with different seeds differ in every byte, so equal
    // bytes after a lookup prove that the stored frame was copied in.
    TestFrame(int width, int height, int strideBytes, std::uint8_t seed, ZelPixelFormat format = ZelPixelFormat::BGRA_32)
        : bytes(static_cast<std::size_t>(height) * static_cast<std::size_t>(strideBytes > 0 ? strideBytes : 0) + 16),
          stride(strideBytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
        plane = bytes.data();
        image.width = width;
        image.height = height;
        image.planes = &plane;
        image.strides = &stride;
        image.format = format;
    }
    // Leaves the 16 spare bytes out, so the length is that of the stored blob. Needs a stride
    // above 0.
    std::string frameBytes() const {
        return std::string(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(image.height) * stride);
    }
};

// Runs as a separate process, so it sees committed data alone. The output keeps the shell's form,
// '|' between columns and a newline after each row, which is why the tests compare with text such
// as "1\n". A failing command fails the test but still returns what was printed.
std::string sqlite(const fs::path& db, const std::string& sql) {
    const zeltest::ProcessOutput out = zeltest::runProcess({"sqlite3", db.string(), sql});
    EXPECT_EQ(out.exitCode, 0) << out.err;
    return out.out;
}

// The same where a failure is the answer looked for (a damaged file).
std::string sqliteAnyway(const fs::path& db, const std::string& sql) {
    const zeltest::ProcessOutput out = zeltest::runProcess({"sqlite3", db.string(), sql});
    return out.out + out.err;
}

// Overwrites pages of the file (numbered from 1, 4096 bytes each) with a fixed byte, from `offset`
// inside the first of them; the file's header stays as it was unless page 1 is named at offset 0.
void overwritePages(const fs::path& db, long firstPage, long pages, long offset = 0) {
    std::fstream f(db, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp((firstPage - 1) * 4096 + offset);
    // The write stops at the end of the last page: page 1 with offset 100 covers bytes 100 to 4095
    // and spares SQLite's 100-byte file header.
    const std::string garbage(static_cast<std::size_t>(pages * 4096 - offset), '\xab');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

// Runs body in a forked child that, when this process is root, first becomes the unprivileged user
// 65534 so that file modes apply; the child's exit code (body's result), or -1 when it crashed.
int runWithoutRootRights(const std::function<int()>& body) {
    // Buffered output is written out first, so that the child does not start with a copy of it.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. 120 marks a failure to give up the rights and lies outside the codes 0 to 7 that
        // body returns here. _exit skips the exit handlers the child inherited from the test
        // process.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(120);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ThumbnailCacheTest : public ::testing::Test {
protected:
    // The media file must exist, as a lookup for a path without a file fails. The disk space query
    // belongs to the whole process, so it is reset before and after each test; otherwise one
    // installed by an earlier test would decide the next.
    void SetUp() override {
        media = dir.path() / "clip.mp4";
        std::ofstream(media) << "media";
        cacheFolder = dir.path() / "Cache";
        fs::create_directories(cacheFolder);
        setDiskSpaceQueryForTesting({});
    }
    void TearDown() override {
        setDiskSpaceQueryForTesting({});
        // Each test that leaves a database also has it checked for damage. A folder at the path,
        // or no file at all, is passed over.
        if (fs::is_regular_file(dbPath())) {
            EXPECT_EQ(sqlite(dbPath(), "PRAGMA integrity_check;"), "ok\n");
        }
    }
    fs::path dbPath() const { return cacheFolder / "cache.db"; }
    ThumbnailDatabase::FolderProvider folder() const {
        return [f = cacheFolder] { return f; };
    }
    std::string rowCount() { return sqlite(dbPath(), "SELECT COUNT(*) FROM thumbnails;"); }
    // Fills the thumbnails table with rows directly, in one transaction.
    void insertRows(int rows) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
        // Without one transaction around the loop each insert would be a commit of its own, with
        // its own sync to disk.
        sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO thumbnails(path,width,height,frame,created,data) VALUES('x',1,1,0,0,x'00');",
                           -1, &stmt, nullptr);
        for (int i = 0; i < rows; ++i) {
            ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // Creates the file and its tables through a first instance, then closes it.
    void createEmptyCache() {
        // The instance closes when the function returns, so a caller can damage or refill the file
        // with no connection open. A successful result alone does not show that the cache opened:
        // init also succeeds with open false while another process holds the lock.
        ThumbnailDatabase first(folder());
        bool open = false, full = false;
        ASSERT_TRUE(first.init(open, full).ok());
        ASSERT_TRUE(open);
    }

    zeltest::TempDir dir;
    fs::path media;
    fs::path cacheFolder;
};

TEST_F(ThumbnailCacheTest, StoredFrameReadsBackThroughSqliteCommandLine) {
    ThumbnailDatabase db(folder());
    // 1920 pixels of 4 bytes make the stride of 7680, without padding; 1080 rows of it are the
    // 8294400 bytes expected as the blob's length.
    TestFrame frame(1920, 1080, 7680, 3);
    NrResult stored = storeThumbnailFrame(db, media.string(), frame.image, 10);
    ASSERT_TRUE(stored.ok()) << stored.details;

    // .schema prints the stored text of the CREATE statements, so a change of even a space between
    // the columns fails here.
    EXPECT_EQ(sqlite(dbPath(), ".schema"),
              "CREATE TABLE tableVersion ( name TEXT PRIMARY KEY, version INTEGER NOT NULL ) STRICT;\n"
              "CREATE TABLE thumbnails ( id INTEGER PRIMARY KEY, path TEXT NOT NULL, width INTEGER NOT NULL, "
              "height INTEGER NOT NULL, frame INTEGER NOT NULL, created INTEGER NOT NULL, data BLOB NOT NULL, "
              "source TEXT NOT NULL DEFAULT '' ) STRICT;\n");
    EXPECT_EQ(sqlite(dbPath(), "SELECT path, width, height, frame, length(data) FROM thumbnails;"),
              media.string() + "|1920|1080|10|8294400\n");
    const fs::path out = dir.path() / "blob.bin";
    // writefile is a function of the sqlite3 shell that writes the blob's raw bytes, so the
    // comparison does not go through a text form.
    sqlite(dbPath(), "SELECT writefile('" + out.string() + "', data) FROM thumbnails;");
    EXPECT_TRUE(zeltest::readFileBytes(out) == frame.frameBytes());

    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    const long long created = std::stoll(sqlite(dbPath(), "SELECT created FROM thumbnails;"));
    EXPECT_LE(now - created, 60'000);
    EXPECT_GE(now, created);
}

TEST_F(ThumbnailCacheTest, LookupMatchesPathAndSizeButNeverAShorterOrLongerBlob) {
    ThumbnailDatabase db(folder());
    TestFrame stored(64, 32, 256, 1);
    ASSERT_TRUE(storeThumbnailFrame(db, media.string(), stored.image, 10).ok());

    // Any frame number of the clip at the same size answers.
    TestFrame same(64, 32, 256, 99);
    bool found = false;
    ASSERT_TRUE(lookupThumbnailFrame(db, media.string(), same.image, 500, &found).ok());
    EXPECT_TRUE(found);
    EXPECT_TRUE(same.frameBytes() == stored.frameBytes());

    struct Case {
        const char* name;
        int width, height, stride;
    };
    // The stored blob is 256 * 32 = 8192 bytes. Padded rows have the same width and height but
    // need 320 * 32 = 10240, so they miss on the blob's length.
    for (const Case& c : {Case{"other size", 32, 32, 128}, Case{"padded rows", 64, 32, 320},
                          Case{"fewer rows", 64, 16, 256}}) {
        TestFrame probe(c.width, c.height, c.stride, 42);
        const std::string before = probe.frameBytes();
        found = false;
        ASSERT_TRUE(lookupThumbnailFrame(db, media.string(), probe.image, 0, &found).ok()) << c.name;
        EXPECT_FALSE(found) << c.name;
        EXPECT_TRUE(probe.frameBytes() == before) << c.name << ": frame must stay untouched";
    }

    // Another path misses; a second store of the key adds a row and still answers.
    TestFrame other(64, 32, 256, 5);
    found = false;
    const fs::path otherMedia = dir.path() / "other.mp4";
    std::ofstream(otherMedia) << "x";
    ASSERT_TRUE(lookupThumbnailFrame(db, otherMedia.string(), other.image, 0, &found).ok());
    EXPECT_FALSE(found);
    ASSERT_TRUE(storeThumbnailFrame(db, media.string(), other.image, 11).ok());
    EXPECT_EQ(rowCount(), "2\n");
    found = false;
    ASSERT_TRUE(lookupThumbnailFrame(db, media.string(), same.image, 0, &found).ok());
    EXPECT_TRUE(found);
}

// A frame belongs to the file it was made from: another file moved in at the path misses, even
// one written before the frame was stored, and the old file's rows go.
TEST_F(ThumbnailCacheTest, AnotherFileAtThePathMissesWhateverItsTime) {
    ThumbnailDatabase db(folder());
    TestFrame frame(16, 16, 64, 1);
    ASSERT_TRUE(storeThumbnailFrame(db, media.string(), frame.image, 0).ok());
    const fs::path render = dir.path() / "render.mp4";
    std::ofstream(render) << "other media";
    // The render's modification time is older than the stored frame, and rename keeps it, so a
    // check of times would let the old frame through. The miss has to come from the identity of
    // the file.
    fs::last_write_time(render, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    fs::rename(render, media);
    bool found = false;
    ASSERT_TRUE(lookupThumbnailFrame(db, media.string(), frame.image, 0, &found).ok());
    EXPECT_FALSE(found);
    // The lookup that notices the change deletes the path's rows itself, without a store in
    // between.
    EXPECT_EQ(rowCount(), "0\n");
    ASSERT_TRUE(storeThumbnailFrame(db, media.string(), frame.image, 0).ok());
    ASSERT_TRUE(lookupThumbnailFrame(db, media.string(), frame.image, 0, &found).ok());
    EXPECT_TRUE(found);
}

// A cache made before frames named their file: its table gains the column, its rows never answer,
// and the statements of that time still run on it.
TEST_F(ThumbnailCacheTest, ACacheOfTheEarlierSchemaStaysReadableAndItsRowsMiss) {
    // The old row is made to match in all else: path, size, a blob of 64 * 16 = 1024 bytes, and a
    // created time far in the future, so the file cannot look newer than the row. Only the lack of
    // a source can make it miss.
    sqlite(dbPath(),
           "CREATE TABLE tableVersion ( name TEXT PRIMARY KEY, version INTEGER NOT NULL ) STRICT;"
           "CREATE TABLE thumbnails ( id INTEGER PRIMARY KEY, path TEXT NOT NULL, width INTEGER NOT NULL, "
           "height INTEGER NOT NULL, frame INTEGER NOT NULL, created INTEGER NOT NULL, data BLOB NOT NULL ) STRICT;"
           "INSERT INTO thumbnails( path, width, height, frame, created, data ) VALUES( '" + media.string() +
               "', 16, 16, 0, 32503680000000, zeroblob(1024) );");
    ThumbnailDatabase db(folder());
    TestFrame frame(16, 16, 64, 1);
    bool found = false;
    ASSERT_TRUE(lookupThumbnailFrame(db, media.string(), frame.image, 0, &found).ok());
    EXPECT_FALSE(found);
    ASSERT_TRUE(storeThumbnailFrame(db, media.string(), frame.image, 0).ok());
    ASSERT_TRUE(lookupThumbnailFrame(db, media.string(), frame.image, 0, &found).ok());
    EXPECT_TRUE(found);
    // An insert that names no source works because the added column has a default, the empty text.
    EXPECT_EQ(sqlite(dbPath(),
                     "INSERT INTO thumbnails( path, width, height, frame, created, data ) VALUES( 'x', 1, 1, 0, 5, x'00' );"
                     "SELECT hex(data) FROM thumbnails WHERE path = 'x' AND width = 1 AND height = 1 AND created >= 5 "
                     "LIMIT 1;"),
              "00\n");
}

TEST_F(ThumbnailCacheTest, FileTouchedAfterStoreMissesAndPurgesItsRows) {
    ThumbnailDatabase db(folder());
    TestFrame frame(16, 16, 64, 1);
    ASSERT_TRUE(storeThumbnailFrame(db, media.string(), frame.image, 0).ok());
    // Five seconds after the store, so the media is newer than the frame's created time. An
    // outdated frame is an ordinary miss and no error, and the path's rows are deleted.
    fs::last_write_time(media, fs::file_time_type::clock::now() + std::chrono::seconds(5));
    bool found = false;
    const NrResult result = lookupThumbnailFrame(db, media.string(), frame.image, 0, &found);
    EXPECT_TRUE(result.ok()) << result.details;
    EXPECT_FALSE(found);
    EXPECT_EQ(rowCount(), "0\n");
}

TEST_F(ThumbnailCacheTest, BadRequestsGiveTheirFailureAndStoreNothing) {
    ThumbnailDatabase db(folder());
    struct Case {
        const char* name;
        int width, height, stride;
        ZelPixelFormat format;
        const char* details;
    };
    // Store and lookup check the frame in the same way, and details quotes the condition that
    // failed. 16 pixels need a stride of 64, so 63 is the nearest that must fail.
    const Case cases[] = {
        {"argb32", 16, 16, 64, ZelPixelFormat::ARGB_32, "Failed condition frame.format == ZelPixelFormat::BGRA_32"},
        {"zero stride", 16, 16, 0, ZelPixelFormat::BGRA_32, "Failed condition frame.strides[0] >= 4 * frame.width"},
        {"negative stride", 16, 16, -64, ZelPixelFormat::BGRA_32,
         "Failed condition frame.strides[0] >= 4 * frame.width"},
        {"short stride", 16, 16, 63, ZelPixelFormat::BGRA_32, "Failed condition frame.strides[0] >= 4 * frame.width"},
        {"zero height", 16, 0, 64, ZelPixelFormat::BGRA_32, "Failed condition frame.width > 0 && frame.height > 0"},
    };
    for (const Case& c : cases) {
        TestFrame frame(c.width, c.height, c.stride, 1, c.format);
        NrResult store = storeThumbnailFrame(db, media.string(), frame.image, 0);
        EXPECT_EQ(store.code, 1) << c.name;
        EXPECT_EQ(store.message, "Zelkor found an unexpected problem") << c.name;
        EXPECT_EQ(store.details, c.details) << c.name;
        bool found = false;
        NrResult lookup = lookupThumbnailFrame(db, media.string(), frame.image, 0, &found);
        EXPECT_EQ(lookup.details, c.details) << c.name;
        EXPECT_FALSE(found);
    }
    // The count needs the table, so the cache was opened even though each request was refused.
    EXPECT_EQ(rowCount(), "0\n");

    TestFrame frame(16, 16, 64, 1);
    bool found = false;
    const NrResult missing = lookupThumbnailFrame(db, (dir.path() / "gone.mp4").string(), frame.image, 0, &found);
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.details.rfind("Failed to get last modified date: ", 0), 0u) << missing.details;
}

TEST_F(ThumbnailCacheTest, MoreThan5000RowsAtFirstUseEmptyTheTable) {
    for (const int rows : {5000, 5001}) {
        fs::remove(dbPath());
        createEmptyCache();
        insertRows(rows);
        // A new instance each time, because rows are counted at an instance's first use.
        ThumbnailDatabase db(folder());
        TestFrame frame(16, 16, 64, 1);
        const NrResult first = storeThumbnailFrame(db, media.string(), frame.image, 0);
        // 5000 rows are allowed, and the store then makes the 5001st without another count. With
        // 5001 the call that finds them clears the table, reports it and does not store its own
        // frame; the next store works again.
        if (rows == 5000) {
            EXPECT_TRUE(first.ok()) << first.details;
            EXPECT_EQ(rowCount(), "5001\n");
        } else {
            EXPECT_EQ(first.code, 1);
            EXPECT_EQ(first.message, "Zelkor thumbnail cache is full");
            EXPECT_EQ(first.details, "The cache has been cleared, to make space for newer thumbnails");
            EXPECT_EQ(rowCount(), "0\n");
            EXPECT_TRUE(storeThumbnailFrame(db, media.string(), frame.image, 0).ok());
            EXPECT_EQ(rowCount(), "1\n");
        }
    }
}

TEST_F(ThumbnailCacheTest, LowFreeSpaceStopsStoresButNotLookups) {
    {
        ThumbnailDatabase db(folder());
        TestFrame frame(16, 16, 64, 1);
        ASSERT_TRUE(storeThumbnailFrame(db, media.string(), frame.image, 0).ok());
    }
    fs::path asked;
    setDiskSpaceQueryForTesting([&asked](const fs::path& p) {
        asked = p;
        // One byte under the limit of 10 * 1024 * 1024 * 1024 = 10737418240 bytes.
        return DiskSpaceAnswer{true, 10'737'418'239LL, {}};
    });
    ThumbnailDatabase db(folder());
    TestFrame probe(16, 16, 64, 9);
    bool found = false;
    // The first call of an instance carries the report and gives up, so found stays false though
    // the row exists. Later calls succeed: stores without adding a row, lookups with an answer.
    const NrResult first = lookupThumbnailFrame(db, media.string(), probe.image, 0, &found);
    EXPECT_EQ(first.message, "Disk is almost full");
    EXPECT_EQ(first.details,
              "The disk where the Zelkor cache is stored is almost full. No new thumbnails will be stored");
    EXPECT_FALSE(found);
    EXPECT_EQ(asked, cacheFolder);

    EXPECT_TRUE(storeThumbnailFrame(db, media.string(), probe.image, 0).ok());
    EXPECT_EQ(rowCount(), "1\n");
    ASSERT_TRUE(lookupThumbnailFrame(db, media.string(), probe.image, 0, &found).ok());
    EXPECT_TRUE(found);

    // Exactly the limit is enough.
    setDiskSpaceQueryForTesting([](const fs::path&) { return DiskSpaceAnswer{true, 10'737'418'240LL, {}}; });
    // A new instance, so that the space is asked for afresh.
    ThumbnailDatabase roomy(folder());
    EXPECT_TRUE(storeThumbnailFrame(roomy, media.string(), probe.image, 0).ok());
    EXPECT_EQ(rowCount(), "2\n");
}

TEST_F(ThumbnailCacheTest, UnknownFreeSpaceLeavesTheCacheUnavailableWithoutAnError) {
    setDiskSpaceQueryForTesting([](const fs::path&) {
        // This answer carries an error instead of a size. Free space is unknown then, so nothing
        // is stored or found, yet no call reports a failure.
        return DiskSpaceAnswer{false, 0, std::make_error_code(std::errc::io_error)};
    });
    ThumbnailDatabase db(folder());
    TestFrame frame(16, 16, 64, 1);
    EXPECT_TRUE(storeThumbnailFrame(db, media.string(), frame.image, 0).ok());
    bool found = false;
    EXPECT_TRUE(lookupThumbnailFrame(db, media.string(), frame.image, 0, &found).ok());
    EXPECT_FALSE(found);
    EXPECT_EQ(rowCount(), "0\n");
}

TEST_F(ThumbnailCacheTest, AnotherProcessHoldingTheLockMakesCallsGiveUpWithoutDeletingAnything) {
    ThumbnailDatabase open(folder());
    TestFrame frame(16, 16, 64, 1);
    ASSERT_TRUE(storeThumbnailFrame(open, media.string(), frame.image, 0).ok());
    // The inode is compared at the end: a changed one would mean that the file was deleted and
    // made anew while it was held.
    struct stat before {};
    ASSERT_EQ(::stat(dbPath().c_str(), &before), 0);

    zeltest::RunningProcess holder({"sqlite3", dbPath().string()});
    // The shell runs the SELECT after BEGIN EXCLUSIVE, so once the line 'locked' has been read the
    // lock is held.
    ASSERT_TRUE(holder.write("BEGIN EXCLUSIVE;\nSELECT 'locked';\n"));
    std::string line;
    ASSERT_TRUE(holder.readLine(line));
    ASSERT_EQ(line, "locked");

    const auto start = std::chrono::steady_clock::now();
    // The store waits out the busy timeout, gives up without an error and drops the frame; the row
    // count below shows that it is not made up for later.
    const NrResult store = storeThumbnailFrame(open, media.string(), frame.image, 1);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(store.ok()) << store.details;
    EXPECT_GE(waited, std::chrono::milliseconds(ThumbnailDatabase::busyTimeoutMs));
    bool found = false;
    EXPECT_TRUE(lookupThumbnailFrame(open, media.string(), frame.image, 0, &found).ok());
    EXPECT_FALSE(found);

    // A process that opens the cache for the first time while it is held leaves it alone too.
    ThumbnailDatabase fresh(folder());
    bool dbOpen = true, full = false;
    EXPECT_TRUE(fresh.init(dbOpen, full).ok());
    EXPECT_FALSE(dbOpen);

    ASSERT_TRUE(holder.write("COMMIT;\n"));
    holder.closeInput();
    EXPECT_EQ(holder.wait(), 0);

    struct stat after {};
    ASSERT_EQ(::stat(dbPath().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(rowCount(), "1\n");
    // The fresh instance tries again on its next call and now finds the stored frame.
    ASSERT_TRUE(lookupThumbnailFrame(fresh, media.string(), frame.image, 0, &found).ok());
    EXPECT_TRUE(found);
}

TEST_F(ThumbnailCacheTest, DamagedFileIsRecreated) {
    struct Case {
        const char* name;
        void (*damage)(const fs::path&);
    };
    // The first case replaces the header too, so the file is no database at all. The second keeps
    // the 100 header bytes and ruins the start of the schema page behind them.
    const Case cases[] = {
        {"not a database", [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::trunc) << std::string(4096, 'z'); }},
        {"corrupt schema page",
         [](const fs::path& p) {
             std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
             f.seekp(100);
             const std::string garbage(200, '\xff');
             f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
         }},
    };
    for (const Case& c : cases) {
        fs::remove(dbPath());
        createEmptyCache();
        c.damage(dbPath());
        ThumbnailDatabase db(folder());
        TestFrame frame(16, 16, 64, 1);
        const NrResult store = storeThumbnailFrame(db, media.string(), frame.image, 0);
        EXPECT_TRUE(store.ok()) << c.name << ": " << store.details;
        EXPECT_EQ(rowCount(), "1\n") << c.name;
    }
}

TEST_F(ThumbnailCacheTest, OpenFailureReportsAndNeverFallsBackToATemporaryDatabase) {
    // A directory where cache.db should be: SQLite cannot open it, and it must not be removed.
    fs::create_directories(dbPath());
    ThumbnailDatabase db(folder());
    TestFrame frame(16, 16, 64, 1);
    const NrResult store = storeThumbnailFrame(db, media.string(), frame.image, 0);
    EXPECT_EQ(store.code, 1);
    EXPECT_EQ(store.details.rfind("Failed to open cache database with error", 0), 0u) << store.details;
    EXPECT_TRUE(fs::is_directory(dbPath()));
    {
        std::lock_guard<std::mutex> lock(db.mutex());
        EXPECT_TRUE(db.path().empty());
    }
    fs::remove(dbPath());
}

TEST_F(ThumbnailCacheTest, ThreadsShareOneConnection) {
    ThumbnailDatabase db(folder());
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Each thread has a width of its own, 8 to 15, and so its own key: its lookup must
                // find a frame of that size whatever the other threads do. Failures are counted in
                // an atomic and checked after the join.
                TestFrame frame(8 + t, 8, 4 * (8 + t), static_cast<std::uint8_t>(t));
                bool found = false;
                if (!storeThumbnailFrame(db, media.string(), frame.image, i).ok()) ++failures;
                if (!lookupThumbnailFrame(db, media.string(), frame.image, i, &found).ok() || !found) ++failures;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// A cache.db damaged inside (the header fine, some pages not), wherever the damage is found: when
// it opens, when its rows are counted, read or written. The session that finds it empties it and
// goes on without a word; the file is whole again and the next session finds what it stored.
TEST_F(ThumbnailCacheTest, ADamagedCacheIsWholeAgainAfterOneSessionAndTheNextIsSilent) {
    struct Case {
        const char* name;
        void (*damage)(const fs::path&);
    };
    const Case cases[] = {
        {"schema page (open)", [](const fs::path& p) { overwritePages(p, 1, 1, 100); }},
        {"table pages (count)",
         [](const fs::path& p) {
             // The root page of the table's b-tree is ruined while the schema page stays good, so
             // the cache opens and the damage shows when the rows are counted.
             overwritePages(p, std::stol(sqlite(p, "SELECT rootpage FROM sqlite_schema WHERE name = 'thumbnails';")), 1);
         }},
        {"frame pages (read)",
         [](const fs::path& p) {
             // dbstat lists the pages of each table. A 64 by 64 frame is 16384 bytes, more than a
             // 4096-byte page holds, so its blob runs on into overflow pages; with those ruined
             // the rows can still be counted, and the damage shows when a frame is read.
             overwritePages(p, std::stol(sqlite(p, "SELECT min(pageno) FROM dbstat WHERE name = 'thumbnails' AND "
                                                   "pagetype = 'overflow';")),
                            4);
         }},
        {"free pages (write)",
         [](const fs::path& p) {
             // The frames 67 to 71 wide are deleted so that their pages go to the free list, from
             // which a later store takes its pages.
             sqlite(p, "DELETE FROM thumbnails WHERE width > 66;");
             // The first trunk page of the free list: bytes 32 to 35 of the header, big-endian.
             const std::string header = zeltest::readFileBytes(p).substr(32, 4);
             long trunk = 0;
             // The cast keeps bytes from 0x80 up positive. The bytes 00 00 01 02 give 1 * 256 + 2
             // = 258.
             for (const char byte : header) trunk = trunk * 256 + static_cast<unsigned char>(byte);
             ASSERT_GT(trunk, 1);
             overwritePages(p, trunk, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dbPath());
        {
            ThumbnailDatabase first(folder());
            for (int i = 0; i < 8; ++i) {
                TestFrame frame(64 + i, 64, 4 * (64 + i), static_cast<std::uint8_t>(i));
                ASSERT_TRUE(storeThumbnailFrame(first, media.string(), frame.image, i).ok());
            }
        }
        c.damage(dbPath());
        // Asked through sqliteAnyway, because the shell may fail on a file as damaged as this, and
        // sqlite would turn that into a failed test.
        ASSERT_NE(sqliteAnyway(dbPath(), "PRAGMA integrity_check;"), "ok\n") << "the damage must be real";

        // One session: lookups and stores as a host makes them, every one silent.
        TestFrame stored(64, 64, 256, 200);
        {
            ThumbnailDatabase session(folder());
            // found is not checked in the loop, as whether the first lookup hits depends on where
            // the damage lies. Three rounds show that the calls after the mend are as silent as
            // the one that met the damage.
            for (int i = 0; i < 3; ++i) {
                TestFrame probe(64, 64, 256, 7);
                bool found = false;
                const NrResult lookup = lookupThumbnailFrame(session, media.string(), probe.image, 0, &found);
                EXPECT_TRUE(lookup.ok()) << lookup.message << ": " << lookup.details;
                const NrResult store = storeThumbnailFrame(session, media.string(), stored.image, 0);
                EXPECT_TRUE(store.ok()) << store.message << ": " << store.details;
            }
        }
        EXPECT_EQ(sqlite(dbPath(), "PRAGMA integrity_check;"), "ok\n");

        // The next session finds the frame stored after the mend.
        ThumbnailDatabase next(folder());
        TestFrame probe(64, 64, 256, 9);
        bool found = false;
        const NrResult lookup = lookupThumbnailFrame(next, media.string(), probe.image, 0, &found);
        EXPECT_TRUE(lookup.ok()) << lookup.details;
        EXPECT_TRUE(found);
        // Seed 200 differs from seed 0 of the 64 by 64 frame stored before the damage, so a match
        // shows that the frame was stored after the mend.
        EXPECT_TRUE(probe.frameBytes() == stored.frameBytes());
    }
}

// A damaged cache that another process has open is emptied through SQLite's locks: while that
// process holds the file the calls give up quietly and change nothing; afterwards the cache is
// emptied in place, and the other process reads the emptied file without an error.
TEST_F(ThumbnailCacheTest, ADamagedCacheAnotherProcessHoldsIsEmptiedOnlyWhenItLetsGo) {
    {
        ThumbnailDatabase first(folder());
        TestFrame frame(64, 64, 256, 1);
        ASSERT_TRUE(storeThumbnailFrame(first, media.string(), frame.image, 0).ok());
    }
    overwritePages(dbPath(), std::stol(sqlite(dbPath(), "SELECT rootpage FROM sqlite_schema WHERE name = 'thumbnails';")),
                   1);
    const std::string damaged = zeltest::readFileBytes(dbPath());

    zeltest::RunningProcess holder({"sqlite3", dbPath().string()});
    ASSERT_TRUE(holder.write("BEGIN EXCLUSIVE;\nSELECT 'locked';\n"));
    std::string line;
    ASSERT_TRUE(holder.readLine(line));
    ASSERT_EQ(line, "locked");

    ThumbnailDatabase session(folder());
    TestFrame frame(64, 64, 256, 2);
    bool found = false;
    EXPECT_TRUE(lookupThumbnailFrame(session, media.string(), frame.image, 0, &found).ok());
    EXPECT_TRUE(storeThumbnailFrame(session, media.string(), frame.image, 0).ok());
    EXPECT_FALSE(found);
    EXPECT_TRUE(zeltest::readFileBytes(dbPath()) == damaged) << "a held file is left as it is";

    ASSERT_TRUE(holder.write("COMMIT;\n"));
    // The same instance that gave up before tries again, and this store empties the table and adds
    // its frame.
    EXPECT_TRUE(storeThumbnailFrame(session, media.string(), frame.image, 0).ok());
    ASSERT_TRUE(lookupThumbnailFrame(session, media.string(), frame.image, 0, &found).ok());
    EXPECT_TRUE(found);
    // The shell still has its old connection. Had the file been deleted and made anew, that
    // connection would go on reading the old one; a count of 1 shows that the cache was emptied in
    // place.
    ASSERT_TRUE(holder.write("SELECT 'rows ' || COUNT(*) FROM thumbnails;\n"));
    ASSERT_TRUE(holder.readLine(line));
    EXPECT_EQ(line, "rows 1");
    holder.closeInput();
    EXPECT_EQ(holder.wait(), 0);
}

// A cache that cannot be written is reported once, with its path and what to do; every later
// lookup and store is silent and leaves the file alone, and the frames are simply not cached.
// Each request below is a lookup followed by a store, as the importer makes them for a thumbnail.
struct UnwritableOutcome {
    int reports = 0;       // results that are not success
    int otherResults = 0;  // of them, ones that are not the unwritable report
    bool named = false;    // the report names the file and says to restart
};

UnwritableOutcome requestThumbnails(ThumbnailDatabase& db, const fs::path& media, const fs::path& file) {
    UnwritableOutcome outcome;
    const auto count = [&](const NrResult& result) {
        if (result.ok()) return;
        ++outcome.reports;
        if (result.message != ThumbnailDatabase::unwritableTitle) ++outcome.otherResults;
        // Set again at each report, so it describes the last one; the tests expect a single
        // report, which makes the two the same.
        outcome.named = result.details.find(file.string() + " cannot be written") != std::string::npos &&
                        result.details.find("restart") != std::string::npos;
    };
    // Five lookups and five stores: ten calls, of which one may report.
    for (int i = 0; i < 5; ++i) {
        TestFrame frame(16, 16, 64, static_cast<std::uint8_t>(i));
        bool found = false;
        count(lookupThumbnailFrame(db, media.string(), frame.image, 0, &found));
        count(storeThumbnailFrame(db, media.string(), frame.image, 0));
    }
    return outcome;
}

TEST_F(ThumbnailCacheTest, ACacheFileReplacedByAFolderIsReportedOnce) {
    fs::create_directories(dbPath());
    ThumbnailDatabase db(folder());
    const UnwritableOutcome outcome = requestThumbnails(db, media, dbPath());
    EXPECT_EQ(outcome.reports, 1);
    EXPECT_EQ(outcome.otherResults, 0);
    EXPECT_TRUE(outcome.named);
    EXPECT_TRUE(fs::is_directory(dbPath()));
    fs::remove(dbPath());
}

// Read-only files and folders: root's rights pass over file modes, so the requests run in a child
// that gives them up.
TEST_F(ThumbnailCacheTest, AReadOnlyCacheOrCacheFolderIsReportedOnceAndLeftAlone) {
    // A folder of its own in the shared temporary folder, which the unprivileged user can reach.
    std::string pattern = (fs::temp_directory_path() / "zelkor-thumbs-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in pattern itself and creates the folder with mode 0700, so it
    // has to be opened to others before the child runs.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    ::chmod(root.c_str(), 0755);
    const fs::path ownMedia = root / "clip.mp4";
    std::ofstream(ownMedia) << "media";
    const fs::path cache = root / "Cache";
    const fs::path file = cache / "cache.db";
    const bool asRoot = ::geteuid() == 0;

    struct Case {
        const char* name;
        bool withFile;
        mode_t fileMode, folderMode;
    };
    // In the second case the file itself is writable, but SQLite has to create a journal beside it
    // to change it, and the folder does not allow that.
    const Case cases[] = {
        {"read-only cache.db", true, 0444, 0755},
        {"read-only folder, writable cache.db", true, 0644, 0555},
        {"read-only folder, no cache.db yet", false, 0644, 0555},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(cache.c_str(), 0755);
        // The folder's mode is set back first, since the case before may have left it read-only,
        // and a user without root's rights could not empty it then.
        fs::remove_all(cache);
        fs::create_directories(cache);
        if (c.withFile) {
            ThumbnailDatabase first([cache] { return cache; });
            TestFrame frame(16, 16, 64, 1);
            ASSERT_TRUE(storeThumbnailFrame(first, ownMedia.string(), frame.image, 0).ok());
        }
        if (asRoot && c.withFile) {
            // The file is handed to user 65534, so the child is its owner and the owner bits of
            // the mode apply: 0444 bars writing and 0644 allows it.
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        }
        if (c.withFile) ::chmod(file.c_str(), c.fileMode);
        ::chmod(cache.c_str(), c.folderMode);
        const std::string before = c.withFile ? zeltest::readFileBytes(file) : std::string();

        const int code = runWithoutRootRights([&] {
            ThumbnailDatabase db([cache] { return cache; });
            const UnwritableOutcome outcome = requestThumbnails(db, ownMedia, file);
            // The child's test results do not reach the parent, so the outcome goes out as bits of
            // the exit code: two reports of which one is another failure give 1 + 2 = 3, plus 4 if
            // the last does not name the file.
            return (outcome.reports == 1 ? 0 : 1) | (outcome.otherResults == 0 ? 0 : 2) | (outcome.named ? 0 : 4);
        });
        EXPECT_EQ(code, 0) << "1: not one report, 2: another failure, 4: no path or advice";
        ::chmod(cache.c_str(), 0755);
        if (c.withFile) {
            EXPECT_TRUE(zeltest::readFileBytes(file) == before) << "the file is left as it was";
        } else {
            EXPECT_FALSE(fs::exists(file));
        }
    }
    fs::remove_all(root);
}

// SQLite's own file layer with every write answered as a full disk answers (SQLITE_FULL), for the
// files it opens while installed as the default: a full disk for any user, without a mount.
class FullDiskFiles {
public:
    // Starts from a copy of the default file layer and replaces the opening and the file methods;
    // the other functions, such as deleting a file or asking whether it exists, stay SQLite's own.
    FullDiskFiles() {
        real_ = sqlite3_vfs_find(nullptr);
        vfs_ = *real_;
        vfs_.zName = "zelkor-test-full-disk";
        // SQLite allocates this many bytes for each open file: this class's File first and the
        // real layer's file object directly behind it.
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
        vfs_.pAppData = this;
        vfs_.xOpen = &FullDiskFiles::open;
        methods_ = sqlite3_io_methods{};
        // Version 1 has no shared-memory or mapping methods, so SQLite does not call the ones left
        // null.
        methods_.iVersion = 1;
        methods_.xClose = [](sqlite3_file* f) { return inner(f)->pMethods->xClose(inner(f)); };
        methods_.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
            return inner(f)->pMethods->xRead(inner(f), b, n, o);
        };
        // Returns without touching the real file, while reads, locks and sizes are passed through.
        methods_.xWrite = [](sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_FULL; };
        methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) { return inner(f)->pMethods->xTruncate(inner(f), n); };
        methods_.xSync = [](sqlite3_file* f, int flags) { return inner(f)->pMethods->xSync(inner(f), flags); };
        methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) { return inner(f)->pMethods->xFileSize(inner(f), n); };
        methods_.xLock = [](sqlite3_file* f, int l) { return inner(f)->pMethods->xLock(inner(f), l); };
        methods_.xUnlock = [](sqlite3_file* f, int l) { return inner(f)->pMethods->xUnlock(inner(f), l); };
        methods_.xCheckReservedLock = [](sqlite3_file* f, int* r) {
            return inner(f)->pMethods->xCheckReservedLock(inner(f), r);
        };
        methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
            return inner(f)->pMethods->xFileControl(inner(f), op, arg);
        };
        methods_.xSectorSize = [](sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); };
        methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
            return inner(f)->pMethods->xDeviceCharacteristics(inner(f));
        };
        // The 1 makes this the default layer, so a ThumbnailDatabase opens its files through it
        // without being told.
        sqlite3_vfs_register(&vfs_, 1);
    }
    // A connection opened meanwhile points at vfs_ and methods_, so it must be closed before this
    // object goes; the tests declare the database after it and so destroy it first.
    ~FullDiskFiles() { sqlite3_vfs_unregister(&vfs_); }
    FullDiskFiles(const FullDiskFiles&) = delete;
    FullDiskFiles& operator=(const FullDiskFiles&) = delete;

private:
    struct File {
        sqlite3_file base;
    };
    static sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<File*>(f) + 1); }
    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags) {
        auto* self = static_cast<FullDiskFiles*>(vfs->pAppData);
        // pMethods stays null unless the real open succeeds, which tells SQLite that there is
        // nothing to close. The next call gets real_ and not vfs, as the real layer must see its
        // own pAppData.
        std::memset(f, 0, sizeof(File));
        const int code = self->real_->xOpen(self->real_, name, inner(f), flags, outFlags);
        if (code == SQLITE_OK) f->pMethods = &self->methods_;
        else if (inner(f)->pMethods) inner(f)->pMethods->xClose(inner(f));
        return code;
    }

    sqlite3_vfs* real_ = nullptr;
    sqlite3_vfs vfs_{};
    sqlite3_io_methods methods_{};
};

// A disk with no room, no cache.db yet: one report that names the full disk, then every request is
// silent and the frames are simply not cached; a new start with room uses the cache again.
TEST_F(ThumbnailCacheTest, AFullDiskIsReportedOnceAndTheNextStartTriesAgain) {
    {
        FullDiskFiles full;
        ThumbnailDatabase db(folder());
        const UnwritableOutcome outcome = requestThumbnails(db, media, dbPath());
        EXPECT_EQ(outcome.reports, 1);
        EXPECT_EQ(outcome.otherResults, 0);
        EXPECT_TRUE(db.unwritableForLackOfSpace());
        TestFrame frame(16, 16, 64, 9);
        bool found = false;
        EXPECT_TRUE(lookupThumbnailFrame(db, media.string(), frame.image, 0, &found).ok());
        EXPECT_FALSE(found);
    }
    // The report's text, as the importer adds it.
    {
        FullDiskFiles full;
        // A new instance, because the first has used up its one report.
        ThumbnailDatabase db(folder());
        TestFrame frame(16, 16, 64, 1);
        const NrResult report = storeThumbnailFrame(db, media.string(), frame.image, 0);
        EXPECT_EQ(report.message, ThumbnailDatabase::unwritableTitle);
        EXPECT_NE(report.details.find("database or disk is full"), std::string::npos) << report.details;
        EXPECT_NE(report.details.find("The disk that holds the thumbnail cache " + dbPath().string() + " is full"),
                  std::string::npos)
            << report.details;
    }
    // The full disk layer is gone by now, so this instance opens the same path with normal writes.
    ThumbnailDatabase next(folder());
    TestFrame frame(16, 16, 64, 3);
    ASSERT_TRUE(storeThumbnailFrame(next, media.string(), frame.image, 0).ok());
    TestFrame back(16, 16, 64, 0);
    bool found = false;
    ASSERT_TRUE(lookupThumbnailFrame(next, media.string(), back.image, 0, &found).ok());
    EXPECT_TRUE(found);
    EXPECT_EQ(back.frameBytes(), frame.frameBytes());
}

// Host threads at once on a damaged cache and on one that cannot be written: the damage is mended
// under the one lock with every call silent, and the unwritable cache is reported by one call only.
TEST_F(ThumbnailCacheTest, ThreadsMendADamagedCacheSilentlyAndReportAnUnwritableOneOnce) {
    // 8 threads with 10 rounds of a lookup and a store: 160 calls on one instance, of which
    // reports counts those that did not succeed.
    const auto hammer = [&](ThumbnailDatabase& db, std::atomic<int>& reports) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 10; ++i) {
                    TestFrame frame(64, 64, 256, static_cast<std::uint8_t>(t));
                    bool found = false;
                    if (!lookupThumbnailFrame(db, media.string(), frame.image, i, &found).ok()) ++reports;
                    if (!storeThumbnailFrame(db, media.string(), frame.image, i).ok()) ++reports;
                }
            });
        }
        for (std::thread& t : threads) t.join();
    };
    {
        ThumbnailDatabase first(folder());
        TestFrame frame(64, 64, 256, 1);
        ASSERT_TRUE(storeThumbnailFrame(first, media.string(), frame.image, 0).ok());
    }
    overwritePages(dbPath(), std::stol(sqlite(dbPath(), "SELECT rootpage FROM sqlite_schema WHERE name = 'thumbnails';")),
                   1);
    {
        ThumbnailDatabase damaged(folder());
        std::atomic<int> reports{0};
        hammer(damaged, reports);
        EXPECT_EQ(reports.load(), 0);
    }
    EXPECT_EQ(sqlite(dbPath(), "PRAGMA integrity_check;"), "ok\n");
    // 8 * 10 stores. The row from before the damage is gone, and since each store is still there
    // the cache was emptied once, before the first of them; a second thread emptying it again
    // would have lost rows.
    EXPECT_EQ(rowCount(), "80\n");

    fs::remove(dbPath());
    fs::create_directories(dbPath());
    ThumbnailDatabase unwritable(folder());
    std::atomic<int> reports{0};
    hammer(unwritable, reports);
    // One of the 160 calls reports, whichever thread is first.
    EXPECT_EQ(reports.load(), 1);
    fs::remove(dbPath());
}

}  // namespace
