#include "engine/decode/DecodeLoop.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "engine/decode/CleanDecodeStart.h"
#include "engine/decode/DecoderSlots.h"
#include "engine/state/RecordingBoundary.h"
#include "engine/demux/DemuxPrimitives.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/decode/GlobalFrameCache.h"
#include "engine/decode/HardwareFrameTransfer.h"
#include "engine/decode/VideoPacketSend.h"
#include "engine/timing/PictureAfterGap.h"
#include "engine/timing/Timestamps.h"
#include "foundation/EnvSwitches.h"
#include "foundation/Logger.h"
#include "engine/state/BenchmarkRunTag.h"
#include "engine/timing/DecodedFrameTime.h"
#include "engine/state/NrFileRole.h"
#include "engine/state/SeekingTableSwitch.h"

namespace {

constexpr int maxFramesWithoutTimestamp = 100000;

std::string pixelFormatName(int format) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name != nullptr ? name : "unknown";
}

std::int64_t saturatedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return a < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

void logReadPastEnd() {
    static std::atomic<std::int64_t> events{0};
    if (!zlog::accepts(zlog::error)) return;
    const std::int64_t count = events.fetch_add(1) + 1;
    const std::int64_t earlier = count - 1;
    if (count <= 10) {
        ZEL_LOG_ERROR("Reading video frame past the end of the file");
    } else if ((earlier - 10) % 1000 == 0) {
        ZEL_LOG_ERROR("Reading video frame past the end of the file  [occurred {} times]", count);
    }
}

// ProRes frames that leave their colour description unspecified take the stream's.
void fillProResColour(const AVStream* stream, AVFrame* frame) {
    const AVCodecParameters* p = stream->codecpar;
    auto resolve = [](int value, const char* name) { return (value == 0 || value == 3 || name == nullptr) ? 2 : value; };
    if (frame->color_primaries == 0 || frame->color_primaries == 2)
        frame->color_primaries = static_cast<AVColorPrimaries>(
            resolve(p->color_primaries, av_color_primaries_name(p->color_primaries)));
    if (frame->color_trc == 0 || frame->color_trc == 2)
        frame->color_trc = static_cast<AVColorTransferCharacteristic>(
            resolve(p->color_trc, av_color_transfer_name(p->color_trc)));
    if (frame->colorspace == 0 || frame->colorspace == 2)
        frame->colorspace = static_cast<AVColorSpace>(resolve(p->color_space, av_color_space_name(p->color_space)));
}

void recordFrameInIndex(nr_file* file, std::int64_t ts, std::int64_t duration) {
    PacketTimestampIndex& index = file->nr_video_stream.packetIndex;
    const std::int64_t frameIndex = timestampToFrame(file, ts);
    index.outputGap = 0;
    if (index.lastOutputTimestamp != AV_NOPTS_VALUE && index.lastOutputTimestamp < ts) {
        auto between = index.sentPacketPts.upper_bound(index.lastOutputTimestamp);
        index.outputGap = between != index.sentPacketPts.end() && *between < ts;
    }
    index.sentPacketPts.erase(index.sentPacketPts.begin(), index.sentPacketPts.upper_bound(ts));
    if (index.state == packetIndexSeeked) {
        if (index.targetTimestamp != AV_NOPTS_VALUE && index.targetTimestamp < ts) index.overshootAfterSeek = 1;
        if (index.seekFromStart && index.firstFrameIndex == AV_NOPTS_VALUE) index.firstFrameIndex = frameIndex;
    }
    index.lastOutputTimestamp = ts;
    index.lastOutputDuration = std::max<std::int64_t>(0, duration);
    index.maxFrameIndex = index.maxFrameIndex == AV_NOPTS_VALUE ? frameIndex : std::max(index.maxFrameIndex, frameIndex);
    if (index.minFrameIndex == AV_NOPTS_VALUE || index.minFrameIndex > frameIndex) index.minFrameIndex = frameIndex;
    addSeekEvent(index, SeekEvent{seekEventFrameReturned, frameIndex, ts});
    index.state = packetIndexDecoding;
}

