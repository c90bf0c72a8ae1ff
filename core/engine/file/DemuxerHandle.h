#pragma once
// A demuxer the engine opened, owned: closed (avformat_close_input) when the handle lets it go.
// Every holder of a demuxer context holds it this way, whatever opened it (the held file's door,
// a probe, a scan); FFmpeg's calls borrow the context from the handle.
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

class DemuxerHandle {
public:
    DemuxerHandle() = default;
    explicit DemuxerHandle(AVFormatContext* owned) : context_(owned) {}

    AVFormatContext* get() const { return context_.get(); }
    AVFormatContext* operator->() const { return context_.get(); }
    // Lent to FFmpeg's calls and to readers; the handle keeps it. A temporary handle lends
    // nothing: its context would be closed at once.
    operator AVFormatContext*() const& { return context_.get(); }
    operator AVFormatContext*() const&& = delete;

    // Closes the context held, if any, and takes `owned`.
    void reset(AVFormatContext* owned = nullptr) { context_.reset(owned); }
    // Gives the context up without closing it.
    AVFormatContext* release() { return context_.release(); }

private:
    struct Close {
        void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
    };
    std::unique_ptr<AVFormatContext, Close> context_;
};
