// The video processor's blit on the CPU: the source rectangle of an NV12 or P010 slice, scaled to
// the destination rectangle and converted from the stream colour space to the output colour space
// (BGRA or NV12 output), through libswscale.
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "platform/d3d11/D3D11SoftwareObjects.h"

namespace d3d11sw {
namespace {

struct YuvSpace {
    // Stays negative for a colour space that is not in the table below; callers test the sign to
    // reject it.
    int coefficients = -1;  // SWS_CS_*
    bool full = false;
};

// RGB colour spaces fall through to the default, so an RGB space given for a YCbCr side is refused
// along with unknown values.
YuvSpace yuvSpace(DXGI_COLOR_SPACE_TYPE space) {
    switch (space) {
        case DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P601: return {SWS_CS_ITU601, false};
        case DXGI_COLOR_SPACE_YCBCR_FULL_G22_LEFT_P601: return {SWS_CS_ITU601, true};
        case DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P709: return {SWS_CS_ITU709, false};
        case DXGI_COLOR_SPACE_YCBCR_FULL_G22_LEFT_P709: return {SWS_CS_ITU709, true};
        case DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P2020: return {SWS_CS_BT2020, false};
        case DXGI_COLOR_SPACE_YCBCR_FULL_G22_LEFT_P2020: return {SWS_CS_BT2020, true};
        default: return {};
    }
}

// Empty and inverted rectangles fail. The signed tests come first and prove right and bottom
// positive, so the casts to UINT cannot turn a negative edge into a huge one.
bool rectInside(const RECT& r, UINT width, UINT height) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && UINT(r.right) <= width &&
           UINT(r.bottom) <= height;
}

struct Picture {
    std::uint8_t* data[4] = {};
    int linesize[4] = {};
};

// The planes of a texture subresource from the rectangle's top-left corner (even for NV12/P010).
Picture pictureAt(Texture& texture, UINT subresource, const RECT& r) {
    Picture picture;
    const UINT element = bytesPerElement(texture.desc().Format);
    const int pitch = int(texture.rowPitch());
    // With a pitch of 4096, a P010 rectangle at left 64, top 32 starts 32 * 4096 + 64 * 2 = 131200
    // bytes into the luma plane.
    picture.data[0] = texture.plane(subresource, 0) + std::size_t(r.top) * pitch + std::size_t(r.left) * element;
    picture.linesize[0] = pitch;
    if (isPlanarYuv(texture.desc().Format)) {
        // Rows are halved but the byte offset along the row is not, because half as many chroma
        // positions hold two samples each. The same rectangle starts 16 * 4096 + 128 = 65664 bytes
        // into the chroma plane. An odd left would land between the two samples of a pair.
        picture.data[1] = texture.plane(subresource, 1) + std::size_t(r.top / 2) * pitch + std::size_t(r.left) * element;
        picture.linesize[1] = pitch;
    }
    return picture;
}

// Studio-range RGB keeps 16..235.
void compressToStudioRgb(const Picture& picture, int width, int height) {
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture.data[0] + std::size_t(y) * picture.linesize[0];
        // Adding 127 rounds the division: 0 becomes 16, 128 becomes 126 and 255 becomes 235. The
        // loop stops at three components, leaving alpha as it was.
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) row[4 * x + c] = std::uint8_t(16 + (row[4 * x + c] * 219 + 127) / 255);
    }
}

}  // namespace

