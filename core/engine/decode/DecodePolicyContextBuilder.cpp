/*
 * Condenses a decode request, the picture's source and the decoder's run status into the one
 * context the decode policy reads. Both public overloads, one for a decoding object and one for a
 * conversion, only gather their records and pass them to the shared builder in the anonymous
 * namespace, so the two paths cannot drift apart. Nothing is written back to the inputs.
 */
#include "engine/decode/DecodePolicyContextBuilder.h"

#include <algorithm>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "engine/state/FrameRequest.h"
#include "engine/state/NrFile.h"
#include "gpu/GpuDecodeMode.h"

namespace {

// The starting values mean unknown: no pixel format, and a size of 0.
struct SourceShape {
    int format = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;
};

// The open decoder's values come first, and each one it lacks is filled from the stream's record
// on its own. A decoder with a size but no pixel format yet therefore keeps its size and borrows
// just the format.
SourceShape sourceShape(const ConversionSource& source) {
    SourceShape shape;
    if (source.codecContext != nullptr) {
        shape = {source.codecContext->pix_fmt, source.codecContext->width, source.codecContext->height};
    }
    if (shape.format == AV_PIX_FMT_NONE) shape.format = source.stream.pixelFormat;
    if (shape.width <= 0) shape.width = source.stream.width;
    if (shape.height <= 0) shape.height = source.stream.height;
    return shape;
}

// Null options: no hardware candidates.
DecodePolicyContext makeDecodePolicyContext(const NrOpenOptions* options, const ConversionSource& source,
                                            const DecoderRunStatus& run, const FrameRequest* request) {
    DecodePolicyContext context;
    if (request != nullptr) {
        context.intent = request->intent;
        context.isolatedRequest = request->auxiliaryFile;
        context.requestedWidth = request->width;
        context.requestedHeight = request->height;
    }
    // With a null request the fields above keep their defaults; the hardware and source fields
    // from here on are filled either way.
    context.hardwareCandidates = options != nullptr && !hwaccelCandidateBackends(*options).empty() ? 1 : 0;
    const bool framesContext = source.codecContext != nullptr && source.codecContext->hw_frames_ctx != nullptr;
    // One sign of hardware is enough: the active flag, a device reference, or a frames context on
    // the decoder.
    context.hardwareContext = source.hardwareDecodeActive != 0 || source.deviceRef != nullptr || framesContext ? 1 : 0;
    context.hardwareTransfer = run.hwTransferToCpu;
    const SourceShape shape = sourceShape(source);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(shape.format));
    // Bits of the first component, 8 for yuv420p and 10 for yuv420p10; 0 when the format has no
    // descriptor.
    context.sourceDepth = descriptor != nullptr ? descriptor->comp[0].depth : 0;
    // All four sizes must be known, which also keeps the divisions below from dividing by zero;
    // otherwise the factor keeps its default.
    if (shape.width > 0 && shape.height > 0 && context.requestedWidth > 0 && context.requestedHeight > 0) {
        // Whole-number division, raised to at least 1 so that enlarging counts as no downscale.
        // For 1920x1080 shown at 640x270 the width gives 3, the height 4, and the larger, 4, is
        // taken.
        const int byWidth = std::max(1, shape.width / context.requestedWidth);
        const int byHeight = std::max(1, shape.height / context.requestedHeight);
        context.downscaleFactor = std::max(byWidth, byHeight);
    }
    return context;
}

}  // namespace

DecodePolicyContext makeDecodePolicyContext(const nr_file* file, const VideoDecoderState& video,
                                            const FrameRequest* request) {
    return makeDecodePolicyContext(file != nullptr ? &file->options : nullptr, conversionSourceOf(video), video.run,
                                   request);
}

DecodePolicyContext makeDecodePolicyContext(const ConversionContext& context, const FrameRequest* request) {
    return makeDecodePolicyContext(&context.options, context.source, context.run, request);
}
