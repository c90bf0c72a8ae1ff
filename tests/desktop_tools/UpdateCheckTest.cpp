// The daily update check: the stamp rule, the build number in the archive, and the download
// thread against a local HTTP server that the test starts.
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <wx/init.h>

#include "ToolsTestSupport.h"
#include "UpdateCheck.h"

namespace fs = std::filesystem;
using toolstest::freshFolder;

extern char** environ;

namespace {

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void setModified(const fs::path& path, std::int64_t unixMs) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = unixMs / 1000;
    times[0].tv_nsec = times[1].tv_nsec = (unixMs % 1000) * 1000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Writes the test archives with Python's zipfile module.
void makeArchives(const fs::path& folder) {
    const std::string script =
        "import sys, zipfile, os\n"
        "d = sys.argv[1]\n"
        "def z(name, entries):\n"
        "    with zipfile.ZipFile(os.path.join(d, name), 'w', zipfile.ZIP_DEFLATED) as f:\n"
        "        for n, t in entries: f.writestr(n, t)\n"
        "z('newer.zip', [('notes.txt', 'x'), ('Zelkor2.txt', '154\\r\\n')])\n"
        "z('equal.zip', [('Zelkor2.txt', '153')])\n"
        "z('letter.zip', [('Zelkor2.txt', 'v154')])\n"
        "z('huge.zip', [('Zelkor2.txt', '4294967296')])\n"
        "z('padded.zip', [('Zelkor2.txt', '  155' + ' ' * 10000)])\n"
        "z('missing.zip', [('Other.txt', '154')])\n"
        "z('nested.zip', [('sub/', ''), ('sub/Zelkor2.txt', '154')])\n"
        "z('case.zip', [('zelkor2.TXT', '154')])\n"
        "open(os.path.join(d, 'garbage.zip'), 'wb').write(b'not a zip at all')\n"
        "open(os.path.join(d, 'oversized.zip'), 'wb').write(os.urandom(4 * 1024 * 1024 + 4096))\n";
    toolstest::writeFile(folder / "make.py", script);
    int status = -1;
    toolstest::runCommand("python3 '" + (folder / "make.py").string() + "' '" + folder.string() + "'", &status);
    ASSERT_EQ(status, 0);
}

// Receives the thread's result event.
class ResultCatcher : public wxEvtHandler {
public:
    ResultCatcher() { Bind(EVT_UPDATE_CHECK_RESULT, &ResultCatcher::onResult, this); }
    void onResult(wxCommandEvent& event) {
        ++count;
        number = event.GetInt();
        id = event.GetId();
    }
    bool pending() const { return m_pendingEvents && !m_pendingEvents->IsEmpty(); }
    int count = 0;
    int number = -1;
    int id = -1;
};

struct CheckOutcome {
    int events = 0;
    int number = -1;
};

CheckOutcome runCheck(const std::string& url, const fs::path& folder) {
    ResultCatcher catcher;
    MyThread thread(&catcher, "Zelkor2.txt", wxString::FromUTF8(url), wxString::FromUTF8(folder.string() + "/"),
                    "Changelog_Zelkor.zip");
    EXPECT_EQ(thread.Create(), wxTHREAD_NO_ERROR);
    EXPECT_EQ(thread.Run(), wxTHREAD_NO_ERROR);
    thread.Wait();
    if (catcher.pending()) catcher.ProcessPendingEvents();
    EXPECT_FALSE(fs::exists(folder / "Changelog_Zelkor.zip"));  // the archive never outlives the thread
    if (catcher.count) EXPECT_EQ(catcher.id, 0);
    return {catcher.count, catcher.number};
}

}  // namespace

TEST(UpdateCheck, StampMakesOneCheckPerTwentyFourHours) {
    const fs::path folder = freshFolder("update-stamp");
    const std::string text = folder.string() + "/";
    EXPECT_TRUE(isUpdateCheckDue(text));
    touchUpdateStamp(text);
    EXPECT_FALSE(isUpdateCheckDue(text));
    EXPECT_EQ(fs::file_size(folder / kUpdateStampName), 0u);

    const std::int64_t now = nowMs();
    const fs::path stamp = folder / kUpdateStampName;
    setModified(stamp, now - (24 * 60 - 1) * 60 * 1000);
    EXPECT_FALSE(isUpdateCheckDue(text, now));
    setModified(stamp, now - kUpdateCheckIntervalMs);
    EXPECT_TRUE(isUpdateCheckDue(text, now));
    // The stamp is rewritten before a download starts, so a failed one is not retried that day.
    touchUpdateStamp(text);
    EXPECT_FALSE(isUpdateCheckDue(text));
}

