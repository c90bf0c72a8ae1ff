/*
 * Decides whether a decoded frame may stand for the requested timestamp and records the verdict in
 * the per-file request state. Both timestamps are turned into frame numbers, and the timestamp
 * check on the accurate range has the final say, whether or not the numbers agree. A frame that
 * fails with a different number goes on to the notice code, whose counters live in the same
 * per-file state and so carry over from one request to the next.
 */
#include "engine/read/FrameValidation.h"

#include <fmt/format.h>

#include "Adobe/cvHost.h"
#include "engine/decode/GlobalFrameCache.h"
#include "engine/state/NrFile.h"
#include "engine/timing/Timestamps.h"
#include "foundation/Logger.h"

const char* const supportContactAddress = ZELKOR_CONTACT_ADDRESS;

namespace {

// The contact follows after a single space, so the sentence has to lead into it, as in "report
// at".
std::string withContact(const char* sentence) { return fmt::format("{} {}", sentence, supportContactAddress); }

void reportTimeWentBackwardsOnce(nr_file* file) {
    DecodePosition& position = file->nr_video_stream.position;
    if (!position.forFile.timeWentBackwards || position.forFile.timeWentBackwardsReported) return;
    // Set before the message is issued, so later frames of this file return early above.
    position.forFile.timeWentBackwardsReported = 1;
    // Only the log lines of this notice matter; the validation result stays as it is.
    nrResultMessage(nrSkipped,
                    fmt::format("Time went backwards, this file is likely broken {}", stripExtendedPathPrefix(file->path)),
                    withContact("If you believe this diagnostic is wrong, please let us know at"));
}

// Only picks the word for the debug line. With a range of [0, 1000], a frame at 500 and a request
// for 200, the request lies before the frame's own time, which makes it "leading".
bool isLeadingFrame(bool verified, std::int64_t frameTs, std::int64_t requestedTs, const TimestampRange& range) {
    return verified && frameTs != AV_NOPTS_VALUE && frameTs > requestedTs && range.start == 0 &&
           rangeContains(range, requestedTs);
}

// A frame that does not present the request: a notice while the per-file limits allow one.
NrResult mismatchNotice(nr_file* file, std::int64_t requested, std::int64_t got) {
    VideoDecoderState& state = file->nr_video_stream;
    const char* path = stripExtendedPathPrefix(file->path);
    // This branch comes before the reduce_warnings test, so that option does not silence it. Its
    // counter is also read further down: after one replacement here, the ordinary mismatch notices
    // stay silent for the file.
    if (state.position.forRequest.overshootAfterSeek) {
        state.logs.frameReplacementWarnings += 1;
        if (state.logs.frameReplacementWarnings <= 3)
            return nrResultMessage(
                nrSkipped,
                fmt::format("Replaced frame {} with frame {} due to a contract violation (seek went forward) in file {}",
                            requested, got, path),
                "Your file might be a live recording and / or a variable framerate (VFR) file.");
        return NrResult(nrSkipped);
    }
    const bool quiet = file->options.reduce_warnings.value_or(false);
    if (quiet || state.logs.frameReplacementWarnings != 0) return NrResult(nrSkipped);
    // Counted only when not silenced. Mismatches 1 and 2 name their frames, the third gives one
    // summary, and from the fourth on the bare skipped code is returned.
    state.logs.outputMismatchCount += 1;
    if (state.logs.outputMismatchCount <= 2)
        return nrResultMessage(
            nrSkipped, fmt::format("Frame {} was unavailable; returned frame {} in file {}", requested, got, path),
            withContact("The requested and returned frame timestamps did not match after seeking or decoding. See the "
                        "Zelkor log for seek details and please report reproducible cases at"));
    if (state.logs.outputMismatchCount == 3)
        return nrResultMessage(
            nrSkipped, fmt::format("Multiple frame requests returned non-matching frames in file {}", path),
            withContact("The cause may be seeking, decoding, timestamps, or cache state. See the Zelkor log for "
                        "details and please report reproducible cases at"));
    return NrResult(nrSkipped);
}

}  // namespace

std::string formatTimestampRange(const TimestampRange& range) { return fmt::format("[{}, {}]", range.start, range.end); }

NrResult validateOutputFrame(nr_file* file, const AVFrame* frame, std::int64_t requestedTs,
                             const TimestampRange& accurateRange, bool verified, bool forward) {
    VideoDecoderState& state = file->nr_video_stream;
    const FrameTimestamp frameTs = frameTimestampWithSource(frame);
    if (frame == nullptr || !isPresentationTimestamp(frameTs)) {
        // outputFrame keeps its earlier value here, so it means something only while
        // outputFrameKnown is 1.
        state.request.outputFrameKnown = 0;
        state.request.exactMatch = 0;
        return nrResultMessage(nrSkipped, "No verified presentation timestamp",
                               "The decoded picture has only a decode timestamp or no timestamp.");
    }
    state.request.exactMatch = 0;
    const std::int64_t requested = timestampToFrame(file, requestedTs);
    const std::int64_t got = timestampToFrame(file, frameTs.timestamp);
    state.request.outputFrameKnown = 1;
    state.request.outputFrame = static_cast<std::int32_t>(got);
    // Runs before the verdict, so an accepted frame can trigger this notice too.
    reportTimeWentBackwardsOnce(file);
    const bool presents = verifyPresentationInRange(frameTs, accurateRange, verified, forward,
                                                    makeTimestampConversion(file, requestedTs));
    // Equal numbers alone are not enough: if the timestamp check fails, the request is skipped
    // without a notice and exactMatch stays 0.
    if (requested == got) {
        state.request.exactMatch = presents ? 1 : 0;
        return NrResult(presents ? nrOk : nrSkipped);
    }
    if (presents) {
        const char* kind = isLeadingFrame(verified, frameTs.timestamp, requestedTs, accurateRange) ? "leading" : "VFR";
        ZEL_LOG_DEBUG("[SEEK] filling verified {} presentation range file='{}' requested_frame={} got_frame={} "
                      "requested_ts={} got_ts={} acc_range={}",
                      kind, file->path, requested, got, requestedTs, frameTs.timestamp,
                      formatTimestampRange(accurateRange));
        // exactMatch means the frame covers the request, not that the numbers agree: asked for 10
        // and given a verified frame 8 whose range covers it, outputFrame is 8 and exactMatch is
        // 1.
        state.request.exactMatch = 1;
        return NrResult();
    }
    // Logged for every mismatch that gets this far, even once the notice limits are used up.
    ZEL_LOG_FN(zlog::warning, "validateOutputFrame", "Replaced frame {} with {}, ts: {} {}", requested, got, requestedTs,
               frameTs.timestamp);
    return mismatchNotice(file, requested, got);
}
