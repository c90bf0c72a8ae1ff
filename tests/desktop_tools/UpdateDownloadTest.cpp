// The update check against real archives (written by Python's zipfile) and a local HTTP server
// that the test starts: the build number read from the archive and the download thread's result.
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
#include "UpdateResultCatcher.h"
#include "UpdateCheck.h"

namespace fs = std::filesystem;
using toolstest::freshFolder;

extern char** environ;

namespace {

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

struct CheckOutcome {
    int events = 0;
    int number = -1;
};

CheckOutcome runCheck(const std::string& url, const fs::path& folder) {
    toolstest::ResultCatcher catcher;
    MyThread thread(&catcher, "Zelkor2.txt", wxString::FromUTF8(url), wxString::FromUTF8(folder.string() + "/"),
                    "Changelog_Zelkor.zip");
    EXPECT_EQ(thread.Create(), wxTHREAD_NO_ERROR);
    EXPECT_EQ(thread.Run(), wxTHREAD_NO_ERROR);
    thread.Wait();
    if (catcher.pending()) catcher.ProcessPendingEvents();
    EXPECT_FALSE(fs::exists(folder / "Changelog_Zelkor.zip"));  // the archive never outlives the thread
    if (catcher.count) {
        EXPECT_EQ(catcher.id, 0);
    }
    return {catcher.count, catcher.number};
}

}  // namespace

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
