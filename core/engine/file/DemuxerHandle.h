#pragma once
// A demuxer the engine opened, owned: closed (avformat_close_input) when the handle lets it go.
// Every holder of a demuxer context holds it this way, whatever opened it (the held file's door,
// a probe, a scan); FFmpeg's calls borrow the context from the handle. A demuxer opened through the
// held file's door adds the bytes its input read to the file's read count when it closes.
#include <memory>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/file/FileReadCount.h"

class DemuxerHandle {
public:
    DemuxerHandle() = default;
    explicit DemuxerHandle(AVFormatContext* owned) : context_(owned) {}
    ~DemuxerHandle() { countReads(); }
    DemuxerHandle(DemuxerHandle&& other) noexcept = default;
    DemuxerHandle& operator=(DemuxerHandle&& other) noexcept {
        if (this != &other) {
            reset(other.context_.release());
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

    // Closes the context held, if any, and takes `owned`.
    void reset(AVFormatContext* owned = nullptr) {
        countReads();
        context_.reset(owned);
    }
    // Gives the context up without closing it (nor counting its reads).
    AVFormatContext* release() { return context_.release(); }
    // The read count the context's reads go to when it closes.
    void countReadsIn(std::shared_ptr<FileReadCount> count) { readCount_ = std::move(count); }

private:
    void countReads() {
        if (readCount_ != nullptr && context_ != nullptr && context_->pb != nullptr &&
            !(context_->flags & AVFMT_FLAG_CUSTOM_IO))
            readCount_->addClosedReader(context_->pb->bytes_read);
    }

    struct Close {
        void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
    };
    std::unique_ptr<AVFormatContext, Close> context_;
    std::shared_ptr<FileReadCount> readCount_;
};
