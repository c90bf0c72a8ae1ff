/*
 * Mounts a small tmpfs on a fresh temporary folder and uses up its space with one filler file. The
 * constructor stops at the first step that fails and leaves the reason in problem_. The destructor
 * undoes what path_ and mounted_ say was done.
 */
#include "capabilities/FullFolder.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace zeltest {

namespace {

constexpr const char* kFiller = ".filler";

}  // namespace

FullFolder::FullFolder(std::size_t bytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelkor-full-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        problem_ = std::string("no temporary folder: ") + std::strerror(errno);
        return;
    }
    // Set only after mkdtemp succeeds, so an empty path_ tells the destructor there is no folder
    // to remove.
    path_ = pattern;
    if (::geteuid() != 0) {
        problem_ = "a full file system needs a tmpfs, which only root can mount";
        return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        problem_ = std::string("tmpfs could not be mounted: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

FullFolder::~FullFolder() {
    // The unmount comes first because a mount point cannot be removed; MNT_DETACH works even while
    // files on it are open.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

// Needs the mount: without it the loops would write into the ordinary temporary file system.
void FullFolder::fill() {
    const int fd = ::open((path_ / kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::vector<char> block(4096, 'f');
    // Whole blocks first, then single bytes into the last partial block.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
}

void FullFolder::makeRoom() {
    std::error_code ignored;
    std::filesystem::remove(path_ / kFiller, ignored);
}

}  // namespace zeltest