// Checks formats, colour spaces and rectangles before allocating or writing anything, so a request
// refused with E_INVALIDARG leaves the target untouched.
HRESULT runVideoProcessorBlt(VideoProcessor& processor, VideoProcessorOutputView& output,
                             VideoProcessorInputView& input) {
    Texture& source = *input.texture;
    Texture& target = *output.texture;
    const auto& in = source.desc();
    const auto& out = target.desc();
    const YuvSpace inputSpace = yuvSpace(processor.inputColorSpace);
    const bool rgbOutput = out.Format == DXGI_FORMAT_B8G8R8A8_UNORM;
    if (!isPlanarYuv(in.Format) || (!rgbOutput && out.Format != DXGI_FORMAT_NV12) || inputSpace.coefficients < 0)
        return E_INVALIDARG;
    // Kept for RGB output, which is scaled to full range even when studio range is asked for; the
    // reduction to 16..235 follows after scaling.
    YuvSpace outputSpace{SWS_CS_ITU709, true};
    if (rgbOutput) {
        if (processor.outputColorSpace != DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709 &&
            processor.outputColorSpace != DXGI_COLOR_SPACE_RGB_STUDIO_G22_NONE_P709)
            return E_INVALIDARG;
    } else {
        outputSpace = yuvSpace(processor.outputColorSpace);
        if (outputSpace.coefficients < 0) return E_INVALIDARG;
    }
    const RECT wholeInput{0, 0, std::int32_t(in.Width), std::int32_t(in.Height)};
    const RECT wholeOutput{0, 0, std::int32_t(out.Width), std::int32_t(out.Height)};
    const RECT from = processor.sourceRectSet ? processor.sourceRect : wholeInput;
    const RECT to = processor.destinationRectSet ? processor.destinationRect : wholeOutput;
    const RECT targetRect = processor.targetRectSet ? processor.targetRect : wholeOutput;
    if (!rectInside(from, in.Width, in.Height) || !rectInside(to, out.Width, out.Height) ||
        !rectInside(targetRect, out.Width, out.Height))
        return E_INVALIDARG;
    // Chroma is shared by 2 x 2 pixels, so a rectangle must start on even coordinates in a
    // subsampled picture. A BGRA target has no such limit, and widths and heights may be odd.
    if ((from.left | from.top) & 1 || (!rgbOutput && ((to.left | to.top) & 1))) return E_INVALIDARG;

    const int sourceWidth = from.right - from.left, sourceHeight = from.bottom - from.top;
    const int outputWidth = to.right - to.left, outputHeight = to.bottom - to.top;
    // Whatever is not NV12 is taken as P010, which relies on the isPlanarYuv test above.
    const AVPixelFormat sourceFormat = in.Format == DXGI_FORMAT_NV12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_P010LE;
    const AVPixelFormat outputFormat = rgbOutput ? AV_PIX_FMT_BGRA : AV_PIX_FMT_NV12;
    SwsContext* scaler = sws_alloc_context();
    if (scaler == nullptr) return E_OUTOFMEMORY;
    // The options have to be in place before sws_init_context, which builds the scaler from them.
    av_opt_set_int(scaler, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_double(scaler, "param0", 0.0, 0);
    av_opt_set_double(scaler, "param1", 0.0, 0);
    av_opt_set_int(scaler, "srcw", sourceWidth, 0);
    av_opt_set_int(scaler, "srch", sourceHeight, 0);
    av_opt_set_int(scaler, "src_format", sourceFormat, 0);
    av_opt_set_int(scaler, "dstw", outputWidth, 0);
    av_opt_set_int(scaler, "dsth", outputHeight, 0);
    av_opt_set_int(scaler, "dst_format", outputFormat, 0);
    av_opt_set_int(scaler, "src_range", inputSpace.full ? 1 : 0, 0);
    av_opt_set_int(scaler, "dst_range", outputSpace.full ? 1 : 0, 0);
    if (sws_init_context(scaler, nullptr, nullptr) < 0) {
        sws_freeContext(scaler);
        return E_FAIL;
    }
    // Called after initialisation, on a ready context. Brightness 0 with contrast and saturation
    // at 1 << 16, which is 1.0 in 16.16 fixed point, leaves the picture unadjusted.
    sws_setColorspaceDetails(scaler, sws_getCoefficients(inputSpace.coefficients), inputSpace.full ? 1 : 0,
                             sws_getCoefficients(outputSpace.coefficients), outputSpace.full ? 1 : 0, 0, 1 << 16,
                             1 << 16);
    // Both pictures point straight into texture storage, so sws_scale reads and writes the
    // textures in place. The output is always subresource 0, as an output view has no slice.
    const Picture sourcePicture = pictureAt(source, input.slice, from);
    const Picture outputPicture = pictureAt(target, 0, to);
    const int scaled = sws_scale(scaler, sourcePicture.data, sourcePicture.linesize, 0, sourceHeight,
                                 outputPicture.data, outputPicture.linesize);
    sws_freeContext(scaler);
    if (scaled <= 0) return E_FAIL;
    // Works on the finished pixels of the destination rectangle only; running it twice over the
    // same pixels would compress them twice.
    if (rgbOutput && processor.outputColorSpace == DXGI_COLOR_SPACE_RGB_STUDIO_G22_NONE_P709)
        compressToStudioRgb(outputPicture, outputWidth, outputHeight);
    // Reached only on success, so a refused or failed blit is not recorded.
    recordBlt(processor.inputColorSpace, processor.outputColorSpace);
    return S_OK;
}

// An unsupported combination is not an error: the call returns S_OK with supported at 0. The
// answer is cleared before the injected failure is looked up, so a failing call also leaves 0.
HRESULT VideoProcessorEnumerator::CheckVideoProcessorFormatConversion(DXGI_FORMAT inputFormat,
                                                                      DXGI_COLOR_SPACE_TYPE inputColorSpace,
                                                                      DXGI_FORMAT outputFormat,
                                                                      DXGI_COLOR_SPACE_TYPE outputColorSpace,
                                                                      BOOL* supported) {
    if (supported == nullptr) return E_INVALIDARG;
    *supported = 0;
    if (const HRESULT hr = injectedResult(D3D11Call::CheckVideoProcessorFormatConversion); FAILED(hr)) return hr;
    const bool rgbOut = outputColorSpace == DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709 ||
                        outputColorSpace == DXGI_COLOR_SPACE_RGB_STUDIO_G22_NONE_P709;
    // These tests mirror the ones in runVideoProcessorBlt, using the same yuvSpace table. A format
    // or colour space added to one must be added to the other, or the answer here will not match
    // what the blit accepts.
    const bool inputOk = isPlanarYuv(inputFormat) && yuvSpace(inputColorSpace).coefficients >= 0;
    // Format and colour space have to agree: BGRA with a YCbCr space, or NV12 with an RGB space,
    // gives 0.
    const bool outputOk = (outputFormat == DXGI_FORMAT_B8G8R8A8_UNORM && rgbOut) ||
                          (outputFormat == DXGI_FORMAT_NV12 && yuvSpace(outputColorSpace).coefficients >= 0);
    *supported = inputOk && outputOk ? 1 : 0;
    return S_OK;
}

}  // namespace d3d11sw
