#pragma once
// Conversion sessions: a frame request can run in two stages, decoding on the clip's decoding
// object under its decode mutex and conversion under its conversion mutex, so that one request's
// decode can overlap another's conversion. The conversion runs on a session: it opens no demuxer
// or decoder, borrows the video stream the decode stage names with each frame, and keeps its own
// CPU conversion state, hardware device, GPU graph caches, status and log records.
#include <cstdint>
#include <string>

#include "engine/state/ConversionContext.h"
#include "engine/state/FrameRequest.h"
#include "foundation/NrResult.h"
#include "foundation/PixelFormat.h"

struct AVBufferRef;
struct AVFrame;
struct ZelkorFrameDecodeTelemetry;
struct nr_file;

// The video stream a decoded frame came from, as the decode stage saw it under the source's
// decode lock: its index and its facts, copied. The conversion stage reads this, never the
// source's decoder or stream, which a reopen of the decoder or of the demuxer on another thread
// rewrites or frees under that lock.
struct DecodedFrameStream {
    std::int32_t streamIndex = -1;
    VideoStreamFacts facts;
};

// The source's video stream now; call it under the source's decode lock, with the decoded read.
DecodedFrameStream decodedFrameStreamOf(const nr_file& source);

struct ConversionSession {
    // Takes the next object number and copies the source's options and path; throws what those
    // copies throw.
    explicit ConversionSession(const nr_file& source);
    // Releases the conversion state, the graph caches and the device.
    ~ConversionSession();
    ConversionSession(const ConversionSession&) = delete;
    ConversionSession& operator=(const ConversionSession&) = delete;

    // The view a conversion on the session works on; it borrows from the session.
    ConversionContext context();

    std::int32_t id = 0;        // numbered with the decoding objects
    std::int32_t sourceId = 0;  // the decoding object it converts for
    NrOpenOptions options;
    std::string path;
    // The stream of the frame being converted, as its decode stage named it.
    std::int32_t streamIndex = -1;
    VideoStreamFacts stream;
    AVBufferRef* deviceRef = nullptr;  // owned; follows the device of the frames it converts
    std::uint8_t hardwareDecodeActive = 0;
    FilterGraphCache filterGraphCaches[2];  // CUDA scale graphs, then Vulkan graphs
    FrameConversionState conversion;
    FrameRequestStatus request;
    DecoderRunStatus run;
    DecoderLogOnce logs;
};

// A new session for the source, owned by the caller (release it with destroyConversionSession);
// null for a null source or when it cannot be built (the failure is logged). Never throws.
ConversionSession* createConversionSession(const nr_file* source) noexcept;

// Converts a frame that the source decoded (readNrVideoFrameDecodedImpl) into the request's
// planes, on the session. stream is the decode stage's (decodedFrameStreamOf, taken with the
// read); hardwareSidecar is the decoded frame's hardware picture, or null. The telemetry record of
// the decoded read provides the hardware fields and receives the conversion's timings and paths.
// The caller serialises all calls on one session.
NrResult convertDecodedFrameWithSession(ConversionSession* session, const DecodedFrameStream* stream,
                                        FrameRequest* request, AVFrame* decoded, AVFrame* hardwareSidecar,
                                        ZelkorFrameDecodeTelemetry* telemetry);

// Releases everything the session holds (idle slots of the process-wide GPU converter pools
// included) and frees it. Null does nothing.
void destroyConversionSession(ConversionSession* session);

// Logs why a session for the source could not be built ("unknown exception" for null).
void logSessionCreationFailure(const nr_file& source, const char* message);
