#include "engine/timing/MpegH264FirstTimestamp.h"

#include "engine/file/PlainDecoder.h"
#include "engine/timing/StreamHeadPass.h"

namespace {

// A lone field, then both fields of a pair: a field-coded group is read this far at least.
constexpr std::size_t kPacketsOfAPicture = 3;
constexpr std::size_t kGroupPackets = 64;

bool keyframe(const AVPacket& packet) { return (packet.flags & AV_PKT_FLAG_KEY) != 0; }

// The time of the first frame the decoder gives from `packets`, when it is whole and `chosen`
// takes it; 0 otherwise.
template <typename Choose>
std::int64_t firstDecodedTime(const AVStream* stream, const std::vector<const AVPacket*>& packets, bool endOfFile,
                              Choose&& chosen) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    const CodecContextHandle decoder =
        codec != nullptr ? openPlainDecoder(stream, codec, DecoderThreads{1, 0}).decoder : CodecContextHandle();
    const std::unique_ptr<AVFrame, AVFrameDeleter> owned(av_frame_alloc());
    AVFrame* frame = owned.get();
    if (decoder == nullptr || frame == nullptr) return 0;
    AVCodecContext* context = decoder.get();
    std::int64_t result = 0;
    bool failed = false, decided = false;
    auto receive = [&] {
        const int rc = avcodec_receive_frame(context, frame);
        if (rc == 0) {
            decided = true;
            if (frame->decode_error_flags == 0 && frame->pts > 0 && chosen(frame->pts)) result = frame->pts;
        } else if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) {
            failed = true;
        }
    };
    for (const AVPacket* packet : packets) {
        if (decided || failed) break;
        if (avcodec_send_packet(context, packet) < 0) return result;
        receive();
    }
    if (!decided && !failed && endOfFile && avcodec_send_packet(context, nullptr) >= 0) receive();
    return result;
}

}  // namespace

bool FirstPictureGroup::wanted(const AVStream* stream) {
    return stream->codecpar->codec_id == AV_CODEC_ID_H264 && stream->start_time != AV_NOPTS_VALUE &&
           stream->start_time > 0;
}

void FirstPictureGroup::offer(const AVPacket& packet) {
    if (done_ || packet.stream_index != stream_->index) return;
    const bool key = keyframe(packet);
    if (!seenKeyframe_ && !key) return;
    // A keyframe after a whole picture ends the group, as fields or as frames.
    if (key && seenKeyframe_ && packets_.size() >= kPacketsOfAPicture) {
        done_ = true;
        return;
    }
    if (key && !seenKeyframe_) {
        seenKeyframe_ = true;
        // A group whose first keyframe is not the stream's start is not read.
        if (packet.pts != stream_->start_time) {
            done_ = true;
            return;
        }
    }
    packets_.emplace_back(av_packet_clone(&packet));
    if (packets_.back() == nullptr) packets_.pop_back();
    // A later keyframe at another time ends a field-coded group too (decodedPackets).
    if ((key && packet.pts != stream_->start_time) || packets_.size() >= kGroupPackets) done_ = true;
}

void FirstPictureGroup::endOfFile() {
    if (!done_) endOfFile_ = true;
    done_ = true;
}

std::vector<const AVPacket*> FirstPictureGroup::decodedPackets(bool fields, bool& endOfFile) const {
    std::vector<const AVPacket*> group;
    endOfFile = false;
    bool seen = false;
    for (const OwnedPacket& owned : packets_) {
        const AVPacket& packet = *owned;
        const bool key = keyframe(packet);
        // Frames end the group at the next keyframe; fields once it holds a whole picture.
        if (key && seen && !(fields && group.size() < kPacketsOfAPicture)) return group;
        if (key) {
            seen = true;
            if (packet.pts != stream_->start_time) return {};
        }
        group.push_back(&packet);
    }
    endOfFile = endOfFile_;
    return group;
}

std::int64_t FirstPictureGroup::firstWholePictureTime(bool fields) const {
    bool endOfFile = false;
    const std::vector<const AVPacket*> group = decodedPackets(fields, endOfFile);
    std::int64_t smallestPts = AV_NOPTS_VALUE;
    for (const AVPacket* packet : group)
        if (packet->pts != AV_NOPTS_VALUE && (smallestPts == AV_NOPTS_VALUE || packet->pts < smallestPts))
            smallestPts = packet->pts;
    const std::int64_t start = stream_->start_time;
    // Only a group that presents a picture before the start, or fields, can start elsewhere.
    if (smallestPts == AV_NOPTS_VALUE || (smallestPts >= start && !fields)) return 0;
    return firstDecodedTime(stream_, group, endOfFile, [&](std::int64_t pts) {
        return pts < start || (fields && pts > start);
    });
}

std::int64_t mpegH264FirstTimestamp(nr_file* file, const AVStream* stream) {
    if (!FirstPictureGroup::wanted(stream)) return 0;
    const StreamHead* head = streamHeadOf(file, stream);
    return head != nullptr ? head->firstWholePictureTime : 0;
}
