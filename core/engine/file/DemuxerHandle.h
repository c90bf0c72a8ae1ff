#pragma once
// A demuxer the engine opened, owned: closed (avformat_close_input) when the handle lets it go.
// Every holder of a demuxer context holds it this way, whatever opened it (the held file's door,
// a probe, a scan); FFmpeg's calls borrow the context from the handle. A demuxer opened through the
// held file's door adds the bytes its input read to the file's read count when it closes. A demuxer
// that reads through the engine's own input (HeldFileInput.h) holds that input, which outlives it.
#include <cstdint>
#include <memory>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/file/FileReadCount.h"
#include "engine/file/HeldFileInput.h"

class DemuxerHandle {
public:
    DemuxerHandle() = default;
    explicit DemuxerHandle(AVFormatContext* owned) : context_(owned) {}
    ~DemuxerHandle() { countReads(); }
    DemuxerHandle(DemuxerHandle&& other) noexcept = default;
    DemuxerHandle& operator=(DemuxerHandle&& other) noexcept {
        if (this != &other) {
            reset(other.context_.release());
            input_ = std::move(other.input_);
            readCount_ = std::move(other.readCount_);
        }
        return *this;
    }

    AVFormatContext* get() const { return context_.get(); }
    AVFormatContext* operator->() const { return context_.get(); }
    // Lent to FFmpeg's calls and to readers; the handle keeps it. A temporary handle lends
    // nothing: its context would be closed at once.
    operator AVFormatContext*() const& { return context_.get(); }
    operator AVFormatContext*() const&& = delete;

    // Closes the context held, if any (and the engine's input it read through), and takes `owned`.
    void reset(AVFormatContext* owned = nullptr) {
        countReads();
        context_.reset(owned);
        input_.reset();
    }
    // Gives the context up without closing it (nor counting its reads).
    AVFormatContext* release() { return context_.release(); }
    // The read count the context's reads go to when it closes.
    void countReadsIn(std::shared_ptr<FileReadCount> count) { readCount_ = std::move(count); }
    // The engine's input the context reads through, kept until the context closes.
    void keepInput(std::shared_ptr<HeldFileInput> input) { input_ = std::move(input); }
    // The bytes the context has read from the file so far.
    std::int64_t bytesRead() const {
        if (input_ != nullptr) return input_->bytesReadFromFile();
        return context_ != nullptr && context_->pb != nullptr ? context_->pb->bytes_read : 0;
    }

private:
    void countReads() {
        if (readCount_ == nullptr || context_ == nullptr) return;
        if (input_ != nullptr)
            readCount_->addClosedReader(input_->bytesReadFromFile());
        else if (context_->pb != nullptr && !(context_->flags & AVFMT_FLAG_CUSTOM_IO))
            readCount_->addClosedReader(context_->pb->bytes_read);
    }

    struct Close {
        void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
    };
    // Declared first, so that it goes after the context that reads through it.
    std::shared_ptr<HeldFileInput> input_;
    std::unique_ptr<AVFormatContext, Close> context_;
    std::shared_ptr<FileReadCount> readCount_;
};
