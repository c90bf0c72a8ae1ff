#include "ToolsTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace toolstest {

std::filesystem::path& tempRoot() {
    static std::filesystem::path root;
    return root;
}

std::filesystem::path dataHome() { return tempRoot() / "xdg"; }
std::filesystem::path userDataFolder() { return dataHome() / "Corvantis" / "Zelkor"; }

std::filesystem::path freshFolder(const std::string& name) {
    const std::filesystem::path folder = tempRoot() / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int runInChild(const std::function<int()>& body, bool dropPrivileges) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (dropPrivileges && ::geteuid() == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(120);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string runCommand(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return output;
    std::array<char, 4096> buffer{};
    size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), got);
    const int rc = ::pclose(pipe);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return output;
}

}  // namespace toolstest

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
