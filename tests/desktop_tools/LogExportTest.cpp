// The log export zip, checked with unzip and Python's zipfile: entries, names, flags, dates,
// links, a write error; and the text conversion under the C locale.
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <clocale>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <wx/mstream.h>
#include <wx/zipstrm.h>

#include "TelemetrySnapshot.h"
#include "TextConversionSetup.h"
#include "ToolsTestSupport.h"
#include "Utils/CommonAppInfo.h"
#include "Utils/cvLogging.h"
#include "capabilities/FullFolder.h"
#include "wxUI/cvZipLogs.h"

namespace fs = std::filesystem;
using toolstest::freshFolder;
using toolstest::readFile;
using toolstest::writeFile;

namespace {

void setExportAppInfo() {
    CommonAppInfo info;
    info.productName = "Zelkor";
    info.userDataSubFolderName = "Zelkor";
    info.settingsFileName = "Config.toml";
    info.logsSubFolderName = "Logs";
    setCommonAppInfo(info);
}

std::string randomBytes(std::size_t count) {
    std::mt19937 generator(7);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

struct ZipEntryInfo {
    std::string name;
    int method = -1;
    int flags = 0;
};

// The entries of a zip as Python's zipfile reads them.
std::vector<ZipEntryInfo> zipEntries(const fs::path& zip) {
    const std::string out = toolstest::runCommand(
        "python3 -c \"import sys, zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): "
        "print('%d %d %s' % (i.compress_type, i.flag_bits, i.filename))\" '" + zip.string() + "'");
    std::vector<ZipEntryInfo> entries;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        ZipEntryInfo info;
        std::istringstream fields(line);
        fields >> info.method >> info.flags;
        std::getline(fields >> std::ws, info.name);
        entries.push_back(info);
    }
    return entries;
}

}  // namespace

TEST(LogExport, PacksSettingsAndFoldersWithoutLinksOrOldZips) {
    setExportAppInfo();
    const fs::path home = toolstest::userDataFolder();
    const fs::path outside = freshFolder("export-outside");
    writeFile(outside / "secret.log", "outside the data folder");
    const std::string lines = [] {
        std::string text;
        for (int i = 0; i < 200; ++i) text += "2026-01-01 10:00:00.000 INFO  [1] line " + std::to_string(i) + "\n";
        return text;
    }();
    writeFile(home / "Logs" / "Zelkor Desktop.log", lines);
    writeFile(home / "Logs" / "Premiere Pro.log", std::string(200000, 'a'));
    writeFile(home / "Logs" / "old.zip", "old");
    writeFile(home / "Logs" / "Final_Zip_To_Send" / "inner.log", "x");
    fs::create_directories(home / "Logs" / "empty");
    writeFile(home / "Logs" / "sub" / "\xC3\xBCn\xC3\xAF" "code.log", lines);
    fs::create_directory_symlink(outside, home / "Logs" / "linked");
    fs::create_symlink(outside / "secret.log", home / "Logs" / "linkfile.log");
    fs::create_directory_symlink(home / "Logs", home / "Logs" / "loop");
    writeFile(home / "Cache" / "cache.db", std::string(5000, '\0'));
    fs::remove(home / "Config.toml");
    // A link left in the export folder: emptying the folder removes the link, not what it names.
    fs::create_directories(home / "Final_Zip_To_Send");
    fs::create_directory_symlink(outside, home / "Final_Zip_To_Send" / "link");

    const std::string zip = exportZipLogs();
    ASSERT_FALSE(zip.empty());
    EXPECT_TRUE(std::regex_match(fs::path(zip).filename().string(),
                                 std::regex("Zelkor_logs_TO_SEND_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.zip")));
    EXPECT_EQ(fs::path(zip).parent_path(), home / "Final_Zip_To_Send");
    EXPECT_TRUE(fs::exists(home / "Config.toml"));  // created empty for the export

    int status = -1;
    toolstest::runCommand("unzip -tq '" + zip + "' >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);

    std::set<std::string> names;
    for (const ZipEntryInfo& entry : zipEntries(zip)) {
        names.insert(entry.name);
        EXPECT_NE(entry.flags & 0x800, 0) << entry.name << " lacks the UTF-8 flag";
        // Files are deflated; the empty settings file is stored, as deflate cannot shrink it.
        if (entry.name.back() != '/' && entry.name != "Config.toml") {
            EXPECT_EQ(entry.method, 8) << entry.name << " is not deflated";
        }
    }
    const std::set<std::string> expected = {
        "Config.toml", "Cache/", "Cache/cache.db", "Logs/", "Logs/Zelkor Desktop.log", "Logs/Premiere Pro.log",
        "Logs/sub/", "Logs/sub/\xC3\xBCn\xC3\xAF" "code.log", "Presets/"};
    EXPECT_EQ(names, expected);

    const std::string listing = toolstest::runCommand("zipinfo -v '" + zip + "'");
    EXPECT_NE(listing.find("deflated"), std::string::npos);
    EXPECT_EQ(readFile(outside / "secret.log"), "outside the data folder");
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / "Final_Zip_To_Send" / "link")));

    // The next export empties the export folder first.
    const std::string second = exportZipLogs();
    ASSERT_FALSE(second.empty());
    std::size_t zips = 0;
    for (const auto& entry : fs::directory_iterator(home / "Final_Zip_To_Send")) zips += entry.is_regular_file();
    EXPECT_EQ(zips, 1u);
}

