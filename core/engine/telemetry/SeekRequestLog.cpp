/*
 * Writes the debug lines that tell how a frame request was met. logSeekRequestSummary takes the
 * last seek among the request's events, counts the frames returned after it and relates them to
 * the requested frame; a signature list and a suppression flag in the decoding state keep repeats
 * out of the log. ScopedSlowAccurateFrameLog does not use that state: it holds a start time and
 * decides in its destructor whether to report.
 */
#include "engine/telemetry/SeekRequestLog.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "engine/file/FfmpegHelpers.h"
#include "engine/state/NrFile.h"
#include "foundation/Logger.h"
#include "foundation/NrResult.h"

namespace {

bool isSeekKind(const SeekEvent& event) {
    return event.kind == seekEventDemuxerSeek || event.kind == seekEventReadSeek;
}

const char* anchorKeyframeText(const SeekEvent& seek, const SeekingTable& table) {
    if (seek.kind == seekEventReadSeek) return "not_applicable";
    // Answered before the lookup, because an empty table would miss for any timestamp and wrongly
    // read as "false".
    if (table.empty()) return "unknown";
    // The lookup is by the seek's timestamp, not its frame number, and needs an exact hit.
    return table.find(seek.second) != table.end() ? "true" : "false";
}

// Asked only when the output was not exact. nrOk has no case of its own, so a read that succeeded
// without a confirmed exact frame gets the default text.
const char* fallbackReason(int code) {
    switch (code) {
        case nrSkipped: return "non_matching_output_frame";
        case nrEof: return "target_not_reached_before_eof";
        case nrOutOfMemory: return "decoder_out_of_memory";
        case nrError: return "decode_or_seek_error";
        default: return "output_not_validated";
    }
}

}  // namespace

void logSeekRequestSummary(nr_file* file, VideoDecoderState& state, const std::vector<SeekEvent>& events,
                           int frameIndex, std::int64_t requestedTs, int strategy, int resultCode) {
    // Searching backwards finds the last seek. After a seek, two frames, a second seek and three
    // frames, the second seek is described and only the three frames count.
    auto seekIt = std::find_if(events.rbegin(), events.rend(), isSeekKind);
    // A request met without a seek writes no line and adds no signature.
    if (seekIt == events.rend()) return;
    const SeekEvent& seek = *seekIt;
    std::int64_t decodedFrames = 0, prerollFrames = 0;
    const SeekEvent* firstDecoded = nullptr;
    // The base() of a reverse iterator points one past the element found, so the loop starts at
    // the event right after the seek.
    for (auto it = seekIt.base(); it != events.end(); ++it) {
        if (it->kind != seekEventFrameReturned) continue;
        decodedFrames += 1;
        if (firstDecoded == nullptr) firstDecoded = &*it;
        // With frame 100 requested and frames 96 to 100 returned, five frames are decoded and four
        // of them are preroll.
        if (it->first < frameIndex) prerollFrames += 1;
    }
    const char* anchor = anchorKeyframeText(seek, state.seekingTable.groups);
    const std::int32_t outputFrame = state.request.outputFrameKnown ? state.request.outputFrame : -1;
    const bool exact = state.request.outputFrameKnown && state.request.exactMatch && resultCode == nrOk;
    const char* reason = exact ? "none" : fallbackReason(resultCode);
    const char* method = seek.kind == seekEventReadSeek ? "read_seek" : "seek";
    // The placeholder keeps "no frame decoded" apart from a real offset of 0 in the signature.
    const std::int64_t firstOffset = firstDecoded != nullptr ? firstDecoded->first - frameIndex : AV_NOPTS_VALUE;
    // Widened to 64 bits before subtracting, since the difference of two 32-bit frame numbers may
    // not fit in 32 bits. The smallest 32-bit value marks an unknown output frame.
    const std::int64_t outputOffset = state.request.outputFrameKnown
                                          ? static_cast<std::int64_t>(outputFrame) - frameIndex
                                          : std::numeric_limits<std::int32_t>::min();
    // Uses offsets from the requested frame instead of absolute numbers: requests for 100 and 500
    // that both seek to a point 4 frames earlier and otherwise behave alike share one signature
    // and log once.
    std::string signature = fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", method, anchor, seek.first - frameIndex, firstOffset,
                                        outputOffset, decodedFrames, resultCodeName(resultCode), reason);
    auto& signatures = state.logs.seekSignatures;
    // Checked before the limit, so a repeat of a known signature stays silent and never sets off
    // the suppression line.
    if (std::find(signatures.begin(), signatures.end(), signature) != signatures.end()) return;
    if (signatures.size() < seekLogSignatureLimit) {
        signatures.push_back(std::move(signature));
        ZEL_LOG_FN(zlog::debug, "logSeekRequestSummary",
                   "[SEEK] nr_file#{} stream={} strategy={} requested_frame={} requested_pts={} method={} "
                   "seek_anchor_frame={} seek_anchor_pts={} anchor_keyframe={} first_decoded_frame={} "
                   "first_decoded_pts={} decoded_frames={} preroll_frames={} output_frame={} exact_match={} result={} "
                   "fallback_reason={}",
                   file->id, state.handles.streamIndex, strategy != 0 ? "fast" : "accurate", frameIndex, requestedTs,
                   method,
                   seek.first, seek.second, anchor, firstDecoded != nullptr ? firstDecoded->first : -1,
                   firstDecoded != nullptr ? firstDecoded->second : AV_NOPTS_VALUE, decodedFrames, prerollFrames,
                   outputFrame, exact ? 1 : 0, resultCodeName(resultCode), reason);
        return;
    }
    // Reached first by the 33rd distinct signature, which writes the suppression line. Later new
    // ones are neither stored nor logged.
    if (state.logs.seekSuppressed) return;
    state.logs.seekSuppressed = 1;
    ZEL_LOG_FN(zlog::debug, "logSeekRequestSummary", "[SEEK] nr_file#{} stream={} further_distinct_signatures_suppressed limit={}",
               file->id, state.handles.streamIndex, seekLogSignatureLimit);
}

// Keeps a reference to path and the bare outputKind pointer. Both must outlive this object,
// because the destructor reads them; a temporary string passed as path would be gone by then.
ScopedSlowAccurateFrameLog::ScopedSlowAccurateFrameLog(const std::string& path, std::int32_t fileId,
                                                       std::int32_t streamIndex, std::int32_t requestedFrame,
                                                       const char* outputKind,
                                                       std::chrono::steady_clock::time_point start)
    : path_(path), fileId_(fileId), streamIndex_(streamIndex), requestedFrame_(requestedFrame),
      outputKind_(outputKind), start_(start) {}

ScopedSlowAccurateFrameLog::~ScopedSlowAccurateFrameLog() {
    // Destructors are noexcept by default, so an exception from formatting or logging would end
    // the process if it got out.
    try {
        const double elapsed = elapsedMsSince(start_);
        // A lookup of 999.9 ms stays silent and one of 1000.0 ms is logged.
        if (elapsed < 1000.0 || !zlog::accepts(zlog::debug)) return;
        ZEL_LOG_FN(zlog::debug, "ScopedSlowAccurateFrameLog::~ScopedSlowAccurateFrameLog",
                   "[SEEK] slow_frame_lookup strategy=accurate output={} file='{}' nr_file#{} stream={} "
                   "requested_frame={} elapsed_ms={:.3f} threshold_ms={:.0f}",
                   outputKind_, path_, fileId_, streamIndex_, requestedFrame_, elapsed, 1000.0);
    } catch (...) {
    }
}
