/*
 * Chooses how a D3D11 hardware frame reaches the requested pixel format and refuses, with a reason
 * string, what the converter does not cover. The plan starts from the requested format, which
 * gives a provisional path and kind. Colour metadata is then gathered from frame, decoder and
 * stream and judged, and the YUV outputs must also pass a rule that their signal stays unchanged.
 * A refusal at either stage sets the kind back to none. Separately, the input check walks the
 * frame's FFmpeg contexts and hands out the device, texture and slice. Tests run in a fixed order,
 * so the first failure names the reason.
 */
#include "gpu/D3D11ConversionPlan.h"

#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
}

#include "engine/state/FrameRequest.h"
#include "engine/state/ConversionContext.h"
#include "foundation/EnvSwitches.h"

namespace {

// The switch is read on the first call and kept, so changing the environment variable later in the
// process has no effect.
bool rgbConvertEnabled() {
    static const bool enabled = envFlagEnabled("ZELKOR_ENABLE_D3D11_RGB_CONVERT");
    return enabled;
}

// FFmpeg stores the frames context in the data of the buffer reference. The result is borrowed and
// stays valid only while the frame holds that reference.
const AVHWFramesContext* framesOf(const AVFrame* frame) {
    if (frame == nullptr || frame->hw_frames_ctx == nullptr) return nullptr;
    return reinterpret_cast<const AVHWFramesContext*>(frame->hw_frames_ctx->data);
}

bool isProRes(const ConversionSource& picture) { return picture.stream.codecId == AV_CODEC_ID_PRORES; }

// The frame's value, else the decoder's, else the stream's: the first that is not `unspecified`.
// ProRes keeps an unspecified frame value.
template <class T>
T firstSpecified(const ConversionSource& picture, T frameValue, T decoderValue, T streamValue, T unspecified,
                 bool proResKeepsFrame) {
    if (frameValue != unspecified) return frameValue;
    // This must precede the decoder test: an untagged ProRes transfer or primaries value stays
    // unspecified, and decideColour then refuses it instead of relying on the container's tag.
    if (proResKeepsFrame && isProRes(picture)) return unspecified;
    if (picture.codecContext != nullptr && decoderValue != unspecified) return decoderValue;
    // The stream value may itself be unspecified; the caller has to handle that.
    return streamValue;
}

// Fills the colour record that decideColour judges. Arguments are evaluated before firstSpecified
// runs, so each decoder field needs its own null guard here. Only transfer and primaries pass true
// for the ProRes exception; an untagged ProRes chroma location still falls back to decoder and
// stream.
void resolveColour(const ConversionSource& picture, const AVFrame* frame, const FrameRequest* request,
                   D3D11ColorCheck& color, std::int32_t& matrix) {
    const AVCodecContext* decoder = picture.codecContext;
    const VideoStreamFacts& stream = picture.stream;
    color.chromaLocation = firstSpecified(
        picture, frame->chroma_location,
        decoder != nullptr ? decoder->chroma_sample_location : AVCHROMA_LOC_UNSPECIFIED, stream.chromaLocation,
        AVCHROMA_LOC_UNSPECIFIED, false);
    color.transfer =
        firstSpecified(picture, frame->color_trc, decoder != nullptr ? decoder->color_trc : AVCOL_TRC_UNSPECIFIED,
                       stream.colorTransfer, AVCOL_TRC_UNSPECIFIED, true);
    color.primaries = firstSpecified(
        picture, frame->color_primaries, decoder != nullptr ? decoder->color_primaries : AVCOL_PRI_UNSPECIFIED,
        stream.colorPrimaries, AVCOL_PRI_UNSPECIFIED, true);
    color.colorRange = resolveOutputColorRange(picture, frame, request);
    matrix = resolveFrameColorSpace(picture, frame);
}

// The default stands for BT.2020 because decideColour has already returned for every matrix not
// listed in its own switch.
AVColorPrimaries primariesFor(std::int32_t matrix) {
    switch (matrix) {
        case AVCOL_SPC_BT709: return AVCOL_PRI_BT709;
        case AVCOL_SPC_BT470BG: return AVCOL_PRI_BT470BG;
        case AVCOL_SPC_SMPTE170M: return AVCOL_PRI_SMPTE170M;
        default: return AVCOL_PRI_BT2020;
    }
}

// The accepted curves are the standard dynamic range ones; PQ and HLG are not among them and are
// refused.
bool supportedTransfer(AVColorTransferCharacteristic transfer) {
    return transfer == AVCOL_TRC_BT709 || transfer == AVCOL_TRC_GAMMA22 || transfer == AVCOL_TRC_SMPTE170M ||
           transfer == AVCOL_TRC_BT2020_10 || transfer == AVCOL_TRC_BT2020_12;
}

// The colour verdict: null when the metadata is complete and supported, else the reason.
const char* decideColour(D3D11ColorCheck& color, std::int32_t matrix) {
    // Both BT.601 matrices share kind 1 but keep their own primaries: a SMPTE 170M matrix with
    // BT.470BG primaries passes this switch and is refused below.
    switch (matrix) {
        case AVCOL_SPC_BT709: color.matrixKind = 2; break;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M: color.matrixKind = 1; break;
        case AVCOL_SPC_BT2020_NCL: color.matrixKind = 3; break;
        case AVCOL_SPC_UNSPECIFIED: return "d3d11_color_space_unspecified";
        default: return "d3d11_color_space_unsupported";
    }
    if (color.colorRange != AVCOL_RANGE_MPEG && color.colorRange != AVCOL_RANGE_JPEG)
        return "d3d11_color_range_unspecified";
    if (color.primaries == AVCOL_PRI_UNSPECIFIED) return "d3d11_color_primaries_unspecified";
    if (color.primaries != primariesFor(matrix)) return "d3d11_color_primaries_unsupported";
    if (color.transfer == AVCOL_TRC_UNSPECIFIED) return "d3d11_color_transfer_unspecified";
    if (!supportedTransfer(color.transfer)) return "d3d11_color_transfer_unsupported";
    if (color.chromaLocation == AVCHROMA_LOC_UNSPECIFIED) return "d3d11_chroma_location_unspecified";
    // Left siting matches the LEFT colour spaces that the video processor is given for its YCbCr
    // input.
    if (color.chromaLocation != AVCHROMA_LOC_LEFT) return "d3d11_chroma_location_unsupported";
    return nullptr;
}

// The unchanged-signal rule of the YUV outputs, which are not colour-converted: null when it holds.
const char* yuvSignalRefusal(D3D11ConversionPlan& plan, const AVFrame* frame, const FrameRequest& request) {
    // Without colour conversion the samples keep the source matrix, so only BT.709, kind 2, may
    // pass.
    if (plan.color.matrixKind != 2) return "d3d11_yuv_matrix_conversion_verify_blocked";
    // The request must state the range as exactly 0 or 1; another value agrees with neither source
    // range and is refused.
    const bool rangeAgrees = (plan.color.colorRange == AVCOL_RANGE_JPEG && request.fullRange == 1) ||
                             (plan.color.colorRange == AVCOL_RANGE_MPEG && request.fullRange == 0);
    if (!rangeAgrees) return "d3d11_yuv_range_conversion_verify_blocked";
    const AVHWFramesContext* frames = framesOf(frame);
    // A frame without a frames context gets NONE here, which fails both source format tests below.
    const int softwareFormat = frames != nullptr ? frames->sw_format : AV_PIX_FMT_NONE;
    const bool sameSize = frame->width == request.width && frame->height == request.height;
    // Equal sizes have a ratio of 1, for which the factor is 0, so sameSize has to be tested
    // separately.
    const std::int32_t factor = d3d11ExactScaleFactor(frame->width, frame->height, request.width, request.height);
    if (plan.kind == d3d11KindYuv420p10u) {
        if (softwareFormat != AV_PIX_FMT_P010LE) return "d3d11_yuv420p10u_source_conversion_verify_blocked";
        if (!sameSize && factor == 0) return "d3d11_yuv420p10u_scaled_verify_blocked";
        return nullptr;
    }
    if (softwareFormat != AV_PIX_FMT_NV12) return "d3d11_yuv420p_source_conversion_verify_blocked";
    // Scaled 4:2:0 output needs a chroma row, half the width, that divides into the shader's
    // four-sample writes. Going from 2568 x 1440 to 1284 x 720 has factor 2, but 1284 % 8 is 4
    // (642 chroma samples), so it is refused.
    if (!sameSize && (factor == 0 || request.width % 8 != 0)) return "d3d11_yuv420p_scaled_verify_blocked";
    // Besides judging, this renames the path for an even request of the frame's size; an odd one
    // keeps the path chosen by the planner.
    if (sameSize && request.width > 0 && request.height > 0 && request.width % 2 == 0 && request.height % 2 == 0)
        plan.path = "d3d11_direct_yuv420p_nv12";
    return nullptr;
}

}  // namespace

