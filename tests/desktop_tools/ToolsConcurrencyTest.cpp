// Threads of the tools: an update download cancelled while it runs, and the telemetry snapshot
// taken while the core library's writer appends (also run under ASan and TSan).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <wx/init.h>

#include "TelemetrySnapshot.h"
#include "ToolsTestSupport.h"
#include "UpdateCheck.h"
#include "UpdateResultCatcher.h"
#include "platform/UrlDownload.h"

namespace fs = std::filesystem;
using toolstest::freshFolder;
using toolstest::readFile;
using toolstest::writeFile;

TEST(UpdateCheck, CancelEndsTheDownloadAndSendsNothing) {
    wxInitializer wx;
    ASSERT_TRUE(wx.IsOk());
    const fs::path served = freshFolder("update-slow");
    toolstest::LocalServer server(served);
    ASSERT_NE(server.port(), 0);
    const fs::path folder = freshFolder("update-cancel");

    toolstest::ResultCatcher catcher;
    MyThread thread(&catcher, "Zelkor2.txt", wxString::FromUTF8(server.url("slow/Changelog.zip")),
                    wxString::FromUTF8(folder.string() + "/"), "Changelog_Zelkor.zip");
    ASSERT_EQ(thread.Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(thread.Run(), wxTHREAD_NO_ERROR);
    // Wait until the download is under way (the limit only ends a hang).
    const auto startLimit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!fs::exists(folder / "Changelog_Zelkor.zip") && std::chrono::steady_clock::now() < startLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(folder / "Changelog_Zelkor.zip")) << "the download never started";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(thread.IsRunning());

    const auto start = std::chrono::steady_clock::now();
    thread.Cancel();
    thread.Wait();
    const auto waited = std::chrono::steady_clock::now() - start;
    // The server sends a byte every 50 ms of a body that would take hours; each one, and the
    // transfer's progress calls at least once a second, see the cancel. Without it only the
    // transfer's own time limit would end the download: half of that limit tells the two apart
    // on any machine, however loaded.
    EXPECT_LT(waited, std::chrono::seconds(UrlDownloadLimits{}.totalTimeoutSeconds) / 2);
    EXPECT_FALSE(catcher.pending());
    EXPECT_EQ(catcher.count, 0);
    EXPECT_FALSE(fs::exists(folder / "Changelog_Zelkor.zip"));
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
        for (int n = 0; !stop.load() && n < 5000; ++n) {
            out << "{\"n\":" << n << ",\"pad\":\"" << std::string(static_cast<std::size_t>(n % 97), 'p') << "\"}\n";
            out.flush();
            if (n % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const std::regex line("\\{\"n\":\\d+,\"pad\":\"p*\"\\}");
    for (int round = 0; round < 8; ++round) {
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
