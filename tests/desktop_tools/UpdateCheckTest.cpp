// The daily update check: the stamp rule, the build number text, the addresses a download may
// fetch, and the maker folder.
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

TEST(UpdateCheck, AllowsOnlyHttpsAndLocalPlainHttp) {
    // Judged on the parts libcurl's parser finds, which is where a transfer would connect.
    const std::pair<const char*, bool> cases[] = {
        {"https://zelkor.example/Changelog_Zelkor.zip", true},
        {"http://127.0.0.1:8123/a.zip", true},
        {"HTTP://127.0.0.1/a.zip", true},                   // scheme in upper case
        {"HTTPS://ZELKOR.EXAMPLE/a.zip", true},
        {"http://127.0.0.1/a%20b.zip?x=%40", true},         // percent-encoding in the path
        {"http://%31%32%37.0.0.1/a.zip", true},             // percent-encoded host that decodes to 127.0.0.1
        {"http://127.0.0.1/@evil.example/", true},          // "@" in the path only
        // User-info: the part before "@" is a name and password, the host follows it.
        {"http://127.0.0.1:80@evil.example/x.zip", false},
        {"http://127.0.0.1@evil.example/", false},
        {"http://127.0.0.1\\@evil.example/", false},
        {"http://127.0.0.1;auth=x@evil.example/", false},
        {"https://user:secret@zelkor.example/a.zip", false},
        {"https://user@zelkor.example/a.zip", false},
        // Hosts other than 127.0.0.1 for plain http.
        {"http://127.0.0.1.evil.example/", false},
        {"http://127.0.0.1%2eevil.example/", false},       // decodes to the host above
        {"http://[::1]/a.zip", false},
        {"http://[::1]:8123/a.zip", false},
        {"http://localhost:80/a", false},
        {"http://zelkor.example/a.zip", false},
        // A missing or foreign scheme, or nothing to connect to.
        {"127.0.0.1/a.zip", false},
        {"//127.0.0.1/a.zip", false},
        {"zelkor.example/a.zip", false},
        {"file:///etc/passwd", false},
        {"ftp://127.0.0.1/a", false},
        {"https://", false},
        {"", false},
        {"http://127.0.0.1 @evil.example/", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(urlDownloadAllowed(url), allowed) << url;
    using namespace std::string_literals;
    EXPECT_FALSE(urlDownloadAllowed("http://127.0.0.1\0@evil.example/"s));
}