void logFirstFrame(nr_file* file, const AVFrame* frame, std::int64_t ts) {
    VideoDecoderState& state = file->nr_video_stream;
    const std::int64_t frameIndex = timestampToFrame(file, ts);
    const bool hw = state.hwDecodeUsed != 0;
    const std::string software =
        hw && state.hwSwFormat != "none" && state.hwSwFormat != "unknown" ? state.hwSwFormat : state.hwFrameFormat;
    ZEL_LOG_INFO("[DECODE] nr_file#{} role={} parent_nr_file_id={} stream={} first_frame={} hardware_surface={} "
                 "hardware_format={} software_format={} transferred_to_cpu={} effective_backend={}",
                 file->id, nrFileRoleName(file->role), file->parent_id, state.streamIndex, frameIndex,
                 state.backendSurface, hw ? state.hwFramesFormat : std::string("none"), software,
                 state.hwTransferToCpu ? 1 : 0, hw ? "hardware" : "software");
    const AVCodecContext* context = state.codecContext;
    const std::string framePixFmt = pixelFormatName(frame->format);
    const std::string codecPixFmt = pixelFormatName(context != nullptr ? context->pix_fmt : -1);
    const std::string swPixFmt = pixelFormatName(context != nullptr ? context->sw_pix_fmt : -1);
    if (perfVerboseEnabled()) {
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        ZEL_LOG_INFO("[PERF] nr_file#{} first decoded frame pts={} frame={} frame_pix_fmt={} codec_pix_fmt={} "
                     "sw_pix_fmt={} hw_surface={} transferred_from_hw_surface={} frame_hw_frames_ctx={} "
                     "codec_hw_device_ctx={} codec_hw_frames_ctx={} hw_verified={} hw_device={} hw_frames_format={} "
                     "hw_sw_format={} backend_surface={}",
                     file->id, ts, frameIndex, framePixFmt, codecPixFmt, swPixFmt,
                     descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL) ? 1 : 0,
                     state.hwTransferToCpu ? 1 : 0, frame->hw_frames_ctx != nullptr ? 1 : 0,
                     context != nullptr && context->hw_device_ctx != nullptr ? 1 : 0,
                     context != nullptr && context->hw_frames_ctx != nullptr ? 1 : 0, hw ? 1 : 0, state.hwDevice,
                     state.hwFramesFormat, state.hwSwFormat, state.backendSurface);
    }
    const std::string& tag = benchmarkRunTag();
    if (!tag.empty())
        ZEL_LOG_INFO("[AEBENCH] tag={} phase=first_frame frame_pix_fmt={} codec_pix_fmt={} sw_pix_fmt={} "
                     "transferred_from_hw_surface={}",
                     tag, framePixFmt, codecPixFmt, swPixFmt, state.hwTransferToCpu ? 1 : 0);
}

bool receiveIsSynchronous(const VideoDecoderState& state) {
    if (!(state.codecContext->active_thread_type & FF_THREAD_FRAME)) return false;
    const int mode = ffmpegReceiveMode();
    if (mode == 1) return true;
    if (mode != 2) return false;
    const PacketTimestampIndex& index = state.packetIndex;
    return state.nearTargetRequest && state.requestTargetTimestamp != AV_NOPTS_VALUE &&
           index.lastSentPacketPts != AV_NOPTS_VALUE && index.lastSentPacketPts >= state.requestTargetTimestamp;
}

bool negotiationPending(const VideoDecoderState& state) { return state.failedHardwareFormats.pending != 0; }