std::int64_t d3d11ConvertMinimumPixels() {
    static const std::int64_t minimum = [] {
        std::string value = getEnvString("ZELKOR_GPU_CONVERT_MIN_PIXELS");
        if (value.empty()) value = getEnvString("ZELKOR_GPU_BGRA_MIN_PIXELS");
        if (value.empty()) return std::int64_t(921600);
        // Text without a leading number parses as 0, which removes the minimum altogether.
        const int parsed = std::atoi(value.c_str());
        return std::int64_t(parsed < 1 ? 0 : parsed);
    }();
    return minimum;
}

// For 3840 x 2160, a request of 1920 x 1080 gives 2 and 960 x 540 gives 4. A request of 1280 x 720
// divides evenly but gives 3, so the result is 0.
std::int32_t d3d11ExactScaleFactor(std::int32_t frameWidth, std::int32_t frameHeight, std::int32_t requestWidth,
                                   std::int32_t requestHeight) {
    // Testing for positive sizes first also keeps the remainders below from dividing by zero.
    if (requestWidth <= 0 || requestHeight <= 0 || requestWidth % 2 != 0 || requestHeight % 2 != 0) return 0;
    if (frameWidth % requestWidth != 0 || frameHeight % requestHeight != 0) return 0;
    const std::int32_t factor = frameWidth / requestWidth;
    // Both axes must shrink equally: 3840 x 2160 to 1920 x 540 gives 2 and 4, hence 0.
    if (factor != frameHeight / requestHeight || (factor != 2 && factor != 4)) return 0;
    return factor;
}

