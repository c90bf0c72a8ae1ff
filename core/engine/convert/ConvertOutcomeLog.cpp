#include "engine/convert/ConvertOutcomeLog.h"

#include <algorithm>

#include <fmt/format.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include "engine/file/FfmpegHelpers.h"
#include "engine/state/FrameConversionState.h"
#include "engine/state/NrFile.h"
#include "foundation/Logger.h"
#include "engine/state/NrFileRole.h"

namespace {

const char* orUnknown(const char* text) { return text != nullptr ? text : "unknown"; }
const char* orNone(const std::string& text) { return text.empty() ? "none" : text.c_str(); }

struct RangeView {
    std::int32_t effective;
    std::int32_t overridden;
};

RangeView rangeView(const FrameRequest* request, const ConversionSnapshot& working) {
    const std::int32_t override = request->colourRangeOverride;
    const bool set = override == 1 || override == 2;
    return {set ? override : working.colorRange(), set ? 1 : 0};
}

std::int32_t sourceFileId(const nr_file& file) { return file.parent_id >= 0 ? file.parent_id : file.id; }

zlog::Severity severityFor(int code) {
    if (code == nrOk) return zlog::info;
    if (code == nrSkipped) return zlog::warning;
    return zlog::error;
}

}  // namespace

void ConvertCallRecord::logConvertOutcomeOnce(NrResult& out, NrResult&& result, const std::string& path) {
    if (mapped) av_frame_unref(state.workFrames[conversionMappedFrame]);
    RequestTimings& timings = video.request.timings;
    timings.convertMs = elapsedMsSince(start);
    const double measured = timings.convertScaleMs + timings.convertPackMs;
    timings.convertSetupMs = measured > 0 ? std::max(0.0, timings.convertMs - measured) : 0.0;
    video.request.convertPath = path;
    if (request != nullptr) {
        const RangeView range = rangeView(request, working);
        const auto& w = working.values;
        std::string signature = fmt::format(
            "{}|{}|{}|{}|{}x{}|{}|{}|{}|{}|{}|{}|{}|{}|{}x{}|{}|{}|{}|{}|{}", result.code, path, decoded.format(),
            w[0], w[1], w[2], w[3], range.effective, range.overridden, w[4], w[5], w[6], w[7], request->format,
            request->width, request->height, request->fullRange, video.request.transferStage,
            video.request.directConvertCapability, video.request.directConvertExpectedPath,
            video.request.directConvertFallbackReason);
        const std::vector<std::string>& signatures = video.logs.convertSignatures;
        const bool known = std::find(signatures.begin(), signatures.end(), signature) != signatures.end();
        if (!known && video.logs.convertSignatures.size() < maxConvertLogSignatures) {
            video.logs.convertSignatures.push_back(std::move(signature));
            ZEL_LOG_FN(severityFor(result.code), "logConvertOutcomeOnce",
                       "[CONVERT] source_nr_file#{} context_nr_file#{} context_role={} stream={} result={} path={} "
                       "decoded_format={} working_format={} input_dimensions={}x{} detected_input_range={} "
                       "effective_input_range={} source_range_override={} colorspace={} primaries={} transfer={} "
                       "chroma_location={} output_format={} output_dimensions={}x{} output_range={} transfer_stage={} "
                       "direct_capability={} expected_direct_path={} fallback_reason=\"{}\" sws_threads={} hw_device={} "
                       "hw_frames_format={} hw_sw_format={} backend_surface={} result_message=\"{}\"",
                       sourceFileId(file), file.id, nrFileRoleName(file.role), video.streamIndex,
                       resultCodeName(result.code), path,
                       pixFmtNameOrUnknown(static_cast<AVPixelFormat>(decoded.format())),
                       pixFmtNameOrUnknown(static_cast<AVPixelFormat>(w[0])), w[1], w[2], colorRangeName(w[3]),
                       colorRangeName(range.effective), range.overridden,
                       orUnknown(av_color_space_name(static_cast<AVColorSpace>(w[4]))),
                       orUnknown(av_color_primaries_name(static_cast<AVColorPrimaries>(w[5]))),
                       orUnknown(av_color_transfer_name(static_cast<AVColorTransferCharacteristic>(w[6]))),
                       orUnknown(av_chroma_location_name(static_cast<AVChromaLocation>(w[7]))),
                       pixelFormatName(static_cast<ZelPixelFormat>(request->format)), request->width, request->height,
                       request->fullRange == 1 ? "full" : "limited", video.request.transferStage,
                       video.request.directConvertCapability, orNone(video.request.directConvertExpectedPath),
                       orNone(video.request.directConvertFallbackReason), video.run.swsThreads, video.run.hwDevice,
                       video.run.hwFramesFormat, video.run.hwSwFormat, video.run.backendSurface,
                       orNone(result.details));
        } else if (!known && !video.logs.convertSuppressed) {
            video.logs.convertSuppressed = 1;
            ZEL_LOG_FN(zlog::info, "logConvertOutcomeOnce",
                       "[CONVERT] source_nr_file#{} context_nr_file#{} context_role={} stream={} "
                       "further_distinct_signatures_suppressed limit={}",
                       sourceFileId(file), file.id, nrFileRoleName(file.role), video.streamIndex,
                       maxConvertLogSignatures);
        }
    }
    out = std::move(result);
}