// The decoder needs input: reads one packet into the reused packet and sends it. A result with a
// code means the decode ends with it; an empty optional means receive again.
std::optional<NrResult> feedDecoder(nr_file* file, AVPacket** packet, AVFrame* frame, bool* invalidData) {
    VideoDecoderState& state = file->nr_video_stream;
    allocOrUnrefPacket(packet);
    if (*packet == nullptr) return NrResult(nrOutOfMemory);
    NrResult read = readNextVideoPacket(file, packet);
    if (read.code == nrEof) {
        const int sent = avcodec_send_packet(state.codecContext, nullptr);
        if (sent == AVERROR_EOF) {
            av_frame_unref(frame);
            return NrResult(nrEof);
        }
        if (sent != 0) return nrUnknownError(file, "Error sending draining packet with code {}", sent);
        return std::nullopt;
    }
    if (!read.ok()) return read;
    AVPacket* p = *packet;
    if (p->size == 0) {
        ZEL_LOG_DEBUG("nr_file#{} skipping an empty video packet at pts {}", file->id, p->pts);
        return std::nullopt;
    }
    if (state.hardwareDecodeActive && state.stream->codecpar->codec_id == AV_CODEC_ID_MJPEG &&
        isMjpegFieldPacket(p->data, p->size, state.stream->codecpar->height))
        return nrUnknownError(file, "Hardware MJPEG decode returns one field of an interlaced (two-field) JPEG stream; "
                                    "decoding it on the CPU");
    if (holdAtRecordingStart(state.recordingBoundary, file->vid_format_ctx.timeline, p)) {
        // The previous recording's pictures come out first; the held packet follows at the drain's end.
        const int sent = avcodec_send_packet(state.codecContext, nullptr);
        if (sent != 0 && sent != AVERROR_EOF)
            return nrUnknownError(file, "Error sending draining packet with code {}", sent);
        return std::nullopt;
    }
    return sendVideoPacket(file, p, invalidData);
}

// After the decoder gave out the last picture of one recording: starts it afresh on the next
// recording's first packet. False when no packet was held.
bool startNextRecording(nr_file* file, bool* invalidData, std::optional<NrResult>& result) {
    VideoDecoderState& state = file->nr_video_stream;
    AVPacket* held = takeHeldRecordingStart(state.recordingBoundary);
    if (held == nullptr) return false;
    avcodec_flush_buffers(state.codecContext);
    result = sendVideoPacket(file, held, invalidData);
    av_packet_free(&held);
    return true;
}

NrResult finishDecodedFrame(nr_file* file, AVFrame* frame) {
    VideoDecoderState& state = file->nr_video_stream;
    if (state.stream->codecpar->codec_id == AV_CODEC_ID_PRORES) fillProResColour(state.stream, frame);
    bool transferred = false;
    NrResult transfer = transferHardwareFrameIfNeeded(file, frame, &transferred);
    if (!transfer.ok()) return transfer;
    describeDecodedFrame(state, frame, transferred);
    return NrResult();
}

}  // namespace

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

bool isMjpegFieldPacket(const std::uint8_t* data, int size, int codedHeight) {
    if (data == nullptr || size <= 3 || codedHeight <= 0 || data[0] != 0xFF || data[1] != 0xD8) return false;
    std::int64_t p = 2;
    while (size - p >= 4) {
        if (data[p] != 0xFF) return false;
        const std::uint8_t marker = data[p + 1];
        if (marker == 0xFF) {
            p += 1;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            p += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return false;
        const int length = (data[p + 2] << 8) | data[p + 3];
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            if (size - p < 7 || length < 5) return false;
            const int height = (data[p + 5] << 8) | data[p + 6];
            return height != 0 && height < codedHeight * 3 / 4;
        }
        if (length < 2) return false;
        p += length + 2;
    }
    return false;
}

