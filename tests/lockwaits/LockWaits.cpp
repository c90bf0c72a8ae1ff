#include "lockwaits/LockWaits.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace zeltest {

namespace {

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

bool waitsForFileLock(pid_t pid, const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    // A blocked request: "N: -> FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF", the
    // device numbers in hexadecimal.
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, access, device;
        long owner = 0;
        if (!(fields >> number >> arrow >> kind >> advisory >> access >> owner >> device)) continue;
        if (arrow != "->" || kind != "FLOCK" || owner != pid) continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
        if (major == ::major(info.st_dev) && minor == ::minor(info.st_dev) && inode == info.st_ino) return true;
    }
    return false;
}

bool sleepsOnFutex(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    // The state follows the command name, which is in parentheses and may hold spaces.
    const std::string stat = firstLine(task + "/stat");
    const auto close = stat.rfind(") ");
    if (close == std::string::npos || stat.compare(close + 2, 1, "S") != 0) return false;
    // The call the thread sleeps in: its number first ("running" while it runs).
    std::istringstream call(firstLine(task + "/syscall"));
    long number = -1;
    return call >> number && number == SYS_futex;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace zeltest