// Each test makes the next one possible: contexts are checked for null and type before they are
// cast or followed. On a late refusal the input record may already be partly filled, so callers
// should use it only after true.
bool checkD3D11ConvertInput(const AVFrame* frame, const FrameRequest* request, ZelPixelFormat output,
                            GpuConvertOutputCheck* check, D3D11ConvertInput* input) {
    if (frame == nullptr || request == nullptr || check == nullptr || input == nullptr) return false;
    const auto refuse = [check](const char* reason) {
        check->reason = reason;
        return false;
    };
    if (!validateHardwareConvertOutput(request, output, check, "d3d11", 1)) return false;
    if (frame->format != AV_PIX_FMT_D3D11) return refuse("d3d11_wrong_input");
    // The product is widened to 64 bits before multiplying. With the default minimum, 1280 x 720
    // is exactly 921,600 and passes, while 1280 x 718 is 919,040 and stays on the CPU.
    if (std::int64_t(frame->width) * frame->height < d3d11ConvertMinimumPixels()) return refuse("cpu_small_frame");
    if (frame->hw_frames_ctx == nullptr || frame->data[0] == nullptr) return refuse("d3d11_missing_hw_frame");
    const AVHWFramesContext* frames = framesOf(frame);
    if (frames == nullptr || frames->format != AV_PIX_FMT_D3D11 || frames->device_ref == nullptr)
        return refuse("d3d11_wrong_frames_ctx");
    const AVHWDeviceContext* device = frames->device_ctx;
    if (device == nullptr || device->type != AV_HWDEVICE_TYPE_D3D11VA) return refuse("d3d11_wrong_device_ctx");
    // The type of hwctx depends on the device type, so this cast is valid only after the D3D11VA
    // test above.
    auto* record = static_cast<AVD3D11VADeviceContext*>(device->hwctx);
    if (record == nullptr || record->device == nullptr || record->device_context == nullptr)
        return refuse("d3d11_missing_device");
    // These pointers are borrowed without AddRef; the frame must outlive their use.
    input->device = record;
    input->texture = reinterpret_cast<ID3D11Texture2D*>(frame->data[0]);
    // For D3D11 frames FFmpeg keeps the texture in data[0] and the array index, stored as a
    // pointer value, in data[1].
    input->arraySlice = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(frame->data[1]));
    if (input->texture == nullptr) return refuse("d3d11_missing_texture");
    input->texture->GetDesc(&input->desc);
    if (input->desc.Format != DXGI_FORMAT_NV12 && input->desc.Format != DXGI_FORMAT_P010)
        return refuse("d3d11_unsupported_input_format");
    return true;
}

