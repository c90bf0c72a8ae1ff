/*
 * Collects small writes in a 256 KiB buffer and puts them into the file at explicit offsets.
 * OnSysWrite fills the buffer and flushBuffer empties it through writeAt, as happens before a
 * seek, a large write or the end. The buffer covers one unbroken range from bufferStart_, and
 * position_ and end_ go on counting after a failure. finish() must be called to learn the outcome,
 * since the destructor closes the file without writing what is buffered.
 */
#include "wxUI/ZipFileSink.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

constexpr std::size_t kBufferBytes = 256 * 1024;

}  // namespace

ZipFileSink::ZipFileSink(int fd, std::uint64_t limit) : fd_(fd), limit_(limit) { buffer_.reserve(kBufferBytes); }

ZipFileSink::~ZipFileSink() {
    if (fd_ >= 0) ::close(fd_);
}

void ZipFileSink::fail(int error) {
    // Keeps the first reason; later failures do not replace it. An error of 0 becomes EIO, because
    // an empty text would not count as failed.
    if (failure_.empty()) failure_ = std::generic_category().message(error != 0 ? error : EIO);
    buffer_.clear();
}

void ZipFileSink::writeAt(const char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0 && !failed()) {
        std::size_t chunk = size;
        if (limit_ != 0) {
            if (offset >= limit_) return fail(ENOSPC);
            // With a limit of 100 and 30 bytes at offset 90, 10 are written and the next round
            // fails with ENOSPC.
            chunk = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, limit_ - offset));
        }
        const ssize_t written = ::pwrite(fd_, data, chunk, static_cast<off_t>(offset));
        // An interrupted call has written nothing, so it is simply repeated.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return fail(written < 0 ? errno : ENOSPC);
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
}

void ZipFileSink::flushBuffer() {
    if (!buffer_.empty()) writeAt(buffer_.data(), buffer_.size(), bufferStart_);
    buffer_.clear();
    bufferStart_ = position_;
}

size_t ZipFileSink::OnSysWrite(const void* data, size_t size) {
    // After a failure nothing reaches the file; the zip stream goes on as if it had.
    if (!failed()) {
        // Flushes when the bytes would not join the buffered range or would not fit.
        if (position_ != bufferStart_ + buffer_.size() || buffer_.size() + size > kBufferBytes) flushBuffer();
        if (size >= kBufferBytes) {
            writeAt(static_cast<const char*>(data), size, position_);
            bufferStart_ = position_ + size;
        } else if (!failed()) {
            const char* bytes = static_cast<const char*>(data);
            buffer_.insert(buffer_.end(), bytes, bytes + size);
        }
    }
    position_ += size;
    end_ = std::max(end_, position_);
    if (buffer_.empty()) bufferStart_ = position_;
    return size;
}

wxFileOffset ZipFileSink::OnSysSeek(wxFileOffset pos, wxSeekMode mode) {
    std::int64_t target = pos;
    if (mode == wxFromCurrent) target += static_cast<std::int64_t>(position_);
    else if (mode == wxFromEnd) target += static_cast<std::int64_t>(end_);
    // A seek before the start is refused before anything changes.
    if (target < 0) return wxInvalidOffset;
    flushBuffer();
    position_ = static_cast<std::uint64_t>(target);
    bufferStart_ = position_;
    return static_cast<wxFileOffset>(position_);
}

bool ZipFileSink::finish() {
    flushBuffer();
    if (fd_ >= 0) {
        if (!failed() && ::fsync(fd_) != 0) fail(errno);
        if (::close(fd_) != 0 && !failed()) fail(errno);
        // Stops the destructor, or a second finish(), from closing the descriptor again.
        fd_ = -1;
    }
    return !failed();
}
