/*
 * Opens files by descriptor and tells them apart by what the kernel reports, not by name. The
 * descriptor and path queries fill the same structure through one helper, so their results can be
 * compared with each other. The caller owns the descriptor and must close it.
 */
#include "platform/HeldFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

const char* kindOf(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

void fillIdentity(const struct stat& status, HeldFileIdentity& identity) {
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.inode = static_cast<std::uint64_t>(status.st_ino);
    identity.size = static_cast<std::int64_t>(status.st_size);
    // Widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
    identity.modifiedNs = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    identity.regular = S_ISREG(status.st_mode);
    identity.kind = kindOf(status.st_mode);
}

}  // namespace

int openHeldFile(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // Errors stay below zero, so a missing file gives -ENOENT and descriptor 0 still counts as
    // success.
    return descriptor >= 0 ? descriptor : -errno;
}

void closeHeldFile(int descriptor) {
    if (descriptor >= 0) ::close(descriptor);
}

bool heldFileIdentity(int descriptor, HeldFileIdentity& identity) {
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0) return false;
    fillIdentity(status, identity);
    return true;
}

bool pathFileIdentity(const std::string& path, HeldFileIdentity& identity) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    fillIdentity(status, identity);
    return true;
}

bool sameHeldFile(const HeldFileIdentity& a, const HeldFileIdentity& b) {
    // Inode numbers are unique only within one device. Size and time are left out, so a file
    // written to meanwhile still matches.
    return a.device == b.device && a.inode == b.inode;
}

std::string heldFileReopenPath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }
