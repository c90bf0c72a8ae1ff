#include "engine/reference/ReferenceDecodeSession.h"

#include <algorithm>

#include "engine/demux/DemuxPrimitives.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/file/PlainDecoder.h"
#include "engine/state/ContainerTraits.h"
#include "engine/state/NrFile.h"
#include "engine/state/TimestampRange.h"
#include "foundation/EnvSwitches.h"

namespace {

NrResult outOfMemory() { return NrResult(nrOutOfMemory, "", ""); }

NrResult endOfStream() { return NrResult(nrEof, "", ""); }

std::int32_t pickVideoStream(AVFormatContext* demuxer, std::int32_t index) {
    if (index >= 0 && static_cast<unsigned>(index) < demuxer->nb_streams &&
        demuxer->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        return index;
    return av_find_best_stream(demuxer, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
}

// Sends the null packet that starts draining; AVERROR_EOF means the decoder is drained already.
NrResult sendDrainPacket(const nr_file& file, ReferenceDecodeSession& s) {
    s.draining = 1;
    const int sent = avcodec_send_packet(s.decoder, nullptr);
    if (sent == AVERROR_EOF) return endOfStream();
    if (sent < 0) return nrUnknownError(&file, "Reference decode send drain packet failed with code {}", sent);
    return NrResult();
}

// The decoder refused a damaged packet. Decoding from the start, the damage is that packet's: it
// is skipped, as FFmpeg's own command line does. After a seek, what follows may differ from the
// decode from the start, so the decode fails there.
NrResult refusedPacket(const nr_file& file, ReferenceDecodeSession& s, int code) {
    s.decoderMetDamage = 1;
    if (!s.decodingFromSeek) return NrResult();
    s.damagedAfterSeek = 1;
    return nrUnknownError(&file, "Reference decode met a damaged packet after a seek ({})", code);
}

// Feeds one packet of the stream (or starts draining at the end of input).
NrResult feedDecoder(const nr_file& file, ReferenceDecodeSession& s) {
    for (;;) {
        const int read = av_read_frame(s.demuxer, s.packet);
        if (read == AVERROR_EOF) {
            noteEndMet(s.writtenEnd, file, s.demuxer);
            return sendDrainPacket(file, s);
        }
        // Only the end of input ends the stream; a read error is an error.
        if (read < 0) return nrUnknownError(&file, "Reference decode failed to read packet with code {}", read);
        if (s.packet->stream_index != s.streamIndex) {
            av_packet_unref(s.packet);
            continue;
        }
        if (file.timeline.joined()) shiftPacketOntoTimeline(file.timeline, s.packet, s.packet->pos);
        notePacketRead(s.writtenEnd, file, *s.packet, mayLieAtWrittenEnd(s.writtenEnd, file, s.demuxer));
        if (!s.cleanPoint.admitPacket(*s.packet)) {
            av_packet_unref(s.packet);
            continue;
        }
        if (packetMayBeDamaged(s.writtenEnd, file, s.demuxer, *s.packet)) s.decoderMetDamage = 1;
        const int sent = avcodec_send_packet(s.decoder, s.packet);
        if (sent >= 0) {
            s.fedKeys.note(*s.packet);
            if (s.packet->pts != AV_NOPTS_VALUE && (s.fedPtsMax == AV_NOPTS_VALUE || s.packet->pts > s.fedPtsMax))
                s.fedPtsMax = s.packet->pts;
        }
        av_packet_unref(s.packet);
        if (sent == AVERROR_INVALIDDATA) return refusedPacket(file, s, sent);
        if (sent == AVERROR(EAGAIN))
            return nrUnknownError(&file, "{}",
                                  "Reference decode API violation: send_packet returned EAGAIN after receive_frame "
                                  "returned EAGAIN");
        if (sent < 0) return nrUnknownError(&file, "Reference decode send_packet failed with code {}", sent);
        return NrResult();
    }
}

// Receives the next decoded frame from the decoder.
NrResult receiveFrame(const nr_file& file, ReferenceDecodeSession& s, AVFrame* into) {
    for (;;) {
        const int received = avcodec_receive_frame(s.decoder, into);
        if (received >= 0) return NrResult();
        if (received == AVERROR(EAGAIN)) {
            NrResult fed = s.draining ? sendDrainPacket(file, s) : feedDecoder(file, s);
            if (!fed.ok()) return fed;
            continue;
        }
        if (received == AVERROR_EOF) {
            s.draining = 1;
            return endOfStream();
        }
        if (received == AVERROR_INVALIDDATA) {
            NrResult refused = refusedPacket(file, s, received);
            if (!refused.ok()) return refused;
            continue;
        }
        return nrUnknownError(&file, "Reference decode receive_frame failed with code {}", received);
    }
}

// The decoder reports the picture damaged: slices lost or concealed, or the picture corrupt.
bool pictureDamaged(const AVFrame* frame) {
    return frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0;
}

// Takes the next frame from the decoder. A damaged picture is concealed from what the decoder
// holds, which differs with where decoding started: after a seek it need not be the picture the
// decode from the start gives, so the decode fails there. (Leading pictures before the clean point
// are dropped anyway.)
NrResult takeFrame(const nr_file& file, ReferenceDecodeSession& s, AVFrame* into) {
    NrResult received = receiveFrame(file, s, into);
    if (!received.ok()) return received;
    const std::int64_t t = frameTimestampWithSource(into).timestamp;
    if (t != AV_NOPTS_VALUE && (s.takenPtsMax == AV_NOPTS_VALUE || t > s.takenPtsMax)) s.takenPtsMax = t;
    if (pictureDamaged(into)) s.decoderMetDamage = 1;
    if (s.decodingFromSeek && s.cleanPoint.frameIsClean(t) && pictureDamaged(into)) {
        av_frame_unref(into);
        s.damagedAfterSeek = 1;
        return nrUnknownError(&file, "Reference decode met a damaged picture at pts {} after a seek", t);
    }
    return NrResult();
}

// Decoding restarts (open or seek): nothing is fed or taken yet.
void restartDecodeProgress(ReferenceDecodeSession& s) {
    s.fedPtsMax = AV_NOPTS_VALUE;
    s.takenPtsMax = AV_NOPTS_VALUE;
    s.takenAhead.clear();
}

void resetPosition(ReferenceDecodeSession& s) {
    s.draining = 0;
    s.nextFrame = 0;
    s.syncing = 0;
    s.anchorFrame = 0;
    s.anchorPts = AV_NOPTS_VALUE;
    s.syncBudget = 0;
    s.syncMissedCleanPoint = 0;
    s.decodingFromSeek = 0;
    s.damagedAfterSeek = 0;
    s.decoderMetDamage = 0;
    restartDecodeProgress(s);
    s.cleanPoint.startOfStream();
    s.fedKeys.restart();
    s.anchors.clear();
    forgetEndMet(s.writtenEnd);
}

// Where a backward seek to the anchor aims. An MPEG demuxer has no index: its seek lands on the
// packet whose decode time reaches the target, wherever that lies in a group of pictures. Aimed at
// the anchor's presentation time, it lands past the key packet the anchor's clean decode starts at
// (a key frame's own packet has an earlier decode time; a later frame's group began further back),
// so the clean point comes after the anchor and the read decodes from the start. It aims at that
// key packet's decode time instead. Other demuxers find the key frame at or before a presentation
// time themselves.
std::int64_t seekTimeOf(const nr_file& file, const ReferenceAnchor& anchor) {
    if (anchor.keyDecodeTime && file.container.mpegClock) return *anchor.keyDecodeTime;
    return anchor.pts;
}

// Before decoding from a seek: a decoder that met damage is replaced by a fresh one of the same
// codec (a flush may leave state from the damage); any other is flushed.
void renewOrFlushDecoder(ReferenceDecodeSession& s) {
    if (s.decoderMetDamage) {
        PlainDecoderOpening fresh = openPlainDecoder(s.stream, s.decoder->codec, DecoderThreads{1, 0});
        if (fresh.decoder != nullptr) {
            avcodec_free_context(&s.decoder);
            s.decoder = fresh.decoder.release();
            s.decoderMetDamage = 0;
            return;
        }
    }
    avcodec_flush_buffers(s.decoder);
}

NrResult missedCleanPoint(const nr_file& file, ReferenceDecodeSession& s) {
    s.syncMissedCleanPoint = 1;
    return nrUnknownError(&file, "Reference decode reached no clean decode point before the anchor at pts {}",
                          s.anchorPts);
}

}  // namespace

bool referenceCountModeSelectLike() {
    static const bool selectLike = getEnvString("ZELKOR_REF_FRAME_COUNT_MODE") == "select_like";
    return selectLike;
}

ReferenceDecodeSession::~ReferenceDecodeSession() {
    close(*this);
    releaseFrameConversionState(conversion);
}

void ReferenceDecodeSession::close(ReferenceDecodeSession& s) {
    av_packet_free(&s.packet);
    av_frame_free(&s.frame);
    avcodec_free_context(&s.decoder);
    s.demuxer.reset();
    s.stream = nullptr;
    s.streamIndex = -1;
    s.requestedStream = -2;
    s.writtenEnd = WrittenEndRecord{};
    resetPosition(s);
}

NrResult ReferenceDecodeSession::open(const nr_file& file, ReferenceDecodeSession& s, std::int32_t index) {
    close(s);
    const std::int64_t sizeAtOpen = file.heldFile.sizeNow();
    int code = file.heldFile.openInput(s.demuxer, file.path);
    if (code < 0) return nrUnknownError(&file, "Reference decode failed to open input with code {}", code);
    const auto fail = [&](NrResult result) {
        close(s);
        return result;
    };
    code = avformat_find_stream_info(s.demuxer, nullptr);
    if (code < 0) return fail(nrUnknownError(&file, "Reference decode failed to load stream info with code {}", code));
    const std::int32_t chosen = pickVideoStream(s.demuxer, index);
    if (chosen < 0) return fail(nrUnknownError(&file, "{}", "Reference decode could not find a video stream"));
    s.stream = s.demuxer->streams[chosen];
    s.streamIndex = chosen;
    const AVCodec* codec = avcodec_find_decoder(s.stream->codecpar->codec_id);
    if (codec == nullptr)
        return fail(nrUnknownError(&file, "Reference decode unsupported codec {}",
                                   static_cast<int>(s.stream->codecpar->codec_id)));
    // Single-threaded, so frames come out in order and exactly as a plain sequential decode gives them.
    PlainDecoderOpening opened = openPlainDecoder(s.stream, codec, DecoderThreads{1, 0});
    if (opened.decoder == nullptr) {
        if (opened.failedStep == PlainDecoderStep::allocation) return fail(outOfMemory());
        if (opened.failedStep == PlainDecoderStep::parameters)
            return fail(nrUnknownError(&file, "Reference decode failed to copy codec context with code {}", opened.code));
        return fail(nrUnknownError(&file, "Reference decode failed to open codec with code {}", opened.code));
    }
    s.decoder = opened.decoder.release();
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (s.packet == nullptr || s.frame == nullptr) return fail(outOfMemory());
    s.requestedStream = index;
    s.writtenEnd.openedAtFileSize = sizeAtOpen;
    resetPosition(s);
    return NrResult();
}

NrResult ReferenceDecodeSession::seekToAnchor(const nr_file& file, ReferenceDecodeSession& s,
                                              const ReferenceAnchor& anchor) {
    if (!s.isOpen()) return nrUnknownError(&file, "{}", "Reference decode seek on uninitialized session");
    int code = file.timeline.joined()
                   ? seekOnTimeline(file.timeline, s.demuxer, anchor.pts, s.streamIndex, true)
                   : av_seek_frame(s.demuxer, s.streamIndex, seekTimeOf(file, anchor), AVSEEK_FLAG_BACKWARD);
    if (code < 0)
        code = avformat_seek_file(s.demuxer, s.streamIndex, INT64_MIN, anchor.pts, INT64_MAX, AVSEEK_FLAG_BACKWARD);
    if (code < 0) return nrUnknownError(&file, "Reference decode seek failed with code {}", code);
    renewOrFlushDecoder(s);
    s.draining = 0;
    av_packet_unref(s.packet);
    av_frame_unref(s.frame);
    s.nextFrame = std::max(0, anchor.frame - referenceAnchorSpacing);
    s.syncing = 1;
    s.anchorFrame = anchor.frame;
    s.anchorPts = anchor.pts;
    s.syncBudget = referenceSyncBudget;
    s.syncMissedCleanPoint = 0;
    s.decodingFromSeek = 1;
    s.damagedAfterSeek = 0;
    restartDecodeProgress(s);
    s.cleanPoint.reposition();
    s.fedKeys.restart();
    s.anchors.restart();
    return NrResult();
}

NrResult ReferenceDecodeSession::decodeOneFrame(const nr_file& file, ReferenceDecodeSession& s, AVFrame* out,
                                                std::int32_t* number, std::uint32_t* decodedCount) {
    if (out == nullptr) return nrUnknownError(&file, "{}", "Reference decode output frame was null");
    if (!s.isOpen()) return nrUnknownError(&file, "{}", "Reference decode seek on uninitialized session");
    std::int64_t t = AV_NOPTS_VALUE;
    for (;;) {
        if (!s.takenAhead.empty()) {
            av_frame_move_ref(s.frame, s.takenAhead.front().get());
            s.takenAhead.pop_front();
        } else {
            NrResult taken = takeFrame(file, s, s.frame);
            if (!taken.ok()) return taken;
            if (decodedCount != nullptr) *decodedCount += 1;
        }
        t = frameTimestampWithSource(s.frame).timestamp;
        if (t == AV_NOPTS_VALUE && referenceCountModeSelectLike()) {
            av_frame_unref(s.frame);
            continue;
        }
        if (!s.syncing) break;
        if (t != AV_NOPTS_VALUE && t == s.anchorPts) {
            // A leading picture of the clean point: built on pictures before the seek.
            if (!s.cleanPoint.frameIsClean(t)) {
                av_frame_unref(s.frame);
                return missedCleanPoint(file, s);
            }
            s.nextFrame = s.anchorFrame;
            s.syncing = 0;
            break;
        }
        // Clean frames come out in presentation order: one past the anchor means the anchor went
        // by before the clean point.
        if (t != AV_NOPTS_VALUE && t > s.anchorPts && s.cleanPoint.timestamp() != AV_NOPTS_VALUE &&
            s.cleanPoint.frameIsClean(t)) {
            av_frame_unref(s.frame);
            return missedCleanPoint(file, s);
        }
        s.anchors.notePassing(t);
        av_frame_unref(s.frame);
        if (--s.syncBudget <= 0)
            return nrUnknownError(&file, "Reference decode failed to synchronize anchor at pts {}", s.anchorPts);
    }
    if (number != nullptr) *number = s.nextFrame;
    const std::int32_t counted = s.nextFrame++;
    const bool candidate = referenceFrameIsKey(s.frame) || counted % referenceAnchorSpacing == 0;
    s.anchors.observe(counted, t, candidate, candidate ? s.fedKeys.decodeTimeAtOrBefore(t) : std::nullopt);
    // The output may still hold an earlier frame: referencing into it unreleased would leak it.
    av_frame_unref(out);
    const int referenced = av_frame_ref(out, s.frame);
    av_frame_unref(s.frame);
    if (referenced < 0) return outOfMemory();
    return NrResult();
}

NrResult ReferenceDecodeSession::takePendingPictures(const nr_file& file, ReferenceDecodeSession& s,
                                                     std::uint32_t* decodedCount) {
    if (!s.decodingFromSeek) return NrResult();
    // Pictures come out in presentation order: once one presented at or after the latest packet
    // fed so far is out, so are the pictures of every timed packet fed so far.
    const std::int64_t fedPts = s.fedPtsMax;
    if (fedPts == AV_NOPTS_VALUE) return NrResult();
    for (int taken = 0; s.takenPtsMax == AV_NOPTS_VALUE || s.takenPtsMax < fedPts; ++taken) {
        if (taken == referenceMaxPendingPictures) {
            s.damagedAfterSeek = 1;
            return nrUnknownError(&file, "Reference decode held back more than {} pictures after a seek", taken);
        }
        std::unique_ptr<AVFrame, AVFrameDeleter> frame(av_frame_alloc());
        if (frame == nullptr) return outOfMemory();
        NrResult result = takeFrame(file, s, frame.get());
        if (result.code == nrEof) return NrResult();  // every picture is out
        if (!result.ok()) return result;
        if (decodedCount != nullptr) *decodedCount += 1;
        s.takenAhead.push_back(std::move(frame));
    }
    return NrResult();
}

NrResult ReferenceDecodeSession::replayToFrame(const nr_file& file, ReferenceDecodeSession& s, std::int32_t target,
                                               AVFrame* out, std::uint32_t* decodedCount) {
    std::int32_t index = s.requestedStream;
    if (index < 0) index = file.nr_video_stream.handles.streamIndex;
    if (index < 0) index = file.header.videoStream;
    NrResult opened = open(file, s, index);
    if (!opened.ok()) return opened;
    for (;;) {
        std::int32_t number = -1;
        NrResult decoded = decodeOneFrame(file, s, out, &number, decodedCount);
        if (!decoded.ok()) return decoded;
        if (number == target) return NrResult();
        if (number > target)
            return nrUnknownError(&file, "Reference decode overshot requested frame {} while replaying", target);
    }
}
