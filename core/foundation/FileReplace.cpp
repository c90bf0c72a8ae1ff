#include "foundation/FileReplace.h"

#include <atomic>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/WriteAll.h"

namespace fs = std::filesystem;

namespace {

// The file a symbolic link names, so that the link itself stays in place.
fs::path resolveLink(const fs::path& target) {
    std::error_code ec;
    if (!fs::is_symlink(target, ec)) return target;
    fs::path resolved = fs::canonical(target, ec);
    return ec ? target : resolved;
}

fs::path temporarySibling(const fs::path& destination) {
    static std::atomic<unsigned> counter{0};
    return destination.parent_path() / (destination.filename().string() + "." + std::to_string(::getpid()) + "." +
                                        std::to_string(counter.fetch_add(1)) + ".tmp");
}

}  // namespace

bool replaceFileContents(const fs::path& target, std::string_view bytes) noexcept {
    try {
        const fs::path destination = resolveLink(target);
        const fs::path temporary = temporarySibling(destination);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return false;

        struct stat existing {};
        bool ok = true;
        // The new contents keep the file's permissions, readable by their owner at least: they
        // are written to be read again (replacing a file its owner could not read mends it).
        if (::stat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
            ok = ::fchmod(fd, (existing.st_mode & 07777) | S_IRUSR) == 0;
        ok = ok && writeAll(fd, bytes) && ::fsync(fd) == 0;
        ok = (::close(fd) == 0) && ok;
        ok = ok && ::rename(temporary.c_str(), destination.c_str()) == 0;
        if (!ok) ::unlink(temporary.c_str());
        return ok;
    } catch (...) {
        return false;
    }
}
