/*
 * Takes an exclusive flock on a folder descriptor when constructed and holds it until the
 * destructor closes that descriptor.
 */
#include "foundation/ConfigFolderLock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

ConfigFolderLock::ConfigFolderLock(const std::filesystem::path& folder) noexcept {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
        // A signal can interrupt the wait; other errors end it.
        if (errno == EINTR) continue;
        ::close(fd_);
        fd_ = -1;
        return;
    }
}

ConfigFolderLock::~ConfigFolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}
