// Posters through the importer across host sessions (each a process of its own, as the thumbnail
// cache is one per process) while its cache.db is damaged or cannot be written: the posters are
// always right; a damaged cache is mended by the first session without a word and serves the next;
// one that cannot be written (its disk full among the causes) is reported once per session, with its
// path.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HostVideoSupport.h"
#include "capabilities/FullFolder.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSessionVariable = "ZELTEST_THUMBNAIL_SESSION_CLIP";

// What one session printed: a line per poster ("poster MD5") and per host message.
struct Session {
    std::vector<std::string> posters;
    std::vector<std::string> messages;
    int status = -1;
};

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the session below in a child process of this program with its own user data folder.
Session runSession(const fs::path& home, const fs::path& clip) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string command = "env XDG_DATA_HOME=" + quoted(home.string()) + " " + kSessionVariable + "=" +
                                quoted(clip.string()) + " " + quoted(self) +
                                " --gtest_filter=ThumbnailCacheSession.OneHostSession 2>/dev/null";
    Session session;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return session;
    std::string output;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    session.status = ::pclose(pipe);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("poster ", 0) == 0) session.posters.push_back(line.substr(7));
        if (line.rfind("message ", 0) == 0) session.messages.push_back(line.substr(8));
    }
    return session;
}

std::string integrity(const fs::path& db) {
    FILE* pipe = ::popen(("sqlite3 " + quoted(db.string()) + " 'PRAGMA integrity_check;' 2>&1").c_str(), "r");
    std::string output;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    ::pclose(pipe);
    return output;
}

}  // namespace

// One host session: three poster requests of the clip, the messages the host was shown.
TEST(ThumbnailCacheSession, OneHostSession) {
    const char* clipPath = std::getenv(kSessionVariable);
    if (clipPath == nullptr) GTEST_SKIP() << "runs as a child of the session tests";
    simhost::SimHost host(simhost::coreEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    for (int i = 0; i < 3; ++i) {
        auto clip = host.openClip(clipPath);
        const simhost::SimFrame poster = clip->readFrame(0, PrPixelFormat_BGRA_4444_8u, 0, 0, imRenderIntent_Thumbnail);
        std::printf("poster %s\n", poster.ok() ? poster.md5().c_str() : "error");
        clip->close();
        host.clearFrameCache();
    }
    for (const simhost::HostMessage& message : host.messages()) {
        std::string text = message.title + ": " + message.text;
        for (char& c : text)
            if (c == '\n') c = ' ';
        std::printf("message %s\n", text.c_str());
    }
    std::fflush(stdout);
}

TEST(ThumbnailCacheSession, ADamagedCacheIsMendedSilentlyAndAnUnwritableOneToldOnce) {
    zeltest::TempDir home;
    const fs::path clip = zeltest::fixturePath("h264_aac.mp4");
    const fs::path cache = home.path() / "Corvantis" / "Zelkor" / "Cache" / "cache.db";

    const Session first = runSession(home.path(), clip);
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(first.posters.size(), 3u);
    const std::string poster = first.posters[0];
    EXPECT_EQ(first.posters, std::vector<std::string>(3, poster));
    EXPECT_TRUE(first.messages.empty()) << first.messages[0];
    ASSERT_TRUE(fs::is_regular_file(cache));

    // Damage inside: eight pages after the first (the tables' own among them), the header left as
    // it was.
    {
        std::fstream f(cache, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(4096);
        const std::string garbage(8 * 4096, '\xab');
        f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    ASSERT_NE(integrity(cache), "ok\n");
    for (const char* name : {"mending session", "next session"}) {
        SCOPED_TRACE(name);
        const Session session = runSession(home.path(), clip);
        EXPECT_EQ(session.status, 0);
        EXPECT_EQ(session.posters, std::vector<std::string>(3, poster));
        EXPECT_TRUE(session.messages.empty()) << session.messages[0];
        EXPECT_EQ(integrity(cache), "ok\n");
    }

    // Something else where cache.db or its folder should be: one message per session, with the path.
    fs::remove(cache);
    fs::create_directories(cache);
    for (const char* name : {"cache.db a folder", "cache.db a folder again", "the Cache folder a file"}) {
        SCOPED_TRACE(name);
        if (std::string(name) == "the Cache folder a file") {
            fs::remove_all(cache.parent_path());
            std::ofstream(cache.parent_path()) << "in the way";
        }
        const Session session = runSession(home.path(), clip);
        EXPECT_EQ(session.status, 0);
        EXPECT_EQ(session.posters, std::vector<std::string>(3, poster));
        ASSERT_EQ(session.messages.size(), 1u);
        EXPECT_EQ(session.messages[0].rfind("Zelkor thumbnail cache cannot be written: ", 0), 0u) << session.messages[0];
        EXPECT_NE(session.messages[0].find(cache.string() + " cannot be written"), std::string::npos)
            << session.messages[0];
    }
}

// A data folder on a full disk, no cache.db yet: one message per session that names the full disk,
// the posters right; once there is room, the next session opens the cache again. The disk is small,
// so a session that opens the cache gives the one notice that it is almost full.
TEST(ThumbnailCacheSession, AFullDiskIsToldOncePerSessionAndTheNextStartTriesAgain) {
    zeltest::FullFolder disk(4 << 20);
    if (!disk.problem().empty()) GTEST_SKIP() << disk.problem();
    const fs::path clip = zeltest::fixturePath("h264_aac.mp4");
    const fs::path home = disk.path() / "home";
    const fs::path cache = home / "Corvantis" / "Zelkor" / "Cache" / "cache.db";
    // The folders and the logs' first lines are there before the disk fills.
    const Session start = runSession(home, clip);
    ASSERT_EQ(start.status, 0);
    ASSERT_EQ(start.posters.size(), 3u);
    const std::string poster = start.posters[0];
    const auto almostFullNotice = [](const Session& session) {
        return session.messages.size() == 1 && session.messages[0].rfind("Disk is almost full: ", 0) == 0;
    };
    EXPECT_TRUE(almostFullNotice(start)) << ::testing::PrintToString(start.messages);
    fs::remove(cache);
    disk.fill();

    for (const char* name : {"full disk", "full disk again"}) {
        SCOPED_TRACE(name);
        const Session session = runSession(home, clip);
        EXPECT_EQ(session.status, 0);
        EXPECT_EQ(session.posters, std::vector<std::string>(3, poster));
        ASSERT_EQ(session.messages.size(), 1u);
        EXPECT_EQ(session.messages[0].rfind("Zelkor thumbnail cache cannot be written: ", 0), 0u) << session.messages[0];
        EXPECT_NE(session.messages[0].find("database or disk is full"), std::string::npos) << session.messages[0];
        EXPECT_NE(session.messages[0].find("The disk that holds the thumbnail cache " + cache.string() + " is full"),
                  std::string::npos)
            << session.messages[0];
    }

    disk.makeRoom();
    const Session roomy = runSession(home, clip);
    EXPECT_EQ(roomy.status, 0);
    EXPECT_EQ(roomy.posters, std::vector<std::string>(3, poster));
    EXPECT_TRUE(almostFullNotice(roomy)) << ::testing::PrintToString(roomy.messages);
    EXPECT_EQ(integrity(cache), "ok\n");
}
