/*
 * Reads one video frame into planes supplied by the host. The host's format is translated into a
 * target, the target is checked, and an engine request is built from it with orientation, range
 * and matrix settled. The request then takes one of two paths, fixed for the process: a single
 * engine call under the decode lock, or a decode under that lock followed by a conversion under a
 * second one. Splitting the work lets another thread decode while this one converts. Results
 * travel through the caller's out object, which is also returned.
 */
#include "importer/FrameReadPipeline.h"

#include <chrono>
#include <cstddef>
#include <limits>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "engine/convert/ConversionSession.h"
#include "engine/telemetry/FrameDecodeTelemetry.h"
#include "engine/read/FrameRead.h"
#include "foundation/EnvSwitches.h"
#include "foundation/Logger.h"
#include "importer/HostPixelFormatTable.h"
#include "importer/hostsdk/HostPixelFormats.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// av_frame_free wants the address of a pointer and nulls it; here that is the deleter's own copy.
// Frames are thus released on every return path, including when only one of two allocations
// succeeded.
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using OwnedFrame = std::unique_ptr<AVFrame, FrameDeleter>;

// Planes the engine needs for a format: three for yuv420p, two for the two-plane 10-bit layout.
int requiredPlaneCount(ZelPixelFormat format) {
    if (format == ZelPixelFormat::YUV420P) return 3;
    if (format == ZelPixelFormat::YUV420P10U) return 2;
    return 1;
}

// The host stores these packed layouts bottom-up.
bool storedBottomUp(ZelPixelFormat format) {
    switch (format) {
    case ZelPixelFormat::BGRA_32:
    case ZelPixelFormat::ARGB_32:
    case ZelPixelFormat::BRGX_32:
    case ZelPixelFormat::BGRA_64:
    case ZelPixelFormat::VUYA:
        return true;
    default:
        return false;
    }
}

// Works on the enumeration's numeric values, 3 and 6 to 11, so renumbering or inserting formats
// changes which requests carry the caller's colour matrix.
bool yuvLike(ZelPixelFormat format) {
    const auto value = static_cast<std::int32_t>(format);
    return value == 3 || (value >= 6 && value <= 11);
}

}  // namespace

// Sizes that FFmpeg refuses for any picture (non-positive, or too large to address) are refused
// here before anything is decoded or written.
bool isValidFrameTarget(const FramePlanesTarget& target) {
    if (target.width <= 0 || target.height <= 0 || target.format == ZelPixelFormat::NONE) return false;
    // The maximum pixel count lifts the caller-set limit, leaving only FFmpeg's own test that the
    // picture can be addressed. The casts to unsigned are sound because the line above has
    // rejected zero and negative sizes.
    if (av_image_check_size2(static_cast<unsigned>(target.width), static_cast<unsigned>(target.height),
                             std::numeric_limits<std::int64_t>::max(), AV_PIX_FMT_NONE, 0, nullptr) < 0)
        return false;
    if (target.planes == nullptr || target.rowBytes == nullptr) return false;
    // Only the planes the format needs are checked, so the remaining pointers may be null. A
    // negative stride passes, as just zero is refused.
    const int required = requiredPlaneCount(target.format);
    for (int i = 0; i < required; ++i)
        if (target.planes[i] == nullptr || target.rowBytes[i] == 0) return false;
    return true;
}

