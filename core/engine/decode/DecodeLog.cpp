/*
 * Writes log lines that show which decode path a file really took, and reports reads past the end
 * without flooding the log. The first-frame report combines the decoder's run status with the
 * codec context and the frame itself, and a flag in the file's decoder state keeps it to one
 * report. The count of reads past the end is shared by all files in the process.
 */
#include "engine/decode/DecodeLog.h"

#include <atomic>
#include <string>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "engine/state/BenchmarkRunTag.h"
#include "engine/state/NrFile.h"
#include "engine/state/NrFileRole.h"
#include "engine/timing/Timestamps.h"
#include "foundation/EnvSwitches.h"
#include "foundation/Logger.h"

namespace {

// FFmpeg returns null for a format it does not know, including the -1 passed when there is no
// codec context.
std::string pixelFormatName(int format) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name != nullptr ? name : "unknown";
}

void logFirstFrame(nr_file* file, const AVFrame* frame, std::int64_t ts) {
    VideoDecoderState& state = file->nr_video_stream;
    const std::int64_t frameIndex = timestampToFrame(file, ts);
    const bool hw = state.run.hwDecodeUsed != 0;
    const DecoderRunStatus& run = state.run;
    // The surface's underlying format is preferred when hardware is in use and that format is
    // known; otherwise the recorded frame format is logged.
    const std::string software =
        hw && run.hwSwFormat != "none" && run.hwSwFormat != "unknown" ? run.hwSwFormat : run.hwFrameFormat;
    ZEL_LOG_INFO("[DECODE] nr_file#{} role={} parent_nr_file_id={} stream={} first_frame={} hardware_surface={} "
                 "hardware_format={} software_format={} transferred_to_cpu={} effective_backend={}",
                 file->id, nrFileRoleName(file->role), file->parent_id, state.handles.streamIndex, frameIndex,
                 state.run.backendSurface, hw ? state.run.hwFramesFormat : std::string("none"), software,
                 state.run.hwTransferToCpu ? 1 : 0, hw ? "hardware" : "software");
    const AVCodecContext* context = state.handles.codecContext;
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
                     state.run.hwTransferToCpu ? 1 : 0, frame->hw_frames_ctx != nullptr ? 1 : 0,
                     context != nullptr && context->hw_device_ctx != nullptr ? 1 : 0,
                     context != nullptr && context->hw_frames_ctx != nullptr ? 1 : 0, hw ? 1 : 0, state.run.hwDevice,
                     state.run.hwFramesFormat, state.run.hwSwFormat, state.run.backendSurface);
    }
    const std::string& tag = benchmarkRunTag();
    // The benchmark line is written only for a tagged run, whether or not verbose performance
    // logging is on.
    if (!tag.empty())
        ZEL_LOG_INFO("[AEBENCH] tag={} phase=first_frame frame_pix_fmt={} codec_pix_fmt={} sw_pix_fmt={} "
                     "transferred_from_hw_surface={}",
                     tag, framePixFmt, codecPixFmt, swPixFmt, state.run.hwTransferToCpu ? 1 : 0);
}

}  // namespace

void logFirstDecodedFrameOnce(nr_file* file, const AVFrame* frame, std::int64_t ts) {
    VideoDecoderState& state = file->nr_video_stream;
    // The flag is set after the report is written, so later frames cost one test.
    if (state.logs.firstFrameLogged) return;
    logFirstFrame(file, frame, ts);
    state.logs.firstFrameLogged = 1;
}

void logReadPastEnd() {
    static std::atomic<std::int64_t> events{0};
    // With error logging off, the event is not counted either, so the totals cover only reads that
    // could have been logged.
    if (!zlog::accepts(zlog::error)) return;
    const std::int64_t count = events.fetch_add(1) + 1;
    // Events 1 to 10 use the plain text. Event 11 has 10 earlier ones, and (10 - 10) % 1000 is 0,
    // so it is the first line with a count; the next ones are 1011 and 2011.
    const std::int64_t earlier = count - 1;
    if (count <= 10) {
        ZEL_LOG_ERROR("Reading video frame past the end of the file");
    } else if ((earlier - 10) % 1000 == 0) {
        ZEL_LOG_ERROR("Reading video frame past the end of the file  [occurred {} times]", count);
    }
}