NrResult readNextVideoPacket(nr_file* file, AVPacket** packet) {
    VideoDecoderState& state = file->nr_video_stream;
    const bool tableOn = seekingTableEnabledFor(file->options);
    NrResult result = readNextPacket(file->vid_format_ctx, packet, state.streamIndex);
    PacketTimestampIndex& index = state.packetIndex;
    if (result.ok()) {
        const AVPacket* p = *packet;
        state.videoPacketsRead += 1;
        state.videoBytesRead += std::max(0, p->size);
        const std::int64_t pts = p->pts, dts = p->dts;
        std::int64_t minTime = pts;
        if (pts == AV_NOPTS_VALUE) minTime = dts;
        else if (dts != AV_NOPTS_VALUE) minTime = std::min(pts, dts);
        std::int64_t seekTime = (file->container.mpegClock && dts != AV_NOPTS_VALUE) ? dts : pts;
        const bool keyframe = (p->flags & AV_PKT_FLAG_KEY) != 0;
        if (keyframe && tableOn && dts != AV_NOPTS_VALUE) {
            const std::int64_t offset = movStartTimeOffset(file);
            if (offset != AV_NOPTS_VALUE) seekTime = saturatedAdd(offset, dts);
        }
        recordPacketInSeekingTable(index, pts, keyframe, tableOn, minTime, seekTime);
    } else if (result.code == nrEof) {
        recordEndOfStreamInSeekingTable(index, tableOn);
    }
    return result;
}

NrResult decodeNextFrame(nr_file* file, AVFrame* frame, bool* invalidData) {
    if (invalidData != nullptr) *invalidData = false;
    const auto start = std::chrono::steady_clock::now();
    VideoDecoderState& state = file->nr_video_stream;
    state.decodeCallCount += 1;
    if (frame == nullptr) return nrUnknownError("Failed condition cache != nullptr");
    NrResult available = checkVideoDecoderAvailable(file);
    if (!available.ok()) return available;
    if (negotiationPending(state)) return NrResult(nrError, "", "");
    // One packet serves every read of this call.
    struct PacketGuard {
        AVPacket* packet = nullptr;
        ~PacketGuard() { av_packet_free(&packet); }
    } reused;
    int framesWithoutTimestamp = 0;
    for (;;) {
        const bool synchronous = receiveIsSynchronous(state);
        state.receiveCallCount += 1;
        if (synchronous) state.synchronousReceiveCallCount += 1;
        // This FFmpeg has no synchronous receive call; both kinds use the plain one.
        const int rc = avcodec_receive_frame(state.codecContext, frame);
        if (negotiationPending(state)) {
            av_frame_unref(frame);
            return NrResult(nrError, "", "");
        }
        if (rc == AVERROR(EAGAIN)) {
            std::optional<NrResult> fed = feedDecoder(file, &reused.packet, frame, invalidData);
            if (negotiationPending(state)) {
                av_frame_unref(frame);
                return NrResult(nrError, "", "");
            }
            if (fed) return *fed;
            continue;
        }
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
            if (invalidData != nullptr) *invalidData = rc == AVERROR_INVALIDDATA;
            return nrUnknownError(file, "Error in avcodec_receive_frame() {}", rc);
        }
        if (!passesCleanStartGate(state.packetIndex, frame)) {
            av_frame_unref(frame);
            continue;
        }
        NrResult finished = finishDecodedFrame(file, frame);
        if (!finished.ok()) {
            return finished;
        }
        stampDecodedFrameTime(file, frame);
        const FrameTimestamp ts = frameTimestampWithSource(frame);
        if (ts.timestamp == AV_NOPTS_VALUE) {
            if (++framesWithoutTimestamp > maxFramesWithoutTimestamp) {
                return NrResult(nrError, "", "");
            }
            continue;
        }
        recordFrameInIndex(file, ts.timestamp, frame->pkt_duration);
        if (!state.firstFrameLogged) {
            logFirstFrame(file, frame, ts.timestamp);
            state.firstFrameLogged = 1;
        }
        state.requestTimings.decodeTotalMs += elapsedMsSince(start);
        state.decodedFrameCount += 1;
        return NrResult();
    }
}

