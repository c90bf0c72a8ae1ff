#pragma once
// nr_file: the decoding object of one media file. It owns the demuxer contexts, the header of its
// opened streams, the video decoder with all the state of frame lookup, conversion and telemetry,
// and the audio decoder with its resampler and sample buffer. The caller serialises all work on
// one object; the engine takes no lock of its own around it.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "engine/state/AudioGapState.h"
#include "engine/state/ContainerTraits.h"
#include "engine/state/FrameConversionState.h"
#include "engine/file/HeldMediaFile.h"
#include "engine/state/PacketList.h"
#include "engine/state/DecodePosition.h"
#include "engine/state/FileEndSeen.h"
#include "engine/state/SeekingTable.h"
#include "engine/state/TimelineSegments.h"
#include "engine/state/TimestampRange.h"
#include "engine/state/RecordingBoundary.h"
#include "engine/state/StreamProbeCache.h"
#include "gpu/FailedHardwarePixelFormats.h"
#include "gpu/FilterGraphCache.h"
#include "gpu/HwaccelFailureReason.h"
#include "engine/state/NrFileHeader.h"
#include "engine/state/NrOpenOptions.h"

struct SwrContext;

enum DemuxerReadState : std::int32_t { demuxerReading = 0, demuxerEndOfFile = 1, demuxerClosed = 2 };

// One demuxer context and its read state.
struct DemuxerSlot {
    AVFormatContext* ctx = nullptr;  // owned
    std::int32_t read_state = demuxerReading;
    // Nothing read or sought since the context was opened.
    std::uint8_t at_start = 1;
    // Successful seeks (and audio reopens) since the slot was filled: a probe that seeks moves it.
    std::int32_t seek_count = 0;
    // Set for a file of joined recordings: reads move packet times onto its one timeline.
    const TimelineSegments* timeline = nullptr;
    // Byte position of the last packet read that had one: frames a parser splits from one PES
    // packet carry none and lie where it lies.
    std::int64_t last_position = -1;
};

// Moves the whole slot into the destination, resets the source and sets the destination reading.
void handOverDemuxerSlot(DemuxerSlot& source, DemuxerSlot& destination);
// Closes the slot's context and resets the slot.
void closeDemuxerSlot(DemuxerSlot& slot);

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

struct VideoDecoderState {
    std::uint64_t seekMemoryKey = 0;
    std::int32_t streamIndex = -1;
    AVStream* stream = nullptr;
    AVCodecContext* codecContext = nullptr;  // owned
    PacketList packetQueue;
    FrameConversionState conversion;
    DecodedFrameSlot slots[2];
    std::int32_t activeSlot = 0;
    AVBufferRef* hardwareDeviceRef = nullptr;
    std::int32_t hardwarePixelFormat = -1;
    std::int32_t hardwareDeviceType = 0;
    std::uint8_t hardwareDecodeActive = 0;
    std::atomic<bool> gpuDecodeActivePublished{false};
    std::uint8_t hardwarePixelFormatSelected = 0;
    FailedHardwarePixelFormats failedHardwareFormats;
    HwaccelFailureReason hardwareFailureReason;
    std::uint8_t runtimeSoftwareFallback = 0;
    std::uint8_t softwareRetryDone = 0;
    std::int32_t decoderState = 0;  // 0 closed, 1 open, 2..5 reopen states
    std::uint8_t nearTargetRequest = 0;
    std::int64_t requestTargetTimestamp = AV_NOPTS_VALUE;
    AVFrame* hardwareFrameHolder = nullptr;
    FilterGraphCache filterGraphCaches[2];  // CUDA scale graphs, then Vulkan graphs
    SeekingTableState seekingTable;  // keyframe groups learned from the packets read
    DecodePosition position;         // where decoding stands since the last reposition
    RecordingBoundary recordingBoundary;  // decoding across the join of two recordings
    FileEndSeen endSeen;  // the file's end as the demuxer reached it: finished, or still written
    std::int32_t outputMismatchCount = 0;
    std::int32_t frameReplacementWarnings = 0;
    std::uint8_t firstFrameLogged = 0;
    std::uint8_t benchmarkConvertLogged = 0;
    RequestTimings requestTimings;
    std::int32_t decodeCallCount = 0;
    std::uint32_t receiveCallCount = 0;
    std::uint32_t synchronousReceiveCallCount = 0;
    std::int32_t decodedFrameCount = 0;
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
    double averageDecodeMs = 0.0;
    double averageSeekMs = 0.0;
    std::int32_t decodeCostSamples = 0;
    std::int32_t seekCostSamples = 0;
    std::int32_t swsThreads = -1;
    std::uint8_t hwDecodeUsed = 0;
    std::uint8_t hwTransferToCpu = 0;
    std::string hwFrameFormat = "unknown";
    std::string hwDevice = "none";
    std::string hwFramesFormat = "none";
    std::string hwSwFormat = "none";
    std::string backendSurface = "none";
    std::vector<std::string> convertLogSignatures;
    std::uint8_t convertLogSuppressed = 0;
    std::uint8_t outputFrameKnown = 0;
    std::int32_t outputFrame = -1;
    std::uint8_t exactMatch = 0;
    std::vector<std::string> seekLogSignatures;
    std::uint8_t seekLogSuppressed = 0;
    std::int64_t videoPacketsRead = 0;
    std::int64_t videoBytesRead = 0;
};

