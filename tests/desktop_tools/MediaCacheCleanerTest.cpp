// Clearing the host's media cache through the registry stand-in, and the thumbnail cache.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "MediaCacheCleaner.h"
#include "ThumbnailCacheClear.h"
#include "ToolsTestSupport.h"
#include "foundation/ThumbnailCache.h"
#include "foundation/ThumbnailDatabase.h"
#include "platform/DiskSpace.h"
#include "platform/HostRegistry.h"

namespace fs = std::filesystem;
using toolstest::freshFolder;
using toolstest::writeFile;

namespace {

// A .reg value text of a path: backslashes and quotes escaped.
std::string regText(const fs::path& path) {
    std::string out;
    for (char c : path.string()) {
        // In a .reg string a backslash or a quote is written with one more backslash before it:
        // the path a\b"c becomes a\\b\"c.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// Builds one key section of a .reg file. The values argument holds one or more finished value
// lines without the last line end, which is added here, so results can be joined with +.
// Backslashes in the key name stay single in the file; only path values need regText.
std::string mediaCacheKey(const std::string& common, const std::string& values) {
    return "[HKEY_CURRENT_USER\\SOFTWARE\\Adobe\\" + common + "\\Media Cache]\r\n" + values + "\r\n";
}

}  // namespace

// The file text mixes what the reader must cope with: a byte order mark, a comment, two spellings
// of the same parent key, a hex value continued on a second line, and a section with a leading
// minus followed by a value.
TEST(HostRegistry, ReadsKeysValuesAndEnumeratesWithoutCase) {
    const fs::path reg = freshFolder("registry") / "host-registry.reg";
    writeFile(reg, "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
                   "; comment\r\n"
                   "[HKEY_CURRENT_USER\\Software\\ADOBE\\Zeta]\r\n"
                   "\"Text\"=\"C:\\\\a \\\"b\\\"\"\r\n"
                   "\"Number\"=dword:0000002a\r\n"
                   "\"Big\"=hex(b):01,00,00,00,\\\r\n  00,00,00,80\r\n"
                   "\"Binary\"=hex:01,02\r\n"
                   "[HKEY_CURRENT_USER\\Software\\Adobe\\alpha]\r\n"
                   "[-HKEY_CURRENT_USER\\Software\\Adobe\\Gone]\r\n"
                   "\"Lost\"=\"x\"\r\n");
    HostRegistryKey* adobe = nullptr;
    // The path is asked for in a third spelling, and the subkeys written under both other
    // spellings must turn up below the one key it opens.
    ASSERT_EQ(hostRegOpenCurrentUserKey(reg, "SOFTWARE\\adobe", &adobe), kRegSuccess);

    char name[6];
    // The length goes in as the capacity of the buffer and comes back as the length of the name
    // without its NUL. "alpha" needs 5 + 1 bytes, so it just fits into six.
    std::uint32_t length = sizeof name;
    // Subkeys are ordered without case: alpha comes before Zeta although the file lists Zeta first
    // and 'Z' has the smaller byte value.
    ASSERT_EQ(hostRegEnumKey(adobe, 0, name, &length), kRegSuccess);
    EXPECT_EQ(std::string(name, length), "alpha");
    length = 4;  // "Zeta" needs 5 bytes with its NUL
    EXPECT_EQ(hostRegEnumKey(adobe, 1, name, &length), kRegMoreData);
    length = sizeof name;
    ASSERT_EQ(hostRegEnumKey(adobe, 1, name, &length), kRegSuccess);
    EXPECT_EQ(std::string(name, length), "Zeta");
    // Index 2 is already past the end, so the section with the leading minus adds no subkey.
    EXPECT_EQ(hostRegEnumKey(adobe, 2, name, &length), kRegNoMoreItems);

    HostRegistryKey* zeta = nullptr;
    ASSERT_EQ(hostRegOpenKey(adobe, "zeta", &zeta), kRegSuccess);
    // The file holds C:\\a \"b\" and the reader returns C:\a "b", with the value name matched
    // without case.
    EXPECT_EQ(readRegistryStringAnsi(zeta, "text"), "C:\\a \"b\"");
    EXPECT_EQ(readRegistryStringAnsi(zeta, "Number"), "");  // not a string
    std::uint32_t type = 0, size = 0;
    // With a null buffer the query still succeeds and gives the type.
    ASSERT_EQ(hostRegQueryValue(zeta, "Number", &type, nullptr, &size), kRegSuccess);
    EXPECT_EQ(type, kRegDword);
    std::uint8_t bytes[8] = {};
    // The size is the buffer's capacity on entry, so it is set to the eight bytes a 64-bit value
    // needs.
    size = 8;
    ASSERT_EQ(hostRegQueryValue(zeta, "Big", &type, bytes, &size), kRegSuccess);
    EXPECT_EQ(type, kRegQword);
    // The bytes are listed lowest first. The eighth, 80, stands on the continued line, so this
    // holds only if both lines were joined.
    EXPECT_EQ(bytes[7], 0x80);
    EXPECT_EQ(hostRegQueryValue(zeta, "Binary", &type, nullptr, &size), kRegFileNotFound);  // kind not kept
    EXPECT_EQ(hostRegQueryValue(zeta, "Missing", &type, nullptr, &size), kRegFileNotFound);
    hostRegCloseKey(zeta);
    hostRegCloseKey(adobe);

    EXPECT_EQ(hostRegOpenCurrentUserKey(reg, "SOFTWARE\\Other", &adobe), kRegFileNotFound);
    // A registry file that does not exist gives the same code as a key that does not exist.
    EXPECT_EQ(hostRegOpenCurrentUserKey(reg.parent_path() / "none.reg", "SOFTWARE", &adobe), kRegFileNotFound);
}

TEST(MediaCache, FindsEachCommonFolderOnceAndIgnoresOtherKeys) {
    const fs::path root = freshFolder("media-keys");
    const fs::path reg = root / "host-registry.reg";
    writeFile(reg, "REGEDIT4\n" +
                       mediaCacheKey("Common 15.0", "\"FolderPath\"=\"" + regText(root / "shared") + "\"") +
                       mediaCacheKey("Common 24.0", "\"DatabasePath\"=\"" + regText(root / "db") +
                                                        "\"\r\n\"FolderPath\"=\"" + regText(root / "shared") + "\"") +
                       mediaCacheKey("Common 24", "\"FolderPath\"=\"/k1\"") +
                       mediaCacheKey("Common 24.0.1", "\"FolderPath\"=\"/k2\"") +
                       mediaCacheKey("Common 9.0", "\"FolderPath\"=dword:00000001") +
                       "[HKEY_CURRENT_USER\\SOFTWARE\\Adobe\\Common 30.0]\n");
    // "shared" comes from Common 15.0 and is not repeated for 24.0, which adds only "db". The
    // names "24" and "24.0.1" do not fit the key pattern, 9.0 has a number where a path text is
    // needed, and 30.0 has no Media Cache subkey.
    const std::vector<std::string> expected = {(root / "shared").string(), (root / "db").string()};
    EXPECT_EQ(findMediaCacheFolders(reg), expected);

    writeFile(reg, mediaCacheKey("common 24.0", "\"FolderPath\"=\"/k3\""));
    EXPECT_TRUE(findMediaCacheFolders(reg).empty());  // the key pattern is case-sensitive
    EXPECT_TRUE(findMediaCacheFolders(root / "missing.reg").empty());
}

TEST(MediaCache, DeletesOnlyMatchingRegularFilesOneLevelAndNeverFollowsLinks) {
    const fs::path root = freshFolder("media-clear");
    const fs::path cache = root / "cache";
    const fs::path outside = root / "outside";
    // These files lie outside the cache and are reachable from it only through links; their
    // content shows at the end whether a link was followed.
    writeFile(outside / "target.mcdb", "keep");
    writeFile(outside / "target.cfa", "keep");
    writeFile(outside / "linked" / "z.cfa", "keep");

    writeFile(cache / "Media Cache" / "a.mcdb", "x");
    // From here on come the near misses for this folder: an upper-case extension, a directory with
    // a matching name, a file one level too deep, a file kind that belongs to the other folder,
    // and a link.
    writeFile(cache / "Media Cache" / "B.MCDB", "x");
    fs::create_directories(cache / "Media Cache" / "c.mcdb");
    writeFile(cache / "Media Cache" / "deeper" / "d.mcdb", "x");
    writeFile(cache / "Media Cache" / "x.cfa", "x");
    fs::create_symlink(outside / "target.mcdb", cache / "Media Cache" / "l.mcdb");
    for (const char* name : {"x.cfa", "x.ims", "x.prmdc2", "x.pek"}) writeFile(cache / "Media Cache Files" / name, "x");
    ::chmod((cache / "Media Cache Files" / "x.cfa").c_str(), 0444);
    fs::create_symlink(outside / "target.cfa", cache / "Media Cache Files" / "y.cfa");
    // A second cache folder whose "Media Cache Files" is a link to a folder outside.
    fs::create_directories(root / "cache2");
    fs::create_directory_symlink(outside / "linked", root / "cache2" / "Media Cache Files");

    const fs::path reg = root / "host-registry.reg";
    // The two values are separated by a bare line feed while the section ends with CR LF, so the
    // reader has to accept both line ends.
    writeFile(reg, mediaCacheKey("Common 24.0", "\"FolderPath\"=\"" + regText(cache) + "\"\n\"DatabasePath\"=\"" +
                                                    regText(root / "cache2") + "\"") +
                       mediaCacheKey("Common 25.0", "\"FolderPath\"=\"relative/cache\""));

    const CacheDeletionReport report = clearHostMediaCache(reg);
    // The four are a.mcdb, x.cfa, x.ims and x.prmdc2. The read-only mode of x.cfa does not save
    // it, because on Linux deleting a file needs write permission on its folder, not on the file.
    EXPECT_EQ(report.deleted, 4);
    // Links, the missing "Media Cache" of cache2 and the relative folder are passed over without
    // counting as failures.
    EXPECT_TRUE(report.failures.empty());
    EXPECT_EQ(mediaCacheReportMessage(report), "The cache has been cleared!");

    // symlink_status looks at the link itself. A plain exists would follow it and call a link
    // absent if its target had been deleted.
    auto present = [&](const fs::path& p) { return fs::exists(fs::symlink_status(p)); };
    EXPECT_FALSE(present(cache / "Media Cache" / "a.mcdb"));
    for (const char* name : {"B.MCDB", "c.mcdb", "deeper/d.mcdb", "x.cfa", "l.mcdb"})
        EXPECT_TRUE(present(cache / "Media Cache" / name)) << name;
    for (const char* name : {"x.cfa", "x.ims", "x.prmdc2"})
        EXPECT_FALSE(present(cache / "Media Cache Files" / name)) << name;
    EXPECT_TRUE(present(cache / "Media Cache Files" / "x.pek"));
    EXPECT_TRUE(present(cache / "Media Cache Files" / "y.cfa"));
    for (const char* name : {"target.mcdb", "target.cfa", "linked/z.cfa"})
        EXPECT_EQ(toolstest::readFile(outside / name), "keep") << name;
}

TEST(MediaCache, AConfiguredFolderThatIsALinkOrMissingIsReportedNotCleared) {
    const fs::path root = freshFolder("media-folder-kinds");
    const fs::path real = root / "real";
    const fs::path target = root / "target";
    writeFile(real / "Media Cache" / "a.mcdb", "x");
    writeFile(target / "Media Cache" / "t.mcdb", "keep");
    fs::create_directory_symlink(target, root / "link");
    const fs::path reg = root / "host-registry.reg";
    // The link is named by the lower version and the missing folder by the higher one, which fixes
    // the order of the two failures checked below.
    writeFile(reg, mediaCacheKey("Common 23.0", "\"FolderPath\"=\"" + regText(root / "link") + "\"") +
                       mediaCacheKey("Common 24.0", "\"FolderPath\"=\"" + regText(real) + "\"\n\"DatabasePath\"=\"" +
                                                        regText(root / "missing") + "\""));

    const CacheDeletionReport report = clearHostMediaCache(reg);
    // The one deletion is a.mcdb in the real folder: the bad folders before and after it do not
    // stop the clearing.
    EXPECT_EQ(report.deleted, 1);
    ASSERT_EQ(report.failures.size(), 2u);  // once per folder, not once per file kind
    // rfind with position 0 tests only the start of the text, so each failure must begin with the
    // folder's path and a colon.
    EXPECT_EQ(report.failures[0].rfind((root / "link").string() + ": ", 0), 0u) << report.failures[0];
    EXPECT_EQ(report.failures[1].rfind((root / "missing").string() + ": ", 0), 0u) << report.failures[1];
    const std::string message = mediaCacheReportMessage(report);
    EXPECT_EQ(message.rfind("The cache could not be cleared completely", 0), 0u) << message;
    EXPECT_NE(message.find((root / "link").string()), std::string::npos) << message;
    EXPECT_NE(message.find((root / "missing").string()), std::string::npos) << message;
    EXPECT_EQ(toolstest::readFile(target / "Media Cache" / "t.mcdb"), "keep");  // the link is not followed
    EXPECT_FALSE(fs::exists(real / "Media Cache" / "a.mcdb"));
}

TEST(MediaCache, AFileThatCannotBeDeletedIsReportedAndStopsOnlyItsWalk) {
    const fs::path root = freshFolder("media-locked");
    const fs::path cache = root / "cache";
    writeFile(cache / "Media Cache Files" / "x.cfa", "x");
    writeFile(cache / "Media Cache Files" / "x.ims", "x");
    writeFile(cache / "Media Cache" / "a.mcdb", "x");
    // Entries of a folder the user may not write cannot be deleted.
    ::chmod((cache / "Media Cache Files").c_str(), 0555);
    // The child needs search permission on each folder down to the cache, or it would fail before
    // reaching the locked one.
    for (const fs::path& p : {root, cache}) ::chmod(p.c_str(), 0755);
    const fs::path reg = root / "host-registry.reg";
    writeFile(reg, mediaCacheKey("Common 24.0", "\"FolderPath\"=\"" + regText(cache) + "\""));
    ::chmod(reg.c_str(), 0644);
    ::chmod((cache / "Media Cache").c_str(), 0777);

    // The clearing runs in a child without root's rights, since root could delete from a read-only
    // folder. Only the exit code comes back, so each failed check returns its own number.
    const int code = toolstest::runInChild(
        [&] {
            const CacheDeletionReport report = clearHostMediaCache(reg);
            const std::string message = mediaCacheReportMessage(report);
            // Both expressions of the locked folder fail; the other folder is still cleaned.
            if (report.failures.size() != 2 || report.deleted != 1) return 1;
            if (message.rfind("The cache could not be cleared completely", 0) != 0) return 2;
            if (message.find("x.cfa") == std::string::npos) return 3;
            return 0;
        },
        true);
    ::chmod((cache / "Media Cache Files").c_str(), 0755);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(fs::exists(cache / "Media Cache Files" / "x.cfa"));
    EXPECT_FALSE(fs::exists(cache / "Media Cache" / "a.mcdb"));
}

namespace {

// Opens the database, stores one small frame and returns the path of the cache file. The folder
// must be the one the database's own callback returns, or the path names another file. The
// database is left open, so callers close it before reading the file or clearing.
std::filesystem::path storeOneThumbnail(ThumbnailDatabase& database, const fs::path& folder) {
    bool open = false, full = false;
    EXPECT_TRUE(database.init(open, full).ok());
    EXPECT_TRUE(open);
    // 4 x 4 pixels of 4 bytes make 64 bytes, and one row takes 4 x 4 = 16, the stride given below.
    std::vector<std::uint8_t> pixels(4 * 4 * 4, 7);
    std::uint8_t* planes[1] = {pixels.data()};
    std::int32_t strides[1] = {16};
    FrameImage image{};
    image.width = 4;
    image.height = 4;
    image.planes = planes;
    image.strides = strides;
    image.format = ZelPixelFormat::BGRA_32;
    EXPECT_TRUE(storeThumbnailFrame(database, "/media/a.mkv", image, 0).ok());
    return folder / "cache.db";
}

// Counts the rows with the sqlite3 command line tool, independently of the class under test. A
// failed command gives -1, which cannot be mistaken for an empty table.
int rowCount(const fs::path& db) {
    int status = 0;
    const std::string out = toolstest::runCommand("sqlite3 '" + db.string() + "' 'SELECT COUNT(*) FROM thumbnails;'", &status);
    return status == 0 ? std::stoi(out) : -1;
}

}  // namespace

TEST(ThumbnailCacheClear, ClearsEvenWhenTheDiskIsAlmostFullAndCanClearAgain) {
    const fs::path folder = freshFolder("thumbs-full");
    ThumbnailDatabase database([folder] { return folder; });
    const fs::path db = storeOneThumbnail(database, folder);
    database.close();  // as a fresh process would find it
    // One row must be there first, or the later count of 0 would prove nothing.
    ASSERT_EQ(rowCount(db), 1);

    // The replaced query reports a successful reading of only 1024 free bytes, so the clearing has
    // to work without room to grow.
    setDiskSpaceQueryForTesting([](const fs::path&) { return DiskSpaceAnswer{true, 1024, {}}; });
    const NrResult result = clearThumbnailCache(database, db);
    // The real query is put back before the checks, because the second round stores a thumbnail
    // and must not see the tiny disk.
    setDiskSpaceQueryForTesting({});
    EXPECT_EQ(result.code, nrOk) << result.details;
    EXPECT_EQ(thumbnailCacheClearMessage(result), "The cache has been cleared!");
    EXPECT_EQ(rowCount(db), 0);

    // The clearing closed the cache; the next press opens it again.
    storeOneThumbnail(database, folder);
    database.close();
    EXPECT_EQ(clearThumbnailCache(database, db).code, nrOk);
    EXPECT_EQ(rowCount(db), 0);
}

TEST(ThumbnailCacheClear, ACacheThatCannotBeOpenedIsAFailureNotCleared) {
    const fs::path folder = freshFolder("thumbs-unknown");
    ThumbnailDatabase database([folder] { return folder; });
    const fs::path db = storeOneThumbnail(database, folder);
    database.close();

    // Free space that cannot be read leaves the cache closed: nothing can be cleared.
    setDiskSpaceQueryForTesting([](const fs::path&) {
        // Here the query itself fails, unlike the test above, where it succeeds with a small
        // number.
        return DiskSpaceAnswer{false, 0, std::make_error_code(std::errc::io_error)};
    });
    const NrResult result = clearThumbnailCache(database, db);
    setDiskSpaceQueryForTesting({});
    EXPECT_NE(result.code, nrOk);
    EXPECT_NE(thumbnailCacheClearMessage(result), "The cache has been cleared!");
    // The stored row is still there, so the failure that was reported matches what happened to the
    // file.
    EXPECT_EQ(rowCount(db), 1);

    // Without a cache yet, clearing makes an empty one: success.
    const fs::path empty = freshFolder("thumbs-none");
    // Neither init nor a store is called on this database first, so the clearing has to open it
    // and create the file itself.
    ThumbnailDatabase none([empty] { return empty; });
    EXPECT_EQ(clearThumbnailCache(none, empty / "cache.db").code, nrOk);
}
