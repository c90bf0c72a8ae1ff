#pragma once
// The per-frame decode record that the engine fills after every frame read, and the calling
// thread's current decode request. Both records cross the library boundary to in-process callers,
// so their byte layouts are fixed: every offset and the total size are asserted below. The string
// members are the standard library's 32-byte string objects, shared by both sides.
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

struct nr_file;
struct VideoDecoderState;
struct FrameRequest;
struct DecodePolicyDecision;

inline constexpr std::uint32_t frameDecodeTelemetryAbiVersion = 11;
inline constexpr std::uint64_t frameDecodeTelemetryAbiSize = 688;

// The calling thread's current decode request (16 bytes, all zero in a new thread).
struct ZelkorVHostDecodeRequest {
    std::uint64_t requestId = 0;       // 0: no request; records are published under it
    std::uint8_t allowAuxiliary = 0;   // 0 with a request id binds it to the clip's main object
    std::uint8_t intent = 0;           // DecodeRequestIntent
    std::uint8_t unused[2] = {};
    std::uint32_t pixelFormat = 0;     // ZelPixelFormat wanted by the caller (0 none)
};

static_assert(std::is_standard_layout_v<ZelkorVHostDecodeRequest>);
static_assert(sizeof(ZelkorVHostDecodeRequest) == 16);
static_assert(offsetof(ZelkorVHostDecodeRequest, requestId) == 0);
static_assert(offsetof(ZelkorVHostDecodeRequest, allowAuxiliary) == 8);
static_assert(offsetof(ZelkorVHostDecodeRequest, intent) == 9);
static_assert(offsetof(ZelkorVHostDecodeRequest, pixelFormat) == 12);

// The calling thread's record; it stays as the last change left it.
ZelkorVHostDecodeRequest& currentThreadDecodeRequest() noexcept;

// One frame read's decode record. Members carry the names of the keys of the support telemetry
// frame line. Copy assignment copies member by member; self-assignment changes nothing.
struct ZelkorFrameDecodeTelemetry {
    std::uint64_t request_id = 0;
    std::string file_path;
    std::int32_t nr_file_id = 0;
    std::int32_t stream_index = -1;
    std::int32_t requested_frame = -1;
    std::int32_t output_frame = -1;
    std::uint8_t exact_match = 0;
    std::string result;
    std::string intent;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t output_format = 0;  // ZelPixelFormat
    std::uint8_t output_range = 0;   // 1 full range
    std::uint8_t policy = 0;         // DecodePolicyId
    std::string policy_reason;
    std::string cache_source;
    std::string position_decision;
    std::int32_t position_current_frame = -1;
    std::int32_t position_candidate_frame = -1;
    double position_continue_estimate_ms = -1.0;
    double position_seek_estimate_ms = -1.0;
    double seek_ms = 0.0;
    double preroll_ms = 0.0;
    double position_ms = 0.0;
    double decode_ms = 0.0;
    double transfer_ms = 0.0;
    double convert_ms = 0.0;
    double convert_scale_ms = 0.0;
    double convert_pack_ms = 0.0;
    double convert_setup_ms = 0.0;
    double total_ms = 0.0;
    std::string convert_path;
    std::string transfer_stage;
    std::string direct_convert_capability;
    std::string direct_convert_expected_path;
    std::string direct_convert_fallback_reason;
    std::int32_t sws_threads = -1;
    std::int32_t decoded_frame_count = 0;
    std::uint32_t ffmpeg_receive_calls = 0;
    std::uint32_t ffmpeg_synchronous_receive_calls = 0;
    std::uint8_t ffmpeg_frame_threads_active = 0;
    std::uint8_t hw_decode = 0;
    std::uint8_t hw_transfer_to_cpu = 0;
    std::string hw_frame_format;
    std::string hw_frames_format;
    std::string hw_device;
    std::string hw_sw_format;
    std::string backend_surface;
};

static_assert(sizeof(std::string) == 32, "the record's strings are 32-byte standard library strings");
static_assert(std::is_standard_layout_v<ZelkorFrameDecodeTelemetry>);
static_assert(sizeof(ZelkorFrameDecodeTelemetry) == frameDecodeTelemetryAbiSize);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, request_id) == 0);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, file_path) == 8);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, nr_file_id) == 40);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, stream_index) == 44);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, requested_frame) == 48);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, output_frame) == 52);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, exact_match) == 56);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, result) == 64);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, intent) == 96);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, width) == 128);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, height) == 132);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, output_format) == 136);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, output_range) == 140);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, policy) == 141);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, policy_reason) == 144);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, cache_source) == 176);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, position_decision) == 208);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, position_current_frame) == 240);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, position_candidate_frame) == 244);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, position_continue_estimate_ms) == 248);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, position_seek_estimate_ms) == 256);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, seek_ms) == 264);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, preroll_ms) == 272);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, position_ms) == 280);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, decode_ms) == 288);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, transfer_ms) == 296);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, convert_ms) == 304);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, convert_scale_ms) == 312);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, convert_pack_ms) == 320);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, convert_setup_ms) == 328);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, total_ms) == 336);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, convert_path) == 344);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, transfer_stage) == 376);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, direct_convert_capability) == 408);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, direct_convert_expected_path) == 440);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, direct_convert_fallback_reason) == 472);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, sws_threads) == 504);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, decoded_frame_count) == 508);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, ffmpeg_receive_calls) == 512);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, ffmpeg_synchronous_receive_calls) == 516);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, ffmpeg_frame_threads_active) == 520);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, hw_decode) == 521);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, hw_transfer_to_cpu) == 522);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, hw_frame_format) == 528);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, hw_frames_format) == 560);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, hw_device) == 592);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, hw_sw_format) == 624);
static_assert(offsetof(ZelkorFrameDecodeTelemetry, backend_surface) == 656);

// Fills a record after a frame read of the file: the request id, the request's shape, the policy
// decision and the decoding state's position, timing, conversion, counter and hardware fields;
// totalMs is the read's elapsed time. request may be null. It does not fail.
ZelkorFrameDecodeTelemetry buildFrameDecodeTelemetry(const nr_file* file, const VideoDecoderState& video,
                                                     const FrameRequest* request, std::int32_t requestedFrame,
                                                     double totalMs, std::uint64_t requestId,
                                                     const DecodePolicyDecision& decision, std::int32_t resultCode);

// Hands a finished read's record on: into the in-process store under a non-zero request id, to
// the support telemetry frame line, and, once per decoding object, to the file's GPU decode
// status as active (playback, prefetch or scrub intent, result "ok", decoded frames, hardware
// decode, when the file's options allow status reports). May be called on any thread.
void publishFrameDecodeTelemetry(const nr_file* file, VideoDecoderState& video,
                                 const ZelkorFrameDecodeTelemetry& record);