// Decoded and resampled audio samples.
struct AudioSampleBuffer {
    std::uint8_t** planes = nullptr;  // plane array; the sample memory hangs off planes[0]
    std::int32_t lineSize = 0;
    std::int64_t samples = 0;
    std::int64_t bytes = 0;
};

// Frees the sample memory and the plane array; sizes become 0.
void freeAudioSampleBuffer(AudioSampleBuffer& buffer);

struct AudioStreamState {
    std::int32_t stream_index = -1;
    AVStream* stream = nullptr;
    AVCodecContext* codec_ctx = nullptr;  // owned
    PacketList packet_queue;
    SwrContext* swr_ctx = nullptr;  // owned
    std::int32_t swr_in_format = -1;
    std::int32_t swr_in_rate = 0;
    AVChannelLayout swr_in_layout{};
    std::int64_t cursor = AV_NOPTS_VALUE;
    AudioSampleBuffer sample_buffer;
    std::int64_t buffer_start_sample = AV_NOPTS_VALUE;
    std::int64_t decoded_end_sample = AV_NOPTS_VALUE;
    std::int64_t last_seek_sample = AV_NOPTS_VALUE;
    std::int64_t stream_end_sample = AV_NOPTS_VALUE;
    std::uint8_t input_reopened = 0;
    AudioGapState gaps;  // silence owed where the stream's times jump forward
};

struct nr_file {
    explicit nr_file(const NrOpenOptions& openOptions);
    nr_file(const nr_file&) = delete;
    nr_file& operator=(const nr_file&) = delete;

    std::uint64_t magic = 0x67ED75C;
    std::int32_t id = 0;
    NrOpenOptions options;
    std::string path;
    HeldMediaFile heldFile;  // the file as first opened; later demuxers open it, not the path
    std::int32_t role = 0;  // NrFileRole
    std::int32_t parent_id = -1;
    DemuxerSlot header_format_ctx;
    DemuxerSlot vid_format_ctx;
    DemuxerSlot aud_format_ctx;
    NrFileHeader header;
    // What kind of container the file is, learned when it is opened.
    ContainerTraits container;
    // What the probes behind the stream lengths found, read once per stream (StreamLength.h).
    StreamProbeCache lengthProbes;
    // The time stamp the decoder gives the stream's first frame, when the container carries decode
    // times only (AVI): frame 0's time stamp there. AV_NOPTS_VALUE otherwise.
    std::int64_t firstDecodedTimestamp = AV_NOPTS_VALUE;
    // Recordings joined end to end, found when the stream headers are loaded.
    TimelineSegments timeline;
    VideoDecoderState nr_video_stream;
    AudioStreamState nr_audio_stream;
};

// The streams of a container: every stream's codec id, the audio and video headers, and the
// demuxer's name.
struct NrFileStreamList {
    std::vector<std::int32_t> codecIds;
    std::vector<NrFileHeader> audioHeaders;
    std::vector<NrFileHeader> videoHeaders;
    std::string container;
};

// The largest decoder thread count a file name may ask for.
inline constexpr std::int32_t maxThreadsOption = 64;
