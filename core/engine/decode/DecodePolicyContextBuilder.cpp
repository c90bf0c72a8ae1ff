#include "engine/decode/DecodePolicyContextBuilder.h"

#include <algorithm>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "engine/state/FrameRequest.h"
#include "engine/state/NrFile.h"
#include "gpu/GpuDecodeMode.h"

namespace {

struct SourceShape {
    int format = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;
};

SourceShape sourceShape(const VideoDecoderState& video) {
    SourceShape shape;
    if (video.codecContext != nullptr) {
        shape = {video.codecContext->pix_fmt, video.codecContext->width, video.codecContext->height};
    }
    if (video.stream != nullptr && video.stream->codecpar != nullptr) {
        const AVCodecParameters* parameters = video.stream->codecpar;
        if (shape.format == AV_PIX_FMT_NONE) shape.format = parameters->format;
        if (shape.width <= 0) shape.width = parameters->width;
        if (shape.height <= 0) shape.height = parameters->height;
    }
    return shape;
}

}  // namespace

DecodePolicyContext makeDecodePolicyContext(const nr_file* file, const VideoDecoderState& video,
                                            const FrameRequest* request) {
    DecodePolicyContext context;
    if (request != nullptr) {
        context.intent = request->intent;
        context.isolatedRequest = request->auxiliaryFile;
        context.requestedWidth = request->width;
        context.requestedHeight = request->height;
    }
    context.hardwareCandidates = file != nullptr && !hwaccelCandidateBackends(file->options).empty() ? 1 : 0;
    const bool framesContext = video.codecContext != nullptr && video.codecContext->hw_frames_ctx != nullptr;
    context.hardwareContext =
        video.hardware.decodeActive != 0 || video.hardware.deviceRef != nullptr || framesContext ? 1 : 0;
    context.hardwareTransfer = video.run.hwTransferToCpu;
    const SourceShape shape = sourceShape(video);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(shape.format));
    context.sourceDepth = descriptor != nullptr ? descriptor->comp[0].depth : 0;
    if (shape.width > 0 && shape.height > 0 && context.requestedWidth > 0 && context.requestedHeight > 0) {
        const int byWidth = std::max(1, shape.width / context.requestedWidth);
        const int byHeight = std::max(1, shape.height / context.requestedHeight);
        context.downscaleFactor = std::max(byWidth, byHeight);
    }
    return context;
}
