// The log export zip and the telemetry snapshot that goes into it.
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
        if (entry.name.back() != '/' && entry.name != "Config.toml")
            EXPECT_EQ(entry.method, 8) << entry.name << " is not deflated";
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

TEST(TelemetrySnapshot, CopiesOnlyWholeLinesWithinTheBudget) {
    const fs::path folder = freshFolder("tail-lines");
    const fs::path source = folder / "in.ndjson";
    const fs::path target = folder / "out.ndjson";
    struct Case {
        std::string text;
        std::uint64_t budget;
        std::string expected;  // empty: nothing written
    };
    const Case cases[] = {
        {"{\"a\":1}\n{\"b\":2}\n{\"unfinished\"", 1000, "{\"a\":1}\n{\"b\":2}\n"},
        {"line-one\nline-two\nline-three\n", 15, "line-three\n"},  // the cut falls inside line-two
        {"line-one\nline-two\n", 6, ""},                           // the tail holds no line feed
        {"line-one\n", 0, ""},
        {"", 100, ""},
    };
    for (const Case& c : cases) {
        fs::remove(target);
        writeFile(source, c.text);
        EXPECT_EQ(copyFileTailLines(source.string(), target.string(), c.budget), c.expected.size()) << c.text;
        EXPECT_EQ(fs::exists(target), !c.expected.empty()) << c.text;
        if (!c.expected.empty()) EXPECT_EQ(readFile(target), c.expected);
    }
}

TEST(TelemetrySnapshot, TakesTelemetryFilesNewestFirstAndStaysWholeWhileAWriterAppends) {
    const fs::path source = freshFolder("telemetry-source");
    const fs::path destination = freshFolder("telemetry-parent") / "Frame Telemetry";
    writeFile(source / "Premiere Pro Frame Telemetry.1.ndjson", "{\"old\":1}\n");
    writeFile(source / "notes.ndjson", "{\"other\":1}\n");
    writeFile(source / "After Effects Frame Telemetry.json", "{\"other\":1}\n");
    fs::create_directories(source / "Dir Frame Telemetry.ndjson");
    const fs::path live = source / "Premiere Pro Frame Telemetry.ndjson";
    writeFile(live, "");

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::ofstream out(live, std::ios::binary | std::ios::app);
        for (int n = 0; !stop.load() && n < 20000; ++n) {
            out << "{\"n\":" << n << ",\"pad\":\"" << std::string(static_cast<std::size_t>(n % 97), 'p') << "\"}\n";
            out.flush();
            if (n % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const std::regex line("\\{\"n\":\\d+,\"pad\":\"p*\"\\}");
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(createSupportFrameTelemetryBundleSnapshot(source.string(), destination.string()));
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(destination)) names.insert(entry.path().filename().string());
        EXPECT_TRUE(names.count("Premiere Pro Frame Telemetry.1.ndjson"));
        EXPECT_FALSE(names.count("notes.ndjson"));
        EXPECT_FALSE(names.count("After Effects Frame Telemetry.json"));
        const std::string copied = readFile(destination / live.filename());
        if (copied.empty()) continue;
        EXPECT_EQ(copied.back(), '\n');
        std::istringstream lines(copied);
        std::string text;
        while (std::getline(lines, text)) ASSERT_TRUE(std::regex_match(text, line)) << text;
    }
    stop = true;
    writer.join();

    removeSupportFrameTelemetryBundleSnapshot(destination.string());
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_FALSE(createSupportFrameTelemetryBundleSnapshot("", destination.string()));
    EXPECT_TRUE(createSupportFrameTelemetryBundleSnapshot((source / "none").string(), destination.string()));
    EXPECT_FALSE(fs::exists(destination));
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
