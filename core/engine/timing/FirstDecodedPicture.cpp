#include "engine/timing/FirstDecodedPicture.h"

namespace {

// Packets fed without a picture before the search gives up: a long group of pictures at most.
constexpr std::int32_t kMostPacketsFed = 600;

}  // namespace

void FirstDecodedPicture::offer(const AVPacket& packet) {
    if (done_ || packet.stream_index != stream_->index) return;
    if (!started_) {
        started_ = true;
        // A stream that starts on a keyframe starts with its first picture.
        const AVCodec* codec = avcodec_find_decoder(stream_->codecpar->codec_id);
        if ((packet.flags & AV_PKT_FLAG_KEY) != 0 || codec == nullptr) {
            done_ = true;
            return;
        }
        decoder_ = openPlainDecoder(stream_, codec, DecoderThreads{1, 0}).decoder;
        frame_.reset(av_frame_alloc());
        if (decoder_ == nullptr || frame_ == nullptr) {
            done_ = true;
            return;
        }
    }
    // A packet the decoder refuses (a slice whose parameter sets came before the cut) gives no
    // picture, as in FFmpeg's own decode; the next ones may.
    avcodec_send_packet(decoder_.get(), &packet);
    receive();
    if (!done_ && ++fed_ >= kMostPacketsFed) done_ = true;
}

void FirstDecodedPicture::endOfFile() {
    if (!done_ && decoder_ != nullptr && avcodec_send_packet(decoder_.get(), nullptr) >= 0) receive();
    done_ = true;
}

void FirstDecodedPicture::receive() {
    if (avcodec_receive_frame(decoder_.get(), frame_.get()) != 0) return;
    time_ = frame_->pts != AV_NOPTS_VALUE ? frame_->pts : frame_->best_effort_timestamp;
    av_frame_unref(frame_.get());
    decoder_.reset();
    done_ = true;
}
