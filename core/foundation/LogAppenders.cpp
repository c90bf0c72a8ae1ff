#include "foundation/LogAppenders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/LogFormatter.h"
#include "foundation/WriteAll.h"
#include "platform/DebugOutput.h"

namespace {
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// A file that could not be opened or locked is tried again no sooner than this.
constexpr auto kReopenDelay = std::chrono::seconds(10);

// Opens the file for appending and takes its exclusive lock. The lock is on the file itself, so
// the path must still name the same file once the lock is held (another process may have rolled
// it away meanwhile). Returns -1 when the file cannot be opened or another process holds it.
int openAndLock(const std::filesystem::path& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return -1;
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            ::close(fd);
            return -1;
        }
        struct stat opened {}, named {};
        if (::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    return -1;
}
}  // namespace

std::string toCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

RollingFileAppender::RollingFileAppender(std::filesystem::path path, std::int64_t maxFileSize, int filesKept)
    : path_(std::move(path)), maxFileSize_(std::max<std::int64_t>(1000, maxFileSize)),
      filesKept_(std::max(0, filesKept)) {}

RollingFileAppender::~RollingFileAppender() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

bool RollingFileAppender::isOpen() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

void RollingFileAppender::write(const zlog::Record& record) noexcept {
    try {
        std::lock_guard lock(mutex_);
        if (fd_ < 0 && !openLocked()) return;
        if (filesKept_ > 0 && size_ > maxFileSize_) {
            rollLocked();
            if (fd_ < 0) return;
        }
        writeLocked(toCrLf(ZelLogFormatter::format(record)));
    } catch (...) {
        // Logging never fails its caller; a line that cannot be built is dropped.
    }
}

bool RollingFileAppender::openLocked() {
    const auto now = std::chrono::steady_clock::now();
    if (opened_once_ && now < nextOpenAttempt_) return false;
    opened_once_ = true;
    fd_ = openAndLock(path_);
    if (fd_ < 0) {
        nextOpenAttempt_ = now + kReopenDelay;
        return false;
    }
    struct stat info {};
    size_ = ::fstat(fd_, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
    if (size_ == 0) writeLocked(std::string(kUtf8Bom) + toCrLf(ZelLogFormatter::header()));
    return true;
}

void RollingFileAppender::closeLocked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::filesystem::path RollingFileAppender::rolledPath(int index) const {
    std::filesystem::path rolled = path_;
    rolled.replace_filename(path_.stem().string() + "." + std::to_string(index) + path_.extension().string());
    return rolled;
}

void RollingFileAppender::rollLocked() {
    // The current file stays open and locked while the names move, so no other process can take
    // the name over half-way; it is closed once the new file holds the lock.
    std::error_code ec;
    if (filesKept_ >= 2) {
        std::filesystem::remove(rolledPath(filesKept_ - 1), ec);
        for (int i = filesKept_ - 2; i >= 1; --i) std::filesystem::rename(rolledPath(i), rolledPath(i + 1), ec);
        std::filesystem::rename(path_, rolledPath(1), ec);
    } else {
        std::filesystem::remove(path_, ec);
    }
    // When the current file keeps its name, keep writing to it rather than lose lines.
    if (ec) return;
    const int previous = fd_;
    fd_ = -1;
    opened_once_ = false;  // open the new file now, without waiting for the retry delay
    openLocked();
    if (previous >= 0) ::close(previous);
}

void RollingFileAppender::writeLocked(std::string_view bytes) {
    if (fd_ < 0 || bytes.empty()) return;
    // The size counts what reached the file, so a partial write never hides a needed roll.
    struct stat before {};
    if (writeAll(fd_, bytes)) {
        size_ += static_cast<std::int64_t>(bytes.size());
    } else if (::fstat(fd_, &before) == 0) {
        size_ = static_cast<std::int64_t>(before.st_size);
    }
}

void DebugOutputAppender::write(const zlog::Record& record) noexcept {
    if (!debugOutputEnabled()) return;
    try {
        outputDebugString(ZelLogFormatter::format(record));
    } catch (...) {
    }
}