TEST(LogExport, AWriteErrorGivesNoZip) {
    setExportAppInfo();
    const fs::path home = toolstest::userDataFolder();
    writeFile(home / "Logs" / "Big.log", randomBytes(1 << 20));  // does not compress
    const int code = toolstest::runInChild(
        [&] {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{256 * 1024, 256 * 1024};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
            if (!exportZipLogs().empty()) return 1;
            for (const auto& entry : fs::directory_iterator(home / "Final_Zip_To_Send"))
                if (entry.path().extension() == ".zip") return 2;
            return 0;
        },
        false);
    EXPECT_EQ(code, 0);
}

namespace {

bool zipLeftIn(const fs::path& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".zip") return true;
    return false;
}

}  // namespace

// The zip file fails after N bytes, as on a full disk, at every stage: inside each local header of
// the first entries (the step is shorter than a header; a failure at the header of a deflated entry
// used to leave the zip stream's compressor open, which its destructor then flushed into freed
// memory), inside a deflated entry, in the central directory. The export ends cleanly, removes the
// partial zip and says which file and why.
TEST(LogExport, AZipThatFailsAfterAnyNumberOfBytesEndsCleanlyAndIsRemoved) {
    setExportAppInfo();
    const fs::path home = toolstest::userDataFolder();
    writeFile(home / "Logs" / "Big.log", randomBytes(1 << 20));
    writeFile(home / "Logs" / "sub" / "small.log", "line\n");
    writeFile(home / "Presets" / "a.preset", std::string(3000, 'p'));
    const std::string whole = exportZipLogs();
    ASSERT_FALSE(whole.empty());
    const std::uint64_t size = fs::file_size(whole);
    std::vector<std::uint64_t> limits;
    for (std::uint64_t limit = 1; limit < 8000; limit += 23) limits.push_back(limit);
    for (const std::uint64_t limit : {std::uint64_t{70000}, std::uint64_t{600000}, size - 40, size - 1})
        limits.push_back(limit);
    for (const std::uint64_t limit : limits) {
        SCOPED_TRACE(limit);
        setLogExportWriteLimitForTesting(limit);
        const LogExportResult result = exportZipLogs(nullptr);
        setLogExportWriteLimitForTesting(0);
        EXPECT_TRUE(result.zipPath.empty());
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(fs::path(result.unwritable).parent_path(), home / "Final_Zip_To_Send");
        EXPECT_EQ(result.problem, std::generic_category().message(ENOSPC));
        EXPECT_FALSE(zipLeftIn(home / "Final_Zip_To_Send"));
    }
    setLogExportWriteLimitForTesting(size);
    EXPECT_FALSE(exportZipLogs(nullptr).zipPath.empty()) << "a limit of the zip's own size is no failure";
    setLogExportWriteLimitForTesting(0);
}

