#pragma once
// Helpers of the desktop tools tests: a private user data folder per test program run, files,
// and running a check in a child process without root's rights.
#include <filesystem>
#include <functional>
#include <string>

namespace toolstest {

// The temporary root of this process.
std::filesystem::path& tempRoot();
// The user data folder root of this process (XDG_DATA_HOME, set by main to a fresh folder).
std::filesystem::path dataHome();
// The Corvantis/Zelkor folder below it.
std::filesystem::path userDataFolder();
// A fresh empty folder below the process's temporary root.
std::filesystem::path freshFolder(const std::string& name);

void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

// Runs body in a forked child; as root the child first drops to an unprivileged user, so that
// permissions apply. Returns the child's exit code (body's result), or -1 when it crashed.
int runInChild(const std::function<int()>& body, bool dropPrivileges);

// Runs a command line through /bin/sh and returns its standard output; status gets the exit code.
std::string runCommand(const std::string& command, int* status = nullptr);

// The changelog test server (changelog_server.py) on 127.0.0.1, serving a folder; a child process
// stopped by the destructor.
class LocalServer {
public:
    explicit LocalServer(const std::filesystem::path& folder);
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;
    std::string url(const std::string& path) const;
    int port() const { return port_; }

private:
    int pid_ = -1;
    int port_ = 0;
};

}  // namespace toolstest
