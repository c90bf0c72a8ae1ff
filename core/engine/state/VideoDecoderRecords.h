#pragma once
// The records of the video decoder's state, one per lifetime: the decoder's handles, its hardware,
// the target of the request in progress, the status of one frame request, what the open decoder
// has done so far, its cost averages and the log lines it has written once.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

#include "engine/state/FailedHardwarePixelFormats.h"
#include "engine/state/FilterGraphCache.h"
#include "engine/state/HwaccelFailureReason.h"
#include "engine/state/PacketList.h"
#include "engine/state/TimestampRange.h"

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVStream;

// The decoder itself: its stream, its codec context and whether it is open, the packets waiting
// for it and the two slots of the frames it decoded.
struct VideoDecoderHandles {
    std::int32_t streamIndex = -1;
    AVStream* stream = nullptr;
    AVCodecContext* codecContext = nullptr;  // owned
    std::int32_t decoderState = 0;  // 0 closed, 1 open, 2..5 reopen states
    PacketList packetQueue;
    DecodedFrameSlot slots[2];
    std::int32_t activeSlot = 0;
};

// The open decoder's hardware: device, negotiated format, the picture the transfer reads from
// and the GPU scaling graphs. It ends with the decoder: a close releases the device, forgets the
// format and empties the holder and the graphs.
struct VideoHardwareState {
    AVBufferRef* deviceRef = nullptr;
    std::int32_t pixelFormat = -1;
    std::int32_t deviceType = 0;
    std::uint8_t decodeActive = 0;
    std::uint8_t pixelFormatSelected = 0;
    AVFrame* frameHolder = nullptr;
    FilterGraphCache filterGraphCaches[2];  // CUDA scale graphs, then Vulkan graphs
};

// What the file's decoders met on the hardware, kept across reopens for the file's whole life:
// the device types whose negotiation failed (a failure still pending belongs to the open
// decoder), the reason of the last failed candidate, the fall back to software after a runtime
// failure, and whether GPU decode was published as active.
struct VideoHardwareHistory {
    std::atomic<bool> gpuDecodeActivePublished{false};
    FailedHardwarePixelFormats failedFormats;
    HwaccelFailureReason failureReason;
    std::uint8_t runtimeSoftwareFallback = 0;
    std::uint8_t softwareRetryDone = 0;
};

// The target of the request in progress: whether it only needs a picture near the target (set
// once the request knows its intent) and the time it asks for (set by each reposition and each
// frame decode for it). Cleared on every way out of the request, and by every close or reopen of
// the decoder: a request retried in software, or after a failed hardware negotiation, goes on
// without its near-target flag.
struct DecodeRequestTarget {
    std::uint8_t nearTarget = 0;
    std::int64_t timestamp = AV_NOPTS_VALUE;
};

// Per-request milliseconds of a frame read.
struct RequestTimings {
    double seekMs = 0.0;
    double prerollMs = 0.0;
    double positionMs = 0.0;
    double decodeTotalMs = 0.0;
    double transferMs = 0.0;
    double convertMs = 0.0;
    double convertScaleMs = 0.0;
    double convertPackMs = 0.0;
    double convertSetupMs = 0.0;
    double deductedDecodeMs = 0.0;
};

// What one frame request did: its timings, counts, paths and position decision. Every request
// (and a software retry within one) starts from a fresh record; its telemetry reads it.
struct FrameRequestStatus {
    RequestTimings timings;
    std::int32_t decodeCallCount = 0;
    std::uint32_t receiveCallCount = 0;
    std::uint32_t synchronousReceiveCallCount = 0;
    std::int32_t decodedFrameCount = 0;
    // The bytes read from the file for the request: by the video demuxer, and by every reader
    // closed meanwhile (a demuxer opened anew, a pass).
    std::int64_t bytesRead = 0;
    std::string convertPath;
    std::string transferStage = "none";
    std::string directConvertCapability = "not_attempted";
    std::string directConvertExpectedPath;
    std::string directConvertFallbackReason;
    std::string cacheSource = "none";
    std::string positionDecision = "not_required";
    std::int32_t positionCurrentFrame = -1;
    std::int32_t positionCandidateFrame = -1;
    double continueEstimateMs = -1.0;
    double seekEstimateMs = -1.0;
    std::uint8_t outputFrameKnown = 0;
    std::int32_t outputFrame = -1;
    std::uint8_t exactMatch = 0;
};

// What the open decoder has done so far: packets read, and how its latest picture was decoded,
// transferred and scaled. Kept across requests until the decoder closes.
struct DecoderRunStatus {
    std::int32_t swsThreads = -1;
    std::uint8_t hwDecodeUsed = 0;
    std::uint8_t hwTransferToCpu = 0;
    std::string hwFrameFormat = "unknown";
    std::string hwDevice = "none";
    std::string hwFramesFormat = "none";
    std::string hwSwFormat = "none";
    std::string backendSurface = "none";
    std::int64_t videoPacketsRead = 0;
    std::int64_t videoBytesRead = 0;
    std::int64_t videoPacketsSent = 0;  // packets the decoder took
    // The decoder refused a packet or gave a damaged picture since it opened: it is replaced
    // before it decodes from another place (engine/decode/DecoderDamage.h).
    std::uint8_t metDamage = 0;
    // A decoder on several frame threads refused a packet: what it decodes after the refusal
    // depends on the threads' timing, so the read starts again from a keyframe on one thread.
    std::uint8_t refusedOnFrameThreads = 0;
    // Set once that happened: every decoder that replaces this one decodes on one thread.
    std::uint8_t decodeOnOneThread = 0;
};

// Moving averages of the milliseconds one decoded frame and one seek cost the open decoder.
struct DecodeCostAverages {
    double averageDecodeMs = 0.0;
    double averageSeekMs = 0.0;
    std::int32_t decodeSamples = 0;
    std::int32_t seekSamples = 0;
};

// The log lines the open decoder writes once, or once per signature, and the one line its
// object writes once for its whole life.
struct DecoderLogOnce {
    std::int32_t outputMismatchCount = 0;
    std::int32_t frameReplacementWarnings = 0;
    std::uint8_t firstFrameLogged = 0;
    std::vector<std::string> convertSignatures;
    std::uint8_t convertSuppressed = 0;
    std::vector<std::string> seekSignatures;
    std::uint8_t seekSuppressed = 0;
    // The benchmark line of the first conversion has been written: once per decoding object (or
    // conversion session), kept when the decoder is reopened.
    std::uint8_t benchmarkLineLogged = 0;
};
