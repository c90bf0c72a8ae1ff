/*
 * Takes an exclusive flock by polling and keeps it for as long as fd_ stays open.
 */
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

bool ConfigEditLock::acquire(std::chrono::milliseconds wait, const std::function<void()>& onWait) {
    if (held()) return true;
    const std::filesystem::path folder = getAppDataFolder("");
    if (folder.empty()) return false;
    // A child process would share the flock through an inherited descriptor and could outlive
    // release(), hence O_CLOEXEC.
    const int fd = ::open((folder / "Config.toml.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const auto until = std::chrono::steady_clock::now() + wait;
    bool waiting = false;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return true;
        }
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) break;
        // Checked after a failed try, so a wait of 0 still makes one attempt; 25 ms allows tries
        // near 0, 10, 20 and 30 ms.
        if (std::chrono::steady_clock::now() >= until) break;
        // EINTR is retried without onWait, as it shows no other holder.
        if (error == EWOULDBLOCK && !waiting) {
            waiting = true;
            if (onWait) onWait();
        }
        std::this_thread::sleep_for(kRetryStep);
    }
    ::close(fd);
    return false;
}

void ConfigEditLock::release() {
    if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
    fd_ = -1;
}
