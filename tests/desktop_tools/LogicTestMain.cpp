// Main of the desktop tools' logic tests.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "ToolsTestSupport.h"

// Every run gets its own temporary root and user data folder, set before any test looks.
int main(int argc, char** argv) {
    char pattern[] = "/tmp/zelkor-tools-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) return 2;
    ::chmod(made, 0755);  // an unprivileged child must reach the test trees
    toolstest::tempRoot() = made;
    std::filesystem::create_directories(toolstest::dataHome());
    ::setenv("XDG_DATA_HOME", toolstest::dataHome().c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
    return result;
}