// The plan starts out as unsupported with kind none, so an early return is already a refusal;
// supported becomes true only after the last test.
D3D11ConversionPlan planD3D11Conversion(const ConversionSource& picture, const AVFrame* frame,
                                        const FrameRequest* request) {
    D3D11ConversionPlan plan;
    if (request == nullptr) {
        plan.fallbackReason = "d3d11_invalid_request";
        return plan;
    }
    if (frame == nullptr || frame->format != AV_PIX_FMT_D3D11) {
        plan.fallbackReason = "d3d11_wrong_input";
        return plan;
    }
    const bool sameSize = frame->width == request->width && frame->height == request->height;
    // False covers factor 4 and also sizes with no exact factor. The quarter path names below are
    // therefore provisional until yuvSignalRefusal has rejected factor 0.
    const bool half = d3d11ExactScaleFactor(frame->width, frame->height, request->width, request->height) == 2;
    switch (static_cast<ZelPixelFormat>(request->format)) {
        case ZelPixelFormat::BGRA_32:
            plan.path = "d3d11_bgra";
            // The kind is still none here, and the colour record keeps its defaults because this
            // returns before colour is resolved.
            if (!rgbConvertEnabled()) {
                plan.fallbackReason = "d3d11_bgra_verify_blocked";
                return plan;
            }
            plan.kind = d3d11KindBgra;
            break;
        case ZelPixelFormat::YUV420P:
            plan.path = sameSize ? "d3d11_yuv420p"
                                 : (half ? "d3d11_compute_half_yuv420p_nv12" : "d3d11_compute_quarter_yuv420p_nv12");
            plan.kind = d3d11KindYuv420p;
            break;
        case ZelPixelFormat::YUV420P10U:
            plan.path = sameSize ? "d3d11_direct_yuv420p10u_p010"
                                 : (half ? "d3d11_compute_half_yuv420p10u_p010" : "d3d11_compute_quarter_yuv420p10u_p010");
            plan.kind = d3d11KindYuv420p10u;
            break;
        default: return plan;
    }
    std::int32_t matrix = AVCOL_SPC_UNSPECIFIED;
    resolveColour(picture, frame, request, plan.color, matrix);
    const char* colourRefusal = decideColour(plan.color, matrix);
    plan.color.colorOk = colourRefusal == nullptr;
    plan.color.reason = colourRefusal != nullptr ? colourRefusal : "";
    plan.color.outputFullRange = request->fullRange;
    plan.color.rgbOutput = plan.kind == d3d11KindBgra;
    // The path keeps its name on a refusal, so a caller can tell which conversion was turned down;
    // kind and reason carry the verdict.
    if (!plan.color.colorOk) {
        plan.kind = d3d11KindNone;
        plan.fallbackReason = plan.color.reason;
        return plan;
    }
    if (plan.kind == d3d11KindYuv420p || plan.kind == d3d11KindYuv420p10u) {
        if (const char* refusal = yuvSignalRefusal(plan, frame, *request)) {
            plan.kind = d3d11KindNone;
            plan.fallbackReason = refusal;
            return plan;
        }
    }
    plan.supported = true;
    plan.fallbackReason = "";
    return plan;
}