// A data folder on a real full disk (root mounts a small tmpfs): the same clean end.
TEST(LogExport, AFullDiskEndsTheZipCleanlyAndRemovesIt) {
    zeltest::FullFolder disk(2 << 20);
    if (!disk.problem().empty()) GTEST_SKIP() << disk.problem();
    setExportAppInfo();
    const std::string saved = std::getenv("XDG_DATA_HOME");
    ::setenv("XDG_DATA_HOME", disk.path().c_str(), 1);
    const fs::path home = disk.path() / "Corvantis" / "Zelkor";
    writeFile(home / "Logs" / "Zelkor Desktop.log", randomBytes(256 * 1024));
    writeFile(home / "Config.toml", "debugLogs = true\n");
    fs::create_directories(home / "Final_Zip_To_Send");
    disk.fill();
    const LogExportResult result = exportZipLogs(nullptr);
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    EXPECT_TRUE(result.zipPath.empty());
    EXPECT_EQ(fs::path(result.unwritable).parent_path(), home / "Final_Zip_To_Send");
    EXPECT_EQ(result.problem, std::generic_category().message(ENOSPC));
    EXPECT_FALSE(zipLeftIn(home / "Final_Zip_To_Send"));
}

// A cancel from another thread while the zip is written: it stops between chunks and the partial
// zip goes.
TEST(LogExport, ACancelStopsTheZipAndRemovesIt) {
    setExportAppInfo();
    const fs::path home = toolstest::userDataFolder();
    writeFile(home / "Logs" / "Big.log", randomBytes(4 << 20));
    fs::remove_all(home / "Final_Zip_To_Send");
    std::atomic<bool> cancel{false};
    LogExportResult result;
    traceLogMutex().lock();  // the export waits for it before its first entry
    std::thread exporter([&] { result = exportZipLogs(&cancel); });
    for (int i = 0; i < 2000 && !zipLeftIn(home / "Final_Zip_To_Send"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cancel = true;
    traceLogMutex().unlock();
    exporter.join();
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(result.zipPath.empty());
    EXPECT_TRUE(result.unwritable.empty());
    EXPECT_FALSE(zipLeftIn(home / "Final_Zip_To_Send"));
}

TEST(LogExport, EntryNamesLoseOnlyTheLeadingFolderAndOldDatesBecome1980) {
    wxMemoryOutputStream memory;
    wxZipOutputStream zip(memory);
    wxDirZipper_ zipper(zip, "");
    zipper.root = "/data/a";
    EXPECT_EQ(zipEntryName(zipper, "/data/a/Logs/data/a/x.log"), "Logs/data/a/x.log");
    EXPECT_EQ(zipEntryName(zipper, "/data/ab/y.log"), "data/ab/y.log");
    zipper.folderInZip = "Extra";
    EXPECT_EQ(zipEntryName(zipper, "/data/a/Logs/z.log"), "Extra/Logs/z.log");
    zip.Close();

    setExportAppInfo();
    const fs::path home = toolstest::userDataFolder();
    writeFile(home / "Presets" / "old.preset", "preset");
    fs::last_write_time(home / "Presets" / "old.preset",
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 60));  // before 1980
    const std::string path = exportZipLogs();
    ASSERT_FALSE(path.empty());
    const std::string dates = toolstest::runCommand(
        "python3 -c \"import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).getinfo('Presets/old.preset').date_time)\" '" +
        path + "'");
    EXPECT_EQ(dates.substr(0, 12), "(1980, 1, 1,");
}

TEST(LogExport, UnderTheCLocaleTextConvertsAsUtf8) {
    std::setlocale(LC_ALL, "C");
    preferUtf8TextConversion();
    const wxString text(std::string("\xC3\xBCn\xC3\xAF").c_str());  // through wxConvCurrent
    EXPECT_EQ(text.length(), 3u);
    EXPECT_EQ(text.utf8_string(), "\xC3\xBCn\xC3\xAF");
}
