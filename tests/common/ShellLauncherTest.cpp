#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>
#include <thread>

#include "Utils/FileOperations.h"
#include "platform/ShellLauncher.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// These tests run in their own process with a recording fake xdg-open first on PATH; it appends
// each of its arguments, one per line, to the file named by ZELTEST_OPENER_LOG.
fs::path openerLog() { return std::getenv("ZELTEST_OPENER_LOG"); }

// One recorded argument as the fake writes it.
std::string recorded(const std::string& argument) {
    std::string line(1, '[');
    line += argument;
    line += "]\n";
    return line;
}

std::string waitForLog(std::size_t lines) {
    for (int i = 0; i < 200; ++i) {
        const std::string text = zeltest::readFileBytes(openerLog());
        if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return zeltest::readFileBytes(openerLog());
}

TEST(ShellLauncher, OpensTheFolderOfAnItemAndOnlyWebAddresses) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    fs::remove(openerLog());
    zeltest::TempDir dir;
    // A descriptor without close-on-exec that the opener must not see (the fake reports fd 77).
    const int open = ::open("/dev/null", O_RDONLY);
    ASSERT_EQ(::dup2(open, 77), 77);
    ::close(open);
    fs::create_directories(dir.path() / "with space");
    std::ofstream(dir.path() / "with space" / "a'b;c.txt") << "x";

    showInExplorer(dir.path().string() + "\\with space\\a'b;c.txt");
    const std::string folder = recorded((dir.path() / "with space").string());
    EXPECT_EQ(waitForLog(1), folder);

    showInExplorer(dir.path().string() + "\\with space\\missing.txt");  // its folder exists
    showInExplorer(dir.path().string() + "\\nothing\\missing.txt");     // nothing exists: nothing starts
    EXPECT_TRUE(openWebAddress("https://example.org/a?b=c&d"));
    EXPECT_FALSE(openWebAddress("file:///etc/passwd"));
    EXPECT_FALSE(openWebAddress("javascript:alert(1)"));
    EXPECT_FALSE(openWebAddress("--help"));
    EXPECT_TRUE(launchDesktopOpener("-rf"));
    // The openers run side by side: compare the recorded lines in sorted order.
    std::vector<std::string> lines;
    std::istringstream log(waitForLog(4));
    for (std::string line; std::getline(log, line);) lines.push_back(line + "\n");
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected = {folder, folder, recorded("https://example.org/a?b=c&d"), recorded("./-rf")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    ::close(77);
}

}  // namespace