TEST(UpdateCheck, NoRoamingFolderGivesTheLoneSeparatorThatSkipsTheCheck) {
    const fs::path expected = toolstest::dataHome() / "Corvantis";
    EXPECT_EQ(updateCheckFolder(), expected.string() + "/");
    const int code = toolstest::runInChild(
        [] {
            ::unsetenv("XDG_DATA_HOME");
            ::unsetenv("HOME");
            return updateCheckFolder() == "/" ? 0 : 1;
        },
        false);
    EXPECT_EQ(code, 0);
}

TEST(UpdateCheck, ParsesTheBuildNumberText) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"154\n", 154}, {" \t+7x", 7}, {"a154", 0}, {"", 0}, {"-5", 0}, {"-0", 0},
        {"4294967295", 4294967295u}, {"4294967296", 0}, {"99999999999999999999", 0},
    };
    for (const auto& [text, number] : cases) EXPECT_EQ(parseBuildNumberText(text), number) << text;
}

TEST(UpdateCheck, ReadsTheNamedRootEntryOfTheArchive) {
    const fs::path folder = freshFolder("update-archives");
    makeArchives(folder);
    const auto always = [] { return true; };
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"newer.zip", 154}, {"equal.zip", 153}, {"letter.zip", 0}, {"huge.zip", 0}, {"padded.zip", 155},
        {"missing.zip", 0}, {"nested.zip", 0},  {"case.zip", 0},   {"garbage.zip", 0}, {"absent.zip", 0},
    };
    for (const auto& [name, number] : cases)
        EXPECT_EQ(readBuildNumberFromArchive((folder / name).string(), "Zelkor2.txt", always), number) << name;
    EXPECT_EQ(readBuildNumberFromArchive((folder / "newer.zip").string(), "Zelkor2.txt", [] { return false; }), 0u);
}

TEST(UpdateCheck, AllowsOnlyHttpsAndLocalPlainHttp) {
    for (const char* url : {"https://zelkor.example/Changelog_Zelkor.zip", "http://127.0.0.1:8123/a.zip",
                            "HTTP://127.0.0.1/a.zip"})
        EXPECT_TRUE(urlDownloadAllowed(url)) << url;
    for (const char* url : {"http://zelkor.example/a.zip", "http://localhost:80/a", "http://127.0.0.1.evil.example/",
                            "http://127.0.0.1@evil.example/", "file:///etc/passwd", "ftp://127.0.0.1/a", "https://"})
        EXPECT_FALSE(urlDownloadAllowed(url)) << url;
}

TEST(UpdateCheck, DownloadThreadSendsTheNumberOrZero) {
    wxInitializer wx;
    ASSERT_TRUE(wx.IsOk());
    const fs::path served = freshFolder("update-served");
    makeArchives(served);
    toolstest::LocalServer server(served);
    ASSERT_NE(server.port(), 0);
    const fs::path folder = freshFolder("update-maker");

    const std::pair<const char*, int> cases[] = {
        {"newer.zip", 154}, {"equal.zip", 153}, {"letter.zip", 0}, {"missing.zip", 0},
        {"garbage.zip", 0}, {"oversized.zip", 0}, {"absent.zip", 0},
    };
    for (const auto& [name, number] : cases) {
        const CheckOutcome outcome = runCheck(server.url(name), folder);
        EXPECT_EQ(outcome.events, 1) << name;
        EXPECT_EQ(outcome.number, number) << name;
    }
    // An address that is not allowed fails like any download: the result 0.
    EXPECT_EQ(runCheck("http://localhost:" + std::to_string(server.port()) + "/newer.zip", folder).number, 0);
}

TEST(UpdateCheck, CancelEndsTheDownloadAndSendsNothing) {
    wxInitializer wx;
    ASSERT_TRUE(wx.IsOk());
    const fs::path served = freshFolder("update-slow");
    toolstest::LocalServer server(served);
    ASSERT_NE(server.port(), 0);
    const fs::path folder = freshFolder("update-cancel");

    ResultCatcher catcher;
    MyThread thread(&catcher, "Zelkor2.txt", wxString::FromUTF8(server.url("slow/Changelog.zip")),
                    wxString::FromUTF8(folder.string() + "/"), "Changelog_Zelkor.zip");
    ASSERT_EQ(thread.Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(thread.Run(), wxTHREAD_NO_ERROR);
    // Wait until the download is under way.
    for (int i = 0; i < 100 && !fs::exists(folder / "Changelog_Zelkor.zip"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(thread.IsRunning());

    const auto start = std::chrono::steady_clock::now();
    thread.Cancel();
    thread.Wait();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::seconds(3));
    EXPECT_FALSE(catcher.pending());
    EXPECT_EQ(catcher.count, 0);
    EXPECT_FALSE(fs::exists(folder / "Changelog_Zelkor.zip"));
}
