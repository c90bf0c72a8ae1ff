/*
 * Drives the video decoder: packets come from the queue or the demuxer, go into libavcodec, and
 * come back as pictures with a timestamp. One level up, a decode step prepares a slot, decodes
 * into it, may retry once, and then assigns the picture its time range or extends the last range
 * at the end of the stream. All of this works on the file's shared decoder state, so the target
 * timestamp must be set before decoding. A failed hardware format negotiation overrides other
 * results, because the decoder must be reopened first.
 */
#include "engine/decode/DecodeLoop.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>

#include "engine/decode/CleanDecodeStart.h"
#include "engine/decode/DecodeLog.h"
#include "engine/decode/DecodeProgressRecording.h"
#include "engine/decode/DecoderDamage.h"
#include "engine/decode/DecoderSlots.h"
#include "engine/decode/GlobalFrameCache.h"
#include "engine/decode/HardwareFrameTransfer.h"
#include "engine/decode/MjpegFieldPacket.h"
#include "engine/decode/VideoPacketSend.h"
#include "engine/decode/UnfinishedFileEnd.h"
#include "engine/decode/ProResFrameColour.h"
#include "engine/demux/DemuxPrimitives.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/state/RecordingBoundary.h"
#include "engine/state/VideoDecoderLifetimes.h"
#include "engine/timing/DecodedFrameRanges.h"
#include "engine/timing/DecodedFrameTime.h"
#include "foundation/EnvSwitches.h"
#include "foundation/Logger.h"

namespace {

constexpr int maxFramesWithoutTimestamp = 100000;

// Applies only while the codec runs frame threads. Mode 1 always says yes; mode 2 does so near the
// target, once the last packet sent has reached the target's timestamp.
bool receiveIsSynchronous(const VideoDecoderState& state) {
    if (!(state.handles.codecContext->active_thread_type & FF_THREAD_FRAME)) return false;
    const int mode = ffmpegReceiveMode();
    if (mode == 1) return true;
    if (mode != 2) return false;
    const std::int64_t lastSent = state.position.sinceMove.lastSentPacketPts;
    return state.target.nearTarget && state.target.timestamp != AV_NOPTS_VALUE && lastSent != AV_NOPTS_VALUE &&
           lastSent >= state.target.timestamp;
}

bool negotiationPending(const VideoDecoderState& state) { return state.hardwareHistory.failedFormats.pending != 0; }

// The decoder needs input: reads one packet into the reused packet and sends it. A result with a
// code means the decode ends with it; an empty optional means receive again.
std::optional<NrResult> feedDecoder(nr_file* file, AVPacket** packet, AVFrame* frame, bool* invalidData,
                                    int& refusedInRow) {
    VideoDecoderState& state = file->nr_video_stream;
    allocOrUnrefPacket(packet);
    if (*packet == nullptr) return NrResult(nrOutOfMemory);
    NrResult read = takeNextVideoPacket(file, packet);
    if (read.code == nrEof) {
        // A null packet starts the drain: the decoder gives out the pictures it still holds and
        // then reports the end. If it answers with the end here, it was already draining, so the
        // stream is finished.
        const int sent = avcodec_send_packet(state.handles.codecContext, nullptr);
        if (sent == AVERROR_EOF) {
            av_frame_unref(frame);
            return NrResult(nrEof);
        }
        if (sent != 0) return nrUnknownError(file, "Error sending draining packet with code {}", sent);
        return std::nullopt;
    }
    if (!read.ok()) return read;
    AVPacket* p = *packet;
    // An empty packet must not reach avcodec_send_packet, where a packet without data means the
    // start of a drain. It is skipped, and the loop receives again.
    if (p->size == 0) {
        ZEL_LOG_DEBUG("nr_file#{} skipping an empty video packet at pts {}", file->id, p->pts);
        return std::nullopt;
    }
    if (state.hardware.decodeActive && state.handles.stream->codecpar->codec_id == AV_CODEC_ID_MJPEG &&
        isMjpegFieldPacket(p->data, p->size, state.handles.stream->codecpar->height))
        return nrUnknownError(file, "Hardware MJPEG decode returns one field of an interlaced (two-field) JPEG stream; "
                                    "decoding it on the CPU");
    if (holdAtRecordingStart(state.recordingBoundary, file->vid_format_ctx.timeline, p)) {
        // The previous recording's pictures come out first; the held packet follows at the drain's end.
        const int sent = avcodec_send_packet(state.handles.codecContext, nullptr);
        // A decoder that is already draining is fine here, since draining is all this step asks
        // for.
        if (sent != 0 && sent != AVERROR_EOF)
            return nrUnknownError(file, "Error sending draining packet with code {}", sent);
        return std::nullopt;
    }
    return sendVideoPacket(file, p, invalidData, &refusedInRow);
}

// After the decoder gave out the last picture of one recording: starts it afresh on the next
// recording's first packet. False when no packet was held.
bool startNextRecording(nr_file* file, bool* invalidData, std::optional<NrResult>& result) {
    VideoDecoderState& state = file->nr_video_stream;
    AVPacket* held = takeHeldRecordingStart(state.recordingBoundary);
    if (held == nullptr) return false;
    // A drained decoder accepts no more packets until it is flushed, so the flush has to come
    // before the held packet is sent.
    avcodec_flush_buffers(state.handles.codecContext);
    result = sendVideoPacket(file, held, invalidData);
    av_packet_free(&held);
    return true;
}

// Fills in ProRes colour while the frame is still as the decoder gave it, then moves a hardware
// picture to system memory if needed. The description comes last because it has to know whether
// that transfer took place.
NrResult finishDecodedFrame(nr_file* file, AVFrame* frame) {
    VideoDecoderState& state = file->nr_video_stream;
    if (state.handles.stream->codecpar->codec_id == AV_CODEC_ID_PRORES) fillProResColour(state.handles.stream, frame);
    bool transferred = false;
    NrResult transfer = transferHardwareFrameIfNeeded(file, frame, &transferred);
    if (!transfer.ok()) return transfer;
    describeDecodedFrame(state, frame, transferred);
    return NrResult();
}

}  // namespace