namespace {

bool hardwareInvolved(const VideoDecoderState& state) {
    return state.hardwareDecodeActive || state.hardwareDeviceRef != nullptr ||
           (state.codecContext != nullptr && state.codecContext->hw_device_ctx != nullptr);
}

bool slotHoldsFrame(const DecodedFrameSlot& slot) { return slot.frame != nullptr && slot.frame->buf[0] != nullptr; }

// What a finished decode step came to, from its result.
DecodeOutcome outcomeOf(const NrResult& r) {
    if (r.ok()) return DecodeOutcome::frame;
    if (r.code == nrEof) return DecodeOutcome::end;
    if (r.code == nrOutOfMemory) return DecodeOutcome::outOfMemory;
    return DecodeOutcome::failed;
}

FrameDecodeStep stepWith(NrResult r) {
    const DecodeOutcome outcome = outcomeOf(r);
    return FrameDecodeStep{outcome, std::move(r)};
}

// A decode that left a failed hardware format negotiation behind ends with that outcome, whatever
// the decode itself returned: the decoder must be reopened before anything it gave counts.
bool negotiationFailed(const nr_file* file) { return negotiationPending(file->nr_video_stream); }

// Prepares the active slot for the next frame; code 4 when its frame cannot be allocated.
NrResult prepareActiveSlot(nr_file* file) {
    DecodedFrameSlot& active = rotateDecoderSlots(file);
    if (active.frame == nullptr) {
        active.frame = av_frame_alloc();
        if (active.frame == nullptr) return NrResult(nrOutOfMemory);
    }
    releaseD3D11Sidecar(inactiveDecoderSlot(file));
    return NrResult();
}

void extendPreviousSlotAtEnd(nr_file* file) {
    DecodedFrameSlot& previous = inactiveDecoderSlot(file);
    if (!slotHoldsFrame(previous)) return;
    const std::int64_t end =
        rangeEndFromDuration(frameTimestampWithSource(previous.frame).timestamp, previous.frame->pkt_duration);
    if (end != AV_NOPTS_VALUE && rangeIsValid(previous.accurate)) {
        previous.accurate.end = std::max(previous.accurate.end, end);
        previous.forward = 1;
    }
}

// The ranges of the frame just decoded into the active slot.
NrResult assignFrameRanges(nr_file* file, std::int64_t target, std::int64_t* frameTimestamp,
                           const std::int64_t fastStep[2], std::int32_t stateBefore) {
    VideoDecoderState& state = file->nr_video_stream;
    PacketTimestampIndex& index = state.packetIndex;
    DecodedFrameSlot& cur = state.slots[state.activeSlot];
    DecodedFrameSlot& prev = state.slots[state.activeSlot ^ 1];
    if (cur.sidecar != nullptr) av_frame_unref(cur.sidecar);
    if (state.hardwareFrameHolder != nullptr && state.hardwareFrameHolder->buf[0] != nullptr) {
        if (cur.sidecar == nullptr) {
            cur.sidecar = av_frame_alloc();
            if (cur.sidecar == nullptr) return NrResult(nrOutOfMemory);
        }
        const int rc = av_frame_ref(cur.sidecar, state.hardwareFrameHolder);
        if (rc < 0) return nrUnknownError(file, "Error caching hardware sidecar {}", rc);
        av_frame_unref(state.hardwareFrameHolder);
    }
    const FrameTimestamp curTs = frameTimestampWithSource(cur.frame);
    const std::int64_t ts = curTs.timestamp;
    if (frameTimestamp != nullptr) *frameTimestamp = ts;
    const std::int64_t k = fastStep[0], n = fastStep[1];
    if (k == 1 || index.fastBaseTimestamp == AV_NOPTS_VALUE) {
        if (index.state == packetIndexDecoding && prev.fast.end != AV_NOPTS_VALUE)
            index.fastBaseTimestamp = prev.fast.end;
        else
            index.fastBaseTimestamp =
                index.lastOutputTimestamp == AV_NOPTS_VALUE ? ts : std::min(ts, index.lastOutputTimestamp);
    }
    if (stateBefore == packetIndexDecoding) {
        if (!slotHoldsFrame(prev) || prev.accurate.start == AV_NOPTS_VALUE) {
            resetPacketTimestampIndex(index);
            return NrResult(nrEof);
        }
        const FrameTimestamp prevTs = frameTimestampWithSource(prev.frame);
        if (ts < prevTs.timestamp) {
            index.timeWentBackwards = 1;
            state.activeSlot ^= 1;
            return NrResult();
        }
        const std::int64_t mid = prevTs.timestamp + (ts - prevTs.timestamp) / 2;
        const std::int64_t streamStart = state.stream->start_time;
        if (isPresentationTimestamp(prevTs) && isPresentationTimestamp(curTs) && !index.isAfterSeekStart(streamStart)) {
            // After a gap the previous picture holds until the grid shows the next one.
            const std::int64_t afterGap = pictureAfterGapStart(file, prevTs.timestamp, ts);
            const std::int64_t split = afterGap != AV_NOPTS_VALUE ? afterGap - 1 : mid;
            prev.accurate.end = split;
            cur.accurate.start = split + 1;
            prev.verified = 1;
            cur.verified = 1;
        } else {
            prev.accurate.end = prevTs.timestamp;
            cur.accurate.start = ts;
            cur.verified = 0;
        }
        prev.fast.end = prev.fast.end == AV_NOPTS_VALUE ? mid : std::max(prev.fast.end, mid);
        cur.fast.start = mid + 1;
    } else {
        const std::int64_t startTime = state.stream->start_time;
        const std::int64_t s = (startTime == AV_NOPTS_VALUE || startTime < 0) ? 0 : startTime;
        const bool atStart =
            index.seekFromStart && index.firstPacketTimeAfterSeek != AV_NOPTS_VALUE && s >= index.firstPacketTimeAfterSeek;
        cur.accurate.start = accurateStartAfterSeek(index.seekKeyframeTimestamp, ts, atStart);
        cur.verified = 0;
        cur.fast.start =
            index.seekKeyframeTimestamp == AV_NOPTS_VALUE ? ts : std::min(index.seekKeyframeTimestamp, ts);
    }
    cur.accurate.end = std::max(cur.accurate.start, ts);
    std::int64_t candidate = AV_NOPTS_VALUE;
    if (n != 0 && target != AV_NOPTS_VALUE) {
        const std::int64_t base = index.fastBaseTimestamp;
        candidate = base + std::max<std::int64_t>(1, (target - base) / n) * k;
    }
    cur.fast.end = candidate == AV_NOPTS_VALUE ? ts : std::max(ts, candidate);
    return NrResult();
}

// The end of a frame read: at the end of the stream the last frame's range is extended; a decoded
// frame gets its ranges.
NrResult finishFrameRead(nr_file* file, const NrResult& r, std::int64_t target, std::int64_t* frameTimestamp,
                         const std::int64_t fastStep[2], std::int32_t stateBefore) {
    if (r.code == nrEof) {
        extendPreviousSlotAtEnd(file);
        return r;
    }
    if (!r.ok()) return r;
    return assignFrameRanges(file, target, frameTimestamp, fastStep, stateBefore);
}

}  // namespace

