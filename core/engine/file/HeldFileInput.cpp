/*
 * Feeds an FFmpeg demuxer through two callbacks that share one position: a seek only moves it, and
 * a read takes bytes from the known boxes in memory or else from the file. The constructor opens
 * the descriptor before making the byte context, so a null context is the one sign that either
 * step failed, with the error code kept beside it.
 */
#include "engine/file/HeldFileInput.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "platform/HeldFiles.h"

namespace {

constexpr int inputBufferBytes = 32 * 1024;

}  // namespace

HeldFileInput::HeldFileInput(const std::string& reopenPath, std::shared_ptr<const Mp4KnownBoxes> known,
                             std::int64_t end)
    : known_(std::move(known)), end_(end) {
    descriptor_ = openHeldFile(reopenPath);
    if (descriptor_ < 0) {
        error_ = descriptor_;
        return;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(inputBufferBytes));
    if (buffer != nullptr)
        context_ = avio_alloc_context(buffer, inputBufferBytes, 0, this, &HeldFileInput::readPacket, nullptr,
                                      &HeldFileInput::seek);
    // Also reached when the buffer could not be allocated; av_free accepts null.
    if (context_ == nullptr) {
        av_free(buffer);
        error_ = AVERROR(ENOMEM);
        return;
    }
    context_->seekable = AVIO_SEEKABLE_NORMAL;
    context_->direct = 1;
}

HeldFileInput::~HeldFileInput() {
    // FFmpeg may have replaced the buffer since the constructor, so the context's own pointer is
    // freed, and first, because avio_context_free leaves the buffer alone.
    if (context_ != nullptr) av_freep(&context_->buffer);
    avio_context_free(&context_);
    if (descriptor_ >= 0) closeHeldFile(descriptor_);
}

std::int64_t HeldFileInput::size() const {
    if (end_ >= 0) return end_;
    HeldFileIdentity now;
    return heldFileIdentity(descriptor_, now) ? now.size : -1;
}

int HeldFileInput::readPacket(void* opaque, std::uint8_t* buffer, int size) {
    auto* input = static_cast<HeldFileInput*>(opaque);
    std::int64_t wanted = size;
    // With an end of 100 and a position of 90, a 32768-byte request shrinks to 10; at position 120
    // it becomes -20 and reads as end of file.
    if (input->end_ >= 0) wanted = std::min(wanted, input->end_ - input->position_);
    if (wanted <= 0) return AVERROR_EOF;
    std::int64_t unknownUntil = 0;
    if (input->known_ != nullptr) {
        const std::size_t known =
            input->known_->copy(input->position_, buffer, static_cast<std::size_t>(wanted), unknownUntil);
        // A short count is enough here: the next call goes on from the moved position.
        if (known > 0) {
            input->position_ += static_cast<std::int64_t>(known);
            return static_cast<int>(known);
        }
        // The file's bytes up to the next known ones.
        wanted = std::min(wanted, unknownUntil - input->position_);
    }
    for (;;) {
        const ssize_t got = ::pread(input->descriptor_, buffer, static_cast<std::size_t>(wanted),
                                    static_cast<off_t>(input->position_));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return AVERROR(errno);
        if (got == 0) return AVERROR_EOF;
        input->position_ += got;
        input->fromFile_ += got;
        return static_cast<int>(got);
    }
}

std::int64_t HeldFileInput::seek(void* opaque, std::int64_t offset, int whence) {
    auto* input = static_cast<HeldFileInput*>(opaque);
    // AVSEEK_FORCE is a flag added to whence, so it must go before the comparisons.
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return input->size();
    std::int64_t to = offset;
    if (whence == SEEK_CUR) to = input->position_ + offset;
    else if (whence == SEEK_END) {
        const std::int64_t size = input->size();
        if (size < 0) return AVERROR(EINVAL);
        to = size + offset;
    } else if (whence != SEEK_SET)
        return AVERROR(EINVAL);
    if (to < 0) return AVERROR(EINVAL);
    // A position past the end is accepted; the next read there reports end of file.
    input->position_ = to;
    return to;
}