// The environment is read once per process, on the first call. An unset or unrecognised value
// gives 0, which turns synchronous receiving off.
int ffmpegReceiveMode() {
    static const int mode = [] {
        std::string value = getEnvString("ZELKOR_FFMPEG_RECEIVE_MODE");
        std::transform(value.begin(), value.end(), value.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (value == "always" || value == "synchronous") return 1;
        if (value == "target" || value == "near_target" || value == "utility_near_target") return 2;
        return 0;
    }();
    return mode;
}

// Reads from the demuxer and keeps the records in step: a packet updates the read counters, and
// the end of the file marks the stream's end. Other errors pass through unrecorded.
NrResult readNextVideoPacket(nr_file* file, AVPacket** packet) {
    VideoDecoderState& state = file->nr_video_stream;
    NrResult result = readNextPacket(file->vid_format_ctx, packet, state.handles.streamIndex);
    if (result.ok()) {
        noteVideoPacketRead(file, *packet);
    } else if (result.code == nrEof) {
        recordVideoStreamEnd(file);
    }
    return result;
}

void noteVideoPacketRead(nr_file* file, const AVPacket* packet) {
    VideoDecoderState& state = file->nr_video_stream;
    state.run.videoPacketsRead += 1;
    state.run.videoBytesRead += std::max(0, packet->size);
    recordVideoPacketRead(file, packet);
}

// Packets queued earlier go first, so decode order is kept. The queued packet's data moves into
// the caller's packet and its empty shell is freed; the read counters are not touched on this
// path.
NrResult takeNextVideoPacket(nr_file* file, AVPacket** packet) {
    if (AVPacket* ahead = popFirstPacket(file->nr_video_stream.handles.packetQueue)) {
        av_packet_move_ref(*packet, ahead);
        av_packet_free(&ahead);
        return NrResult();
    }
    return readNextVideoPacket(file, packet);
}

// Returns success only with a picture that has a timestamp. Each turn of the loop asks the decoder
// for a picture first and feeds it a packet only when it wants input, so delayed pictures come out
// before more is read.
NrResult decodeNextFrame(nr_file* file, AVFrame* frame, bool* invalidData) {
    if (invalidData != nullptr) *invalidData = false;
    const auto start = std::chrono::steady_clock::now();
    VideoDecoderState& state = file->nr_video_stream;
    state.request.decodeCallCount += 1;
    if (frame == nullptr) return nrUnknownError("Failed condition cache != nullptr");
    NrResult available = checkVideoDecoderAvailable(file);
    if (!available.ok()) return available;
    // The error carries no text; decodeFrameIntoSlot looks at the pending flag to tell this case
    // from an ordinary failure.
    if (negotiationPending(state)) return NrResult(nrError, "", "");
    // One packet serves every read of this call.
    struct PacketGuard {
        AVPacket* packet = nullptr;
        ~PacketGuard() { av_packet_free(&packet); }
    } reused;
    int framesWithoutTimestamp = 0;
    int refusedInRow = 0;
    for (;;) {
        const bool synchronous = receiveIsSynchronous(state);
        state.request.receiveCallCount += 1;
        if (synchronous) state.request.synchronousReceiveCallCount += 1;
        // This FFmpeg has no synchronous receive call; both kinds use the plain one.
        const int rc = avcodec_receive_frame(state.handles.codecContext, frame);
        // Tested before the return code, because a picture or an error from a decoder whose
        // negotiation failed must not be used.
        if (negotiationPending(state)) {
            av_frame_unref(frame);
            return NrResult(nrError, "", "");
        }
        if (rc == AVERROR(EAGAIN)) {
            std::optional<NrResult> fed = feedDecoder(file, &reused.packet, frame, invalidData, refusedInRow);
            if (negotiationPending(state)) {
                av_frame_unref(frame);
                return NrResult(nrError, "", "");
            }
            if (fed) return *fed;
            continue;
        }
        // The end of a drain is either a boundary between two recordings, where a held packet
        // restarts the decoder, or the real end of the stream.
        if (rc == AVERROR_EOF) {
            std::optional<NrResult> sent;
            if (startNextRecording(file, invalidData, sent)) {
                if (sent) return *sent;
                continue;
            }
            logReadPastEnd();
            av_frame_unref(frame);
            return NrResult(nrEof);
        }
        if (rc < 0) {
            // The picture of one damaged packet (on one thread, the last one sent): skipped, the
            // next picture is received.
            if (skipRefusedVideoPacket(file, rc, refusedInRow, state.position.sinceMove.lastSentPacketPts)) continue;
            // Tells the caller whether the data was damaged; decodeFrameIntoSlot does not retry in
            // that case.
            if (invalidData != nullptr) *invalidData = rc == AVERROR_INVALIDDATA;
            return nrUnknownError(file, "Error in avcodec_receive_frame() {}", rc);
        }
        // Any picture that comes out ends the run of refused packets, so the count covers
        // consecutive ones only.
        refusedInRow = 0;
        // Damage is noted before the gate, so a picture the gate drops still counts as a sign of
        // it.
        if (decodedPictureDamaged(frame)) noteDecoderMetDamage(file);
        // The gate comes before the hardware transfer, so dropped pictures do not pay for a copy
        // to system memory.
        if (!passesCleanStartGate(state.position, frame)) {
            av_frame_unref(frame);
            continue;
        }
        NrResult finished = finishDecodedFrame(file, frame);
        if (!finished.ok()) {
            return finished;
        }
        // The frame's time must be stamped before it is read back on the next line.
        stampDecodedFrameTime(file, frame);
        const FrameTimestamp ts = frameTimestampWithSource(frame);
        // A picture that cannot be placed in time is skipped, and the next receive call releases
        // it. More than 100000 of them in one call end it with an error, so a stream without
        // timestamps cannot keep the loop going until its end.
        if (ts.timestamp == AV_NOPTS_VALUE) {
            if (++framesWithoutTimestamp > maxFramesWithoutTimestamp) {
                return NrResult(nrError, "", "");
            }
            continue;
        }
        recordFrameReturned(file, ts.timestamp, frame->pkt_duration);
        logFirstDecodedFrameOnce(file, frame, ts.timestamp);
        // Time is added only for a call that returns a picture; it includes the packets read and
        // the pictures skipped on the way.
        state.request.timings.decodeTotalMs += elapsedMsSince(start);
        state.request.decodedFrameCount += 1;
        return NrResult();
    }
}

namespace {

bool hardwareInvolved(const VideoDecoderState& state) {
    return state.hardware.decodeActive || state.hardware.deviceRef != nullptr ||
           (state.handles.codecContext != nullptr && state.handles.codecContext->hw_device_ctx != nullptr);
}

// What a finished decode step came to, from its result.
DecodeOutcome outcomeOf(const NrResult& r) {
    if (r.ok()) return DecodeOutcome::frame;
    if (r.code == nrEof) return DecodeOutcome::end;
    if (r.code == nrOutOfMemory) return DecodeOutcome::outOfMemory;
    return DecodeOutcome::failed;
}

FrameDecodeStep stepWith(NrResult r) {
    // The outcome must be worked out before the result is moved into the step.
    const DecodeOutcome outcome = outcomeOf(r);
    return FrameDecodeStep{outcome, std::move(r)};
}

// A decode that left a failed hardware format negotiation behind ends with that outcome, whatever
// the decode itself returned: the decoder must be reopened before anything it gave counts.
bool negotiationFailed(const nr_file* file) { return negotiationPending(file->nr_video_stream); }

// Prepares the active slot for the next frame; code 4 when its frame cannot be allocated.
NrResult prepareActiveSlot(nr_file* file) {
    DecodedFrameSlot& active = rotateDecoderSlots(file);
    // The slot's frame is allocated when missing and reused afterwards.
    if (active.frame == nullptr) {
        active.frame = av_frame_alloc();
        if (active.frame == nullptr) return NrResult(nrOutOfMemory);
    }
    releaseD3D11Sidecar(inactiveDecoderSlot(file));
    return NrResult();
}

// The hardware picture a transferred frame came from stays with the active slot.
NrResult keepHardwareSidecar(nr_file* file) {
    VideoDecoderState& state = file->nr_video_stream;
    DecodedFrameSlot& cur = state.handles.slots[state.handles.activeSlot];
    // The old surface is released first, so a picture decoded in software does not keep the
    // hardware picture of an earlier one.
    if (cur.sidecar != nullptr) av_frame_unref(cur.sidecar);
    if (state.hardware.frameHolder == nullptr || state.hardware.frameHolder->buf[0] == nullptr) return NrResult();
    if (cur.sidecar == nullptr) {
        cur.sidecar = av_frame_alloc();
        if (cur.sidecar == nullptr) return NrResult(nrOutOfMemory);
    }
    // The slot takes its own reference before the holder drops its one, so the surface stays alive
    // throughout.
    const int rc = av_frame_ref(cur.sidecar, state.hardware.frameHolder);
    if (rc < 0) return nrUnknownError(file, "Error caching hardware sidecar {}", rc);
    av_frame_unref(state.hardware.frameHolder);
    return NrResult();
}

// The end of a frame read: at the end of the stream the last frame's range is extended; a decoded
// frame keeps its hardware picture and gets its ranges.
NrResult finishFrameRead(nr_file* file, const NrResult& r, std::int64_t target, std::int64_t* frameTimestamp,
                         const std::int64_t fastStep[2], std::int32_t stateBefore) {
    if (r.code == nrEof) {
        extendLastFrameRangeAtEnd(file);
        return r;
    }
    if (!r.ok()) return r;
    NrResult kept = keepHardwareSidecar(file);
    if (!kept.ok()) return kept;
    return assignDecodedFrameRanges(file, target, frameTimestamp, fastStep, stateBefore);
}

}  // namespace

FrameDecodeStep decodeFrameIntoSlot(nr_file* file, std::int64_t targetTimestamp, std::int64_t* frameTimestamp,
                                    const std::int64_t fastStep[2], bool* invalidData, DecodeErrorRetry retry) {
    static const std::int64_t noFastStep[2] = {0, 0};
    // Lets the code below index the pair without testing for null.
    if (fastStep == nullptr) fastStep = noFastStep;
    VideoDecoderState& state = file->nr_video_stream;
    // Set before decoding because receiveIsSynchronous compares the sent packets with it.
    state.target.timestamp = targetTimestamp;
    NrResult prepared = prepareActiveSlot(file);
    if (!prepared.ok()) return stepWith(std::move(prepared));
    // Captured now, since decoding may change it and the range assignment needs the value from
    // before this picture.
    const std::int32_t stateBefore = state.position.sinceMove.state;
    NrResult r = decodeNextFrame(file, state.handles.slots[state.handles.activeSlot].frame, invalidData);
    if (negotiationFailed(file)) return FrameDecodeStep{DecodeOutcome::hardwareNegotiationFailed, std::move(r)};
    if (state.run.refusedOnFrameThreads) return FrameDecodeStep{DecodeOutcome::refusedOnFrameThreads, std::move(r)};
    // Only a general error is tried again. The end of the stream and lack of memory are final
    // here, and so is damaged data when the caller passed invalidData to receive that report.
    if (retry == DecodeErrorRetry::once && r.code == nrError && (invalidData == nullptr || !*invalidData)) {
        // Taken before the retry, so that it describes the attempt that failed.
        const bool hardware = hardwareInvolved(state);
        r = decodeNextFrame(file, state.handles.slots[state.handles.activeSlot].frame, invalidData);
        if (negotiationFailed(file)) return FrameDecodeStep{DecodeOutcome::hardwareNegotiationFailed, std::move(r)};
        // Reporting the end here would hide the failure and make finishFrameRead extend the last
        // frame's range, as if the stream had really finished.
        if (r.code == nrEof && hardware) {
            ZEL_LOG_WARN("Hardware video decode of '{}' failed and the retry reached the end of the file; reporting "
                         "the decode failure",
                         file->path);
            r = NrResult(nrError, "", "");
        }
    }
    // Out of frame memory: the driver decides whether to reposition and decode again.
    if (r.code == nrOutOfMemory) return stepWith(std::move(r));
    return stepWith(finishFrameRead(file, r, targetTimestamp, frameTimestamp, fastStep, stateBefore));
}

// Saves the pictures still in the slots to the cache, then drops everything tied to the old read
// position. The order matters: once the slots are cleared there is nothing left to save.
void flushVideoDecoder(nr_file* file) {
    VideoDecoderState& state = file->nr_video_stream;
    for (DecodedFrameSlot& slot : state.handles.slots) {
        if (slot.accurate.start == AV_NOPTS_VALUE || !slotHoldsFrame(slot)) continue;
        // A picture whose end is unknown is closed at its own timestamp, or at its start if that
        // is later. A missing timestamp is the smallest 64-bit value, so the start wins then too.
        if (slot.accurate.end == AV_NOPTS_VALUE)
            slot.accurate.end = std::max(slot.accurate.start, frameTimestampWithSource(slot.frame).timestamp);
        // A picture that reaches the end of an unfinished file stays out of the cache.
        if (!reachesUnfinishedEnd(file, slot)) storeFrameInCache(file->id, slot);
    }
    resetSinceMove(state);
    clearPacketList(state.handles.packetQueue);
    clearDecoderSlots(file);
    // When the decoder has been renewed, the flush below is skipped.
    if (renewDamagedDecoder(file)) return;
    if (state.handles.codecContext != nullptr) avcodec_flush_buffers(state.handles.codecContext);
}

// Clears the slots before the flush, so their pictures are dropped instead of being stored in the
// cache.
void discardDecodedPictures(nr_file* file) {
    clearDecoderSlots(file);
    flushVideoDecoder(file);
}

// Needs both the open state and a codec context. The two failed-recovery states get messages of
// their own, so the log shows which recovery went wrong; anything else gets the general text.
NrResult checkVideoDecoderAvailable(nr_file* file) {
    const VideoDecoderState& state = file->nr_video_stream;
    if (state.handles.decoderState == videoDecoderOpen && state.handles.codecContext != nullptr) return NrResult();
    if (state.handles.decoderState == videoDecoderSoftwareFallbackFailed)
        return nrUnknownError(file, "Video decoder is unavailable because runtime software fallback failed");
    if (state.handles.decoderState == videoDecoderNegotiationRecoveryFailed)
        return nrUnknownError(file, "Video decoder is unavailable because hardware negotiation recovery failed");
    return nrUnknownError(file, "Video decoder is unavailable");
}
