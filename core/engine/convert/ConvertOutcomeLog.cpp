/*
 * Ends a conversion call: it gives back the mapped frame, completes the timings, stores the path
 * in the request status and logs the outcome once for each distinct signature. The signatures are
 * kept in the context's log records and compared as text. Once their number reaches the limit, one
 * last line says that further ones are left out. The result itself is handed on unchanged.
 */
#include "engine/convert/ConvertOutcomeLog.h"

#include <algorithm>

#include <fmt/format.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include "engine/file/FfmpegHelpers.h"
#include "engine/state/FrameConversionState.h"
#include "foundation/Logger.h"
#include "engine/state/NrFileRole.h"

namespace {

const char* orUnknown(const char* text) { return text != nullptr ? text : "unknown"; }
// May return a pointer into the text, so the text must outlive the log call.
const char* orNone(const std::string& text) { return text.empty() ? "none" : text.c_str(); }

struct RangeView {
    std::int32_t effective;
    std::int32_t overridden;
};

// Only 1 (limited) and 2 (full) count as an override; other values leave the working frame's range
// in force. With a working range of 1, an override of 2 gives {2, 1} and an override of 0 gives
// {1, 0}.
RangeView rangeView(const FrameRequest* request, const ConversionSnapshot& working) {
    const std::int32_t override = request->colourRangeOverride;
    const bool set = override == 1 || override == 2;
    return {set ? override : working.colorRange(), set ? 1 : 0};
}

zlog::Severity severityFor(int code) {
    if (code == nrOk) return zlog::info;
    if (code == nrSkipped) return zlog::warning;
    return zlog::error;
}

}  // namespace

NrResult ConvertCallRecord::logConvertOutcomeOnce(NrResult&& result, const std::string& path) {
    // Drops the mapped picture's references but keeps the frame itself in the state for the next
    // call.
    if (mapped) av_frame_unref(state.workFrames[conversionMappedFrame]);
    FrameRequestStatus& status = context.request;
    const DecoderRunStatus& run = context.run;
    DecoderLogOnce& logs = context.logs;
    const ConversionIdentity& identity = context.identity;
    RequestTimings& timings = status.timings;
    timings.convertMs = elapsedMsSince(start);
    const double measured = timings.convertScaleMs + timings.convertPackMs;
    // Setup is what remains of the whole call after scaling and packing: 5.0 ms in all with 3.0
    // and 1.5 measured leaves 0.5. It is held at zero or above, since the parts are timed
    // separately, and it is zero when neither part was measured.
    timings.convertSetupMs = measured > 0 ? std::max(0.0, timings.convertMs - measured) : 0.0;
    status.convertPath = path;
    // Without a request there is nothing to describe, so only the timings and the path are
    // recorded.
    if (request != nullptr) {
        const RangeView range = rangeView(request, working);
        const auto& w = working.values;
        // Holds what makes two outcomes differ and leaves out the timings, which would make nearly
        // every call look new. Thread count, device names and the result's message are left out
        // too, so a change in those alone logs no new line.
        std::string signature = fmt::format(
            "{}|{}|{}|{}|{}x{}|{}|{}|{}|{}|{}|{}|{}|{}|{}x{}|{}|{}|{}|{}|{}", result.code, path, decoded.format(),
            w[0], w[1], w[2], w[3], range.effective, range.overridden, w[4], w[5], w[6], w[7], request->format,
            request->width, request->height, request->fullRange, status.transferStage, status.directConvertCapability,
            status.directConvertExpectedPath, status.directConvertFallbackReason);
        const std::vector<std::string>& signatures = logs.convertSignatures;
        const bool known = std::find(signatures.begin(), signatures.end(), signature) != signatures.end();
        // A known signature takes neither branch and logs nothing. The limit bounds both the log
        // and the list searched on each call.
        if (!known && logs.convertSignatures.size() < maxConvertLogSignatures) {
            logs.convertSignatures.push_back(std::move(signature));
            ZEL_LOG_FN(severityFor(result.code), "logConvertOutcomeOnce",
                       "[CONVERT] source_nr_file#{} context_nr_file#{} context_role={} stream={} result={} path={} "
                       "decoded_format={} working_format={} input_dimensions={}x{} detected_input_range={} "
                       "effective_input_range={} source_range_override={} colorspace={} primaries={} transfer={} "
                       "chroma_location={} output_format={} output_dimensions={}x{} output_range={} transfer_stage={} "
                       "direct_capability={} expected_direct_path={} fallback_reason=\"{}\" sws_threads={} hw_device={} "
                       "hw_frames_format={} hw_sw_format={} backend_surface={} result_message=\"{}\"",
                       identity.sourceId, identity.contextId, nrFileRoleName(identity.role),
                       context.source.streamIndex, resultCodeName(result.code), path,
                       pixFmtNameOrUnknown(static_cast<AVPixelFormat>(decoded.format())),
                       pixFmtNameOrUnknown(static_cast<AVPixelFormat>(w[0])), w[1], w[2], colorRangeName(w[3]),
                       colorRangeName(range.effective), range.overridden,
                       orUnknown(av_color_space_name(static_cast<AVColorSpace>(w[4]))),
                       orUnknown(av_color_primaries_name(static_cast<AVColorPrimaries>(w[5]))),
                       orUnknown(av_color_transfer_name(static_cast<AVColorTransferCharacteristic>(w[6]))),
                       orUnknown(av_chroma_location_name(static_cast<AVChromaLocation>(w[7]))),
                       pixelFormatName(static_cast<ZelPixelFormat>(request->format)), request->width, request->height,
                       request->fullRange == 1 ? "full" : "limited", status.transferStage,
                       status.directConvertCapability, orNone(status.directConvertExpectedPath),
                       orNone(status.directConvertFallbackReason), run.swsThreads, run.hwDevice, run.hwFramesFormat,
                       run.hwSwFormat, run.backendSurface, orNone(result.details));
        } else if (!known && !logs.convertSuppressed) {
            // Set once for these log records, so the notice is not repeated for each further new
            // signature.
            logs.convertSuppressed = 1;
            ZEL_LOG_FN(zlog::info, "logConvertOutcomeOnce",
                       "[CONVERT] source_nr_file#{} context_nr_file#{} context_role={} stream={} "
                       "further_distinct_signatures_suppressed limit={}",
                       identity.sourceId, identity.contextId, nrFileRoleName(identity.role),
                       context.source.streamIndex, maxConvertLogSignatures);
        }
    }
    // A named rvalue reference is an lvalue, so the move is spelled out. It comes last because the
    // log line above still reads the result's details.
    return std::move(result);
}
