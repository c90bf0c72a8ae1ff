#include "ConfigEditLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "Utils/UserDataFolders.h"

namespace {

constexpr auto kRetryStep = std::chrono::milliseconds(10);

}  // namespace

bool ConfigEditLock::acquire(std::chrono::milliseconds wait) {
    if (held()) return true;
    const std::filesystem::path folder = getAppDataFolder("");
    if (folder.empty()) return false;
    const int fd = ::open((folder / "Config.toml.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(kRetryStep);
    }
    ::close(fd);
    return false;
}

void ConfigEditLock::release() {
    if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
    fd_ = -1;
}