namespace {

// Points plane 0 at its last row with a negated stride so the engine writes the frame bottom-up.
void flipToBottomUp(FrameRequest& request) {
    // A stride that is already negative is left alone, so a target supplied bottom-up is not
    // flipped back.
    if (request.planes[0] == nullptr || request.rowBytes[0] <= 0 || request.height <= 0) return;
    // With 1080 rows of 7680 bytes the last row starts at 1079 * 7680 = 8286720, and the stride
    // becomes -7680. Widening before the multiplication keeps large frames from overflowing 32
    // bits.
    const std::ptrdiff_t lastRow = static_cast<std::ptrdiff_t>(request.height - 1) * request.rowBytes[0];
    request.planes[0] += lastRow;
    request.rowBytes[0] = -request.rowBytes[0];
}

FrameRequest requestForTarget(const FramePlanesTarget& target, const NrOpenOptions& options, std::int32_t colourMatrix,
                              FrameReadStrategy strategy, std::uint16_t requestWord) {
    FrameRequest request =
        buildFrameRequest(target.width, target.height, target.format, target.fullRangeFallback, options, strategy);
    // All eight slots are copied, so the target's arrays must have eight entries even for a packed
    // format. Flipping then alters the request's copies and leaves the host's arrays as they were.
    for (int i = 0; i < 8; ++i) {
        request.planes[i] = target.planes[i];
        request.rowBytes[i] = target.rowBytes[i];
    }
    if (storedBottomUp(target.format)) flipToBottomUp(request);
    // Formats outside the yuvLike set get the same value 2 that buildFrameRequest starts with,
    // whatever matrix the caller passed.
    request.colourMatrix = yuvLike(target.format) ? colourMatrix : 2;
    // The word carries two bytes: 0x0103 gives intent 3 from the low byte and auxiliaryFile 1 from
    // the high byte.
    request.intent = static_cast<std::uint8_t>(requestWord & 0xFF);
    request.auxiliaryFile = static_cast<std::uint8_t>(requestWord >> 8);
    return request;
}

NrResult& readLegacy(NrResult& out, nr_file* file, FrameRequest& request, std::int32_t frameIndex,
                     std::mutex& decodeMutex) {
    // Held for the whole engine call, so on this path reads of the same object run one after
    // another.
    std::lock_guard<std::mutex> lock(decodeMutex);
    out = readNrVideoFrame(file, &request, frameIndex);
    return out;
}

// The conversion stage, on the object's session (created on first use).
void convertOnSession(NrResult& out, nr_file* file, const DecodedFrameStream& stream, FrameRequest& request,
                      AVFrame* decoded, AVFrame* sidecar, ZelkorFrameDecodeTelemetry& telemetry,
                      const DecodingObjectLocks& locks) {
    // The lock guards the slot as well as the conversion; without it two threads could both see
    // null and create a session each. The session stays in the slot for later frames. If creation
    // fails the slot remains null, so the next frame tries again.
    std::lock_guard<std::mutex> lock(locks.conversion);
    ConversionSession*& session = *locks.sessionSlot;
    if (session == nullptr) session = createConversionSession(file);
    if (session == nullptr) {
        out = NrResult(nrOutOfMemory);
        return;
    }
    // A freshly allocated AVFrame has no buffers, so an empty buf[0] means the decode stage put
    // nothing in the sidecar, and null is passed instead of an empty frame.
    out = convertDecodedFrameWithSession(session, &stream, &request, decoded,
                                         sidecar->buf[0] != nullptr ? sidecar : nullptr, &telemetry);
}

void publishSplitTelemetry(const NrResult& out, nr_file* file, ZelkorFrameDecodeTelemetry& telemetry,
                           SteadyClock::time_point start) {
    // Telemetry without a file path is dropped.
    if (telemetry.file_path.empty() || file == nullptr) return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - start);
    // Nanoseconds become fractional milliseconds, so 16700000 is reported as 16.7. The span starts
    // on entry to readFrameIntoPlanes and includes time spent waiting for the locks.
    telemetry.total_ms = static_cast<double>(elapsed.count()) / 1000000.0;
    telemetry.result = resultCodeName(out.code);
    // An exact match found while decoding is kept only if the whole read succeeded; a failed
    // conversion resets it to 0.
    telemetry.exact_match = telemetry.exact_match != 0 && out.code == nrOk ? 1 : 0;
    publishFrameDecodeTelemetry(file, file->nr_video_stream, telemetry);
}

// Both frames are allocated before any lock is taken and belong to this call, which is what allows
// the conversion to run after the decode lock is released.
NrResult& readSplit(NrResult& out, nr_file* file, FrameRequest& request, std::int32_t frameIndex,
                    const DecodingObjectLocks& locks, SteadyClock::time_point start) {
    OwnedFrame decoded(av_frame_alloc());
    OwnedFrame sidecar(av_frame_alloc());
    if (!decoded || !sidecar) {
        out = NrResult(nrOutOfMemory);
        return out;
    }
    ZelkorFrameDecodeTelemetry telemetry;
    DecodedFrameStream stream;
    {
        std::lock_guard<std::mutex> lock(locks.decode);
        out = readNrVideoFrameDecodedImpl(file, &request, frameIndex, decoded.get(), sidecar.get(), &telemetry);
        // Taken before the decode lock is released, because another thread may then decode from
        // the same file and change its state while this frame is still being converted.
        stream = decodedFrameStreamOf(*file);
    }
    // A failed decode skips conversion and keeps its own error code, yet still reaches the
    // telemetry below.
    if (out.code == nrOk)
        convertOnSession(out, file, stream, request, decoded.get(), sidecar.get(), telemetry, locks);
    publishSplitTelemetry(out, file, telemetry, start);
    return out;
}

}  // namespace