FrameDecodeStep decodeFrameIntoSlot(nr_file* file, std::int64_t targetTimestamp, std::int64_t* frameTimestamp,
                                    const std::int64_t fastStep[2], bool* invalidData) {
    static const std::int64_t noFastStep[2] = {0, 0};
    if (fastStep == nullptr) fastStep = noFastStep;
    VideoDecoderState& state = file->nr_video_stream;
    state.requestTargetTimestamp = targetTimestamp;
    state.packetIndex.targetTimestamp = targetTimestamp;
    NrResult prepared = prepareActiveSlot(file);
    if (!prepared.ok()) return stepWith(std::move(prepared));
    const std::int32_t stateBefore = state.packetIndex.state;
    NrResult r = decodeNextFrame(file, state.slots[state.activeSlot].frame, invalidData);
    if (negotiationFailed(file)) return FrameDecodeStep{DecodeOutcome::hardwareNegotiationFailed, std::move(r)};
    if (r.code == nrError && (invalidData == nullptr || !*invalidData)) {
        const bool hardware = hardwareInvolved(state);
        r = decodeNextFrame(file, state.slots[state.activeSlot].frame, invalidData);
        if (negotiationFailed(file)) return FrameDecodeStep{DecodeOutcome::hardwareNegotiationFailed, std::move(r)};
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

FrameDecodeStep decodeFrameIntoSlotAfterReposition(nr_file* file, std::int64_t targetTimestamp,
                                                   std::int64_t* frameTimestamp, const std::int64_t fastStep[2],
                                                   bool* invalidData) {
    static const std::int64_t noFastStep[2] = {0, 0};
    if (fastStep == nullptr) fastStep = noFastStep;
    VideoDecoderState& state = file->nr_video_stream;
    NrResult prepared = prepareActiveSlot(file);
    if (!prepared.ok()) return stepWith(std::move(prepared));
    const std::int32_t stateBefore = state.packetIndex.state;
    NrResult r = decodeNextFrame(file, state.slots[state.activeSlot].frame, invalidData);
    if (negotiationFailed(file)) return FrameDecodeStep{DecodeOutcome::hardwareNegotiationFailed, std::move(r)};
    return stepWith(finishFrameRead(file, r, targetTimestamp, frameTimestamp, fastStep, stateBefore));
}

void flushVideoDecoder(nr_file* file) {
    VideoDecoderState& state = file->nr_video_stream;
    for (DecodedFrameSlot& slot : state.slots) {
        if (slot.accurate.start == AV_NOPTS_VALUE || !slotHoldsFrame(slot)) continue;
        if (slot.accurate.end == AV_NOPTS_VALUE)
            slot.accurate.end = std::max(slot.accurate.start, frameTimestampWithSource(slot.frame).timestamp);
        storeFrameInCache(file->id, slot);
    }
    resetPacketTimestampIndex(state.packetIndex);
    resetRecordingBoundary(state.recordingBoundary);
    clearPacketList(state.packetQueue);
    clearDecoderSlots(file);
    if (state.codecContext != nullptr) avcodec_flush_buffers(state.codecContext);
}

NrResult checkVideoDecoderAvailable(nr_file* file) {
    const VideoDecoderState& state = file->nr_video_stream;
    if (state.decoderState == videoDecoderOpen && state.codecContext != nullptr) return NrResult();
    if (state.decoderState == videoDecoderSoftwareFallbackFailed)
        return nrUnknownError(file, "Video decoder is unavailable because runtime software fallback failed");
    if (state.decoderState == videoDecoderNegotiationRecoveryFailed)
        return nrUnknownError(file, "Video decoder is unavailable because hardware negotiation recovery failed");
    return nrUnknownError(file, "Video decoder is unavailable");
}

void resetFrameRequestStatus(VideoDecoderState& state) {
    state.requestTimings = RequestTimings{};
    state.decodeCallCount = 0;
    state.receiveCallCount = 0;
    state.synchronousReceiveCallCount = 0;
    state.decodedFrameCount = 0;
    state.convertPath.clear();
    state.directConvertExpectedPath.clear();
    state.directConvertFallbackReason.clear();
    state.transferStage = "none";
    state.directConvertCapability = "not_attempted";
    state.cacheSource = "none";
    state.positionDecision = "not_required";
    state.positionCurrentFrame = -1;
    state.continueEstimateMs = -1.0;
    state.seekEstimateMs = -1.0;
    state.outputFrameKnown = 0;
    state.outputFrame = -1;
    state.exactMatch = 0;
}

void clearDecodeRequestTarget(VideoDecoderState& state) {
    state.nearTargetRequest = 0;
    state.requestTargetTimestamp = AV_NOPTS_VALUE;
}
