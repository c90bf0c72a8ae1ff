// What the cache tools tell the user matches what they did: no cache folder found, how many files
// were deleted and how many could not be (with the first few), registry entries skipped, and a
// thumbnail cache that cannot be made or written, each with its path and what the user can do.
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

namespace fs = std::filesystem;
using toolstest::freshFolder;
using toolstest::readFile;
using toolstest::writeFile;

namespace {

std::string folderCacheKey(const std::string& common, const fs::path& folder) {
    return "[HKEY_CURRENT_USER\\SOFTWARE\\Adobe\\" + common + "\\Media Cache]\r\n\"FolderPath\"=\"" + folder.string() +
           "\"\r\n";
}

// A folder whose results a child without root's rights can write.
fs::path sharedFolder(const std::string& name) {
    const fs::path folder = freshFolder(name);
    for (fs::path p = folder; p != toolstest::tempRoot().parent_path(); p = p.parent_path()) ::chmod(p.c_str(), 0777);
    return folder;
}

TEST(ToolReports, NoMediaCacheFolderIsNotReportedAsCleared) {
    const fs::path root = freshFolder("media-none");
    const fs::path reg = root / "host-registry.reg";
    const std::string tail =
        " Start Premiere Pro once so that it records its media cache folders, or clear the cache in Premiere Pro's "
        "Media Cache preferences.";
    EXPECT_EQ(mediaCacheClearMessage(clearHostMediaCache(reg), reg),
              "No Premiere Pro media cache folder was found, so nothing was cleared: the folders are read from " +
                  reg.string() + ", which does not exist." + tail);
    writeFile(reg, "REGEDIT4\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Adobe\\Common 24.0]\r\n");
    EXPECT_EQ(mediaCacheClearMessage(clearHostMediaCache(reg), reg),
              "No Premiere Pro media cache folder was found, so nothing was cleared: the folders are read from " +
                  reg.string() + ", which names none." + tail);
}

// Seven files in a folder the user may not change and two that can go: every file is tried, the
// counts are given with the first five names, and the relative folder of the registry is named.
TEST(ToolReports, UndeletableFilesAreCountedAndTheFirstFewNamed) {
    const fs::path root = sharedFolder("media-counts");
    const fs::path cache = root / "cache";
    for (int i = 0; i < 7; ++i) writeFile(cache / "Media Cache Files" / ("f" + std::to_string(i) + ".cfa"), "x");
    writeFile(cache / "Media Cache" / "a.mcdb", "x");
    writeFile(cache / "Media Cache" / "b.mcdb", "x");
    ::chmod((cache / "Media Cache").c_str(), 0777);
    ::chmod((cache / "Media Cache Files").c_str(), 0555);
    ::chmod(cache.c_str(), 0755);
    const fs::path reg = root / "host-registry.reg";
    writeFile(reg, "REGEDIT4\r\n" + folderCacheKey("Common 24.0", cache) + folderCacheKey("Common 25.0", "relative/cache"));
    ::chmod(reg.c_str(), 0644);

    const fs::path out = root / "message.txt";
    const int code = toolstest::runInChild(
        [&] {
            const CacheDeletionReport report = clearHostMediaCache(reg);
            writeFile(out, mediaCacheClearMessage(report, reg));
            return report.deleted == 2 && report.notDeleted == 7 ? 0 : 1;
        },
        true);
    ::chmod((cache / "Media Cache Files").c_str(), 0755);
    EXPECT_EQ(code, 0);
    const std::string message = readFile(out);
    EXPECT_EQ(message.rfind("The cache could not be cleared completely: 2 files deleted, 7 could not be deleted.\n\n"
                            "Not deleted or not cleared:\n",
                            0),
              0u)
        << message;
    int named = 0;
    for (int i = 0; i < 7; ++i)
        named += message.find("f" + std::to_string(i) + ".cfa: Permission denied") != std::string::npos;
    EXPECT_EQ(named, 5) << message;
    EXPECT_NE(message.find("\n... and 2 files more, listed in the Zelkor Desktop log."), std::string::npos) << message;
    EXPECT_NE(message.find("Skipped, because they are not absolute paths (set in " + reg.string() + "):\nrelative/cache\n"),
              std::string::npos)
        << message;
    EXPECT_FALSE(fs::exists(cache / "Media Cache" / "a.mcdb"));
    EXPECT_TRUE(fs::exists(cache / "Media Cache Files" / "f6.cfa"));
}

// Every cache folder the registry names is relative: nothing was looked at, and the message says
// so instead of "The cache has been cleared!". Folders found but empty say that 0 files went.
TEST(ToolReports, OnlyRelativeMediaCacheFoldersAreNotReportedAsCleared) {
    const fs::path root = freshFolder("media-relative");
    const fs::path reg = root / "host-registry.reg";
    writeFile(reg, "REGEDIT4\r\n" + folderCacheKey("Common 24.0", "relative/cache") + folderCacheKey("Common 25.0", "cache2"));
    EXPECT_EQ(mediaCacheClearMessage(clearHostMediaCache(reg), reg),
              "Nothing was cleared: no media cache folder named in " + reg.string() +
                  " is an absolute path, so none of them names a folder that could be cleared.\n\n"
                  "Skipped, because they are not absolute paths (set in " + reg.string() +
                  "):\nrelative/cache\ncache2\nSet the media cache folder again in Premiere Pro's Media Cache "
                  "preferences.");

    const fs::path empty = root / "empty";
    fs::create_directories(empty / "Media Cache");
    fs::create_directories(empty / "Media Cache Files");
    writeFile(reg, "REGEDIT4\r\n" + folderCacheKey("Common 24.0", empty));
    EXPECT_EQ(mediaCacheClearMessage(clearHostMediaCache(reg), reg), "The cache has been cleared! 0 files deleted.");
    writeFile(empty / "Media Cache" / "a.mcdb", "x");
    writeFile(reg, "REGEDIT4\r\n" + folderCacheKey("Common 24.0", empty) + folderCacheKey("Common 25.0", "relative"));
    EXPECT_EQ(mediaCacheClearMessage(clearHostMediaCache(reg), reg),
              "The cache has been cleared! 1 file deleted.\n\nSkipped, because they are not absolute paths (set in " +
                  reg.string() + "):\nrelative\nSet the media cache folder again in Premiere Pro's Media Cache preferences.");
}

TEST(ToolReports, ThumbnailCacheFailuresNameTheirPath) {
    // The cache folder cannot be made: the user data root lies below a plain file.
    const fs::path blocker = freshFolder("thumbs-blocked") / "file";
    writeFile(blocker, "x");
    const std::string saved = std::getenv("XDG_DATA_HOME");
    ::setenv("XDG_DATA_HOME", (blocker / "share").c_str(), 1);
    const ThumbnailCacheLocation nowhere = locateThumbnailCache();
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    EXPECT_TRUE(nowhere.file.empty());
    NrResult failed = thumbnailCacheError("Failed to create cache folder");
    EXPECT_EQ(thumbnailCacheClearMessage(failed, nowhere),
              "Failed to create cache folder: the folder " + (blocker / "share" / "Corvantis" / "Zelkor" / "Cache").string() +
                  " could not be created (Not a directory). Make sure your user account may create this folder, then "
                  "try again.");

    // A cache file the user may not change: SQLite's error, then the file and what to do.
    const fs::path folder = sharedFolder("thumbs-readonly");
    ThumbnailDatabase database([folder] { return folder; });
    bool open = false, full = false;
    ASSERT_TRUE(database.init(open, full).ok());
    std::vector<std::uint8_t> pixels(4 * 4 * 4, 7);
    std::uint8_t* planes[1] = {pixels.data()};
    std::int32_t strides[1] = {16};
    FrameImage image{};
    image.width = image.height = 4;
    image.planes = planes;
    image.strides = strides;
    image.format = ZelPixelFormat::BGRA_32;
    ASSERT_TRUE(storeThumbnailFrame(database, "/media/a.mkv", image, 0).ok());
    database.close();
    const fs::path db = folder / "cache.db";
    ::chmod(db.c_str(), 0444);
    const fs::path out = folder / "message.txt";
    const int code = toolstest::runInChild(
        [&] {
            ThumbnailDatabase again([folder] { return folder; });
            const ThumbnailCacheLocation location{db, {}};
            const NrResult result = clearThumbnailCache(again, location.file);
            writeFile(out, result.details + "|" + thumbnailCacheClearMessage(result, location));
            return result.code == nrOk ? 1 : 0;
        },
        true);
    EXPECT_EQ(code, 0);
    const std::string written = readFile(out);
    const std::string details = written.substr(0, written.find('|'));
    EXPECT_NE(details.find("readonly"), std::string::npos) << details;
    EXPECT_EQ(written.substr(written.find('|') + 1),
              details + "\n\nThe thumbnail cache is " + db.string() +
                  ". Make sure your user account may change this file and its folder, close Premiere Pro and Media "
                  "Encoder if they are running, then try again.");
}

}  // namespace