// Leaves the planes and strides for the caller to fill in, which lets the logging code build a
// request just to show its values.
FrameRequest buildFrameRequest(std::int32_t width, std::int32_t height, ZelPixelFormat format,
                               std::int32_t fullRangeFallback, const NrOpenOptions& options,
                               FrameReadStrategy strategy) {
    FrameRequest request;
    request.width = width;
    request.height = height;
    request.format = static_cast<std::int32_t>(format);
    request.fullRange = outputFullRange(format, fullRangeFallback, options.color_range);
    request.strategy = strategy;
    // Starts at 0 and becomes 1 for limited or 2 for full; any other color_range leaves it at 0.
    request.colourRangeOverride = 0;
    if (options.color_range == nrColorRangeLimited) request.colourRangeOverride = 1;
    if (options.color_range == nrColorRangeFull) request.colourRangeOverride = 2;
    request.colourMatrix = 2;
    return request;
}

bool syncFramePipelineEnabled() {
    // The static initializer runs once, even with several threads arriving together, so the choice
    // is logged once and later changes to the variable have no effect.
    static const bool split = [] {
        const bool enabled = envFlag("ZELKOR_SYNC_FRAME_PIPELINE", true);
        ZEL_LOG_INFO("[PIPELINE] synchronous frame path={}", enabled ? "split_decode_conversion" : "legacy_monolithic");
        return enabled;
    }();
    return split;
}

NrResult& readFrameIntoPlanes(NrResult& out, nr_file* file, const NrOpenOptions& options, std::int32_t colourMatrix,
                              std::int32_t frameIndex, const FramePlanesTarget& target, FrameReadStrategy strategy,
                              std::uint16_t requestWord, const DecodingObjectLocks& locks) {
    const SteadyClock::time_point start = SteadyClock::now();
    // Comes before any lock or decode, so a bad target costs no work and leaves the file's
    // position untouched.
    if (!isValidFrameTarget(target)) {
        out = NrResult(nrError);
        return out;
    }
    FrameRequest request = requestForTarget(target, options, colourMatrix, strategy, requestWord);
    if (!syncFramePipelineEnabled()) return readLegacy(out, file, request, frameIndex, locks.decode);
    return readSplit(out, file, request, frameIndex, locks, start);
}

NrResult& NerithReadFrameToBuffer(NrResult& out, nr_file* file, const NrFileHeader& header,
                                  const NrOpenOptions& options, std::int32_t colourMatrix, std::int32_t frameIndex,
                                  const HostFrameFormat& frameFormat, std::uint8_t* const planes[8],
                                  const std::int32_t rowBytes[8], FrameReadStrategy strategy,
                                  std::uint16_t requestWord, std::mutex& decodeMutex, std::mutex& conversionMutex,
                                  ConversionSession** sessionSlot) {
    FramePlanesTarget target;
    target.width = frameFormat.width;
    target.height = frameFormat.height;
    target.format = zelFormatForHostFormat(frameFormat.pixelFormat);
    // The header's range is handed over together with the host format, and the result serves as
    // the fallback from which outputFullRange works out the request's range.
    target.fullRangeFallback = fullRangeForHostFormat(frameFormat.pixelFormat, header.fullRange);
    target.planes = planes;
    target.rowBytes = rowBytes;
    // The cheap switches come first, so a normal read skips the extra validation. That validation
    // also ensures rowBytes is not null before the message reads its first three entries.
    if (perfVerboseEnabled() && zlog::accepts(zlog::info) && isValidFrameTarget(target)) {
        // Built for display alone; the real request is made later from the same inputs, so the
        // logged range agrees with the one used.
        const FrameRequest shown = buildFrameRequest(target.width, target.height, target.format,
                                                     target.fullRangeFallback, options, strategy);
        ZEL_LOG_INFO("[PERF] host frame request adobe_pix_fmt={} ({}) zelkor_pix_fmt={} ({}) width={} height={} "
                     "range={} strategy={} row_bytes=[{},{},{}]",
                     frameFormat.pixelFormat, hostPixelFormatName(frameFormat.pixelFormat),
                     static_cast<std::int32_t>(target.format), pixelFormatName(target.format), target.width,
                     target.height, shown.fullRange, static_cast<std::int32_t>(strategy), rowBytes[0], rowBytes[1],
                     rowBytes[2]);
    }
    return readFrameIntoPlanes(out, file, options, colourMatrix, frameIndex, target, strategy, requestWord,
                               DecodingObjectLocks{decodeMutex, conversionMutex, sessionSlot});
}
