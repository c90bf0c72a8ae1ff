/*
 * Gives the tests their folders, files, child processes and a local HTTP server. The folder
 * helpers build their paths from one process-wide root, which has to be assigned before they are
 * used. The server object owns a Python child: the constructor waits until the child reports its
 * port, and the destructor ends and reaps it.
 */
#include "ToolsTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace toolstest {

std::filesystem::path& tempRoot() {
    // Callers set the root through the returned reference; until then it is empty and the derived
    // paths are relative.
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
    // A missing file and an empty one both come back as an empty string.
    text << in.rdbuf();
    return text.str();
}

int runInChild(const std::function<int()>& body, bool dropPrivileges) {
    // Pending stdio output would otherwise be copied into the child and could be written twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (dropPrivileges && ::geteuid() == 0) {
            // The group goes first, because after setuid the process may no longer change it; exit
            // code 120 means the drop failed.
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

LocalServer::LocalServer(const std::filesystem::path& folder) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string script = std::string(ZELKOR_TOOLS_TEST_DIR) + "/changelog_server.py";
    std::string python = "python3";
    std::string dir = folder.string();
    char* argv[] = {python.data(), const_cast<char*>(script.c_str()), dir.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The server's first output line is its port. With the parent's write end closed, a failed
    // start gives end of file instead of a hang, and the port stays 0.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = line.empty() ? 0 : std::stoi(line);
}

LocalServer::~LocalServer() {
    // With pid_ still -1, kill would signal every process it may reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string LocalServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

}  // namespace toolstest
