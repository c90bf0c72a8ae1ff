#pragma once
// The first picture of a video stream whose first packet is no keyframe: a recording cut inside a
// group of pictures, or one that started on a P-frame. The decoder gives no picture for the packets
// before the first one it can decode whole, and the stream starts with the first picture it gives.
// The file's head pass (StreamHeadPass.h) feeds the stream's packets, from its first on, to a
// one-thread decoder as it reads them, until that picture comes out.
#include <cstdint>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/file/FfmpegHelpers.h"
#include "engine/file/PlainDecoder.h"

class FirstDecodedPicture {
public:
    // For a video stream of the head pass's demuxer.
    explicit FirstDecodedPicture(const AVStream* stream) : stream_(stream) {}

    // Whether it still takes packets.
    bool collecting() const { return !done_; }
    // A packet of any stream, in the order read.
    void offer(const AVPacket& packet);
    // The pass read to the end of the file: the pictures the decoder holds come out.
    void endOfFile();
    // The first picture's time (stream time base); AV_NOPTS_VALUE when the stream starts on a
    // keyframe, or when no picture came out of the packets read.
    std::int64_t time() const { return time_; }

private:
    void receive();

    const AVStream* stream_;
    CodecContextHandle decoder_;
    std::unique_ptr<AVFrame, AVFrameDeleter> frame_;
    std::int32_t fed_ = 0;
    bool started_ = false;
    bool done_ = false;
    std::int64_t time_ = AV_NOPTS_VALUE;
};
