/*
 * Turns one delivered host frame into an RGB picture and saves it as a PNG. The frame first
 * becomes an FFmpeg frame by one of three routes: pointing at the host's memory where FFmpeg knows
 * the layout, rearranging packed VUYA bytes into planes, or running v210 data through a decoder.
 * All three then share one conversion to RGB24 at the same size, followed by the encoder. A
 * failure comes back as false with a reason in the error string.
 */
#include "host/program/FramePng.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace simhost {

namespace {

// The free function clears the pointer it is given, here only the deleter's own copy. Holding
// frames, contexts and packets this way lets each early return below release them.
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Becomes the source range given to the scaler. In 8-bit limited range luma 16 is black and 235
// white; in full range 0 and 255 are.
bool isFullRange(uint32_t format)
{
    return format == PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709_FullRange ||
           format == PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_PLANAR_8u_709_FullRange ||
           format == PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709_FullRange;
}

// The FFmpeg layout that reads the host buffer in place, or NONE.
AVPixelFormat directFormat(uint32_t format)
{
    if (format == PrPixelFormat_BGRA_4444_8u) return AV_PIX_FMT_BGRA;
    if (format == PrPixelFormat_ARGB_4444_8u) return AV_PIX_FMT_ARGB;
    if (format == PrPixelFormat_BGRX_4444_8u) return AV_PIX_FMT_BGR0;
    if (format == PrPixelFormat_BGRA_4444_16u) return AV_PIX_FMT_BGRA64LE;
    if (format == PrPixelFormat_UYVY_422_8u_709) return AV_PIX_FMT_UYVY422;
    // The limited and full range variants share one memory layout, so the range is lost here and
    // isFullRange has to supply it later.
    if (format == PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709 ||
        format == PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709_FullRange ||
        format == PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_PLANAR_8u_709 ||
        format == PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_PLANAR_8u_709_FullRange)
        return AV_PIX_FMT_YUV420P;
    if (format == PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709 ||
        format == PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709_FullRange)
        return AV_PIX_FMT_P010LE;
    // NONE is not yet a failure: writeFramePng goes on to try the VUYA and v210 routes.
    return AV_PIX_FMT_NONE;
}

// A frame that points into the host buffer (rows top-down through negative strides where needed).
FramePtr wrapBuffer(const SimFrame& frame, AVPixelFormat pixelFormat)
{
    // The frame gets no buffer reference of its own, so freeing it leaves the host memory alone,
    // and the SimFrame must outlive it. With a stride of 7680 in a bottom-up buffer, linesize is
    // -7680 and each next row down the picture lies 7680 bytes lower in memory.
    FramePtr out(av_frame_alloc());
    out->format = pixelFormat;
    out->width = frame.buffer.width;
    out->height = frame.buffer.height;
    for (int p = 0; p < frame.buffer.planeCount; ++p) {
        out->data[p] = const_cast<uint8_t*>(frame.row(p, 0));
        out->linesize[p] = frame.buffer.bottomUp ? -frame.buffer.planes[p].stride : frame.buffer.planes[p].stride;
    }
    return out;
}

// V, U, Y, A bytes per pixel, bottom-up, into a new YUVA 4:4:4 frame.
FramePtr unpackVuya(const SimFrame& frame)
{
    FramePtr out(av_frame_alloc());
    out->format = AV_PIX_FMT_YUVA444P;
    out->width = frame.buffer.width;
    out->height = frame.buffer.height;
    // Format and size must be set before this call, which derives the planes from them. Alignment
    // 0 lets FFmpeg choose the row padding, so the loop steps by linesize and not by width.
    if (av_frame_get_buffer(out.get(), 0) < 0) return nullptr;
    for (int y = 0; y < out->height; ++y) {
        const uint8_t* src = frame.row(0, y);
        for (int x = 0; x < out->width; ++x) {
            // FFmpeg orders the planes Y, U, V, A, hence V going to plane 2. Pixel x = 2 is read
            // from bytes 8 to 11 of the row.
            out->data[2][y * out->linesize[2] + x] = src[4 * x];
            out->data[1][y * out->linesize[1] + x] = src[4 * x + 1];
            out->data[0][y * out->linesize[0] + x] = src[4 * x + 2];
            out->data[3][y * out->linesize[3] + x] = src[4 * x + 3];
        }
    }
    return out;
}

// v210 rows through FFmpeg's v210 decoder (rows laid out at its 48-pixel alignment).
FramePtr decodeV210(const SimFrame& frame, std::string& error)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_V210);
    // A missing decoder and a failed allocation both leave the context null, so one check covers
    // them.
    CodecPtr context(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!context) {
        error = "no v210 decoder";
        return nullptr;
    }
    // Raw v210 data has no header, so the decoder can learn the size only from here.
    context->width = frame.buffer.width;
    context->height = frame.buffer.height;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        error = "cannot open the v210 decoder";
        return nullptr;
    }
    // v210 packs 6 pixels into 16 bytes, so 48 pixels take 128. A width of 1920 gives 40 * 128 =
    // 5120 bytes, and 1280 rounds up to 27 blocks, 3456 bytes.
    const int stride = (frame.buffer.width + 47) / 48 * 128;
    PacketPtr packet(av_packet_alloc());
    if (av_new_packet(packet.get(), stride * frame.buffer.height) < 0) {
        error = "out of memory";
        return nullptr;
    }
    // A new packet's payload is uninitialised; clearing it gives the tail of each row beyond
    // rowSize a fixed value.
    std::memset(packet->data, 0, size_t(packet->size));
    for (int y = 0; y < frame.buffer.height; ++y) {
        std::memcpy(packet->data + ptrdiff_t(y) * stride, frame.row(0, y), size_t(frame.buffer.planes[0].rowSize));
    }
    FramePtr out(av_frame_alloc());
    // Each v210 frame stands alone, so one packet yields its picture without draining the decoder.
    // The frame holds its own reference to the pixels and outlives the context.
    if (avcodec_send_packet(context.get(), packet.get()) < 0 || avcodec_receive_frame(context.get(), out.get()) < 0) {
        error = "the v210 decoder refused the frame";
        return nullptr;
    }
    return out;
}

bool encodePng(const AVFrame* rgb, const std::string& path, std::string& error)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    CodecPtr context(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!context) {
        error = "no PNG encoder";
        return false;
    }
    context->width = rgb->width;
    context->height = rgb->height;
    context->pix_fmt = AV_PIX_FMT_RGB24;
    // The encoder wants a valid time base even for a single picture; the value does not affect the
    // pixels.
    context->time_base = AVRational{1, 25};
    PacketPtr packet(av_packet_alloc());
    if (avcodec_open2(context.get(), codec, nullptr) < 0 || avcodec_send_frame(context.get(), rgb) < 0 ||
        avcodec_receive_packet(context.get(), packet.get()) < 0) {
        error = "the PNG encoder failed";
        return false;
    }
    // Opened only once the encoding has succeeded, because "wb" empties an existing file.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write " + path;
        return false;
    }
    const bool written = std::fwrite(packet->data, 1, size_t(packet->size), file) == size_t(packet->size);
    // Closing flushes what stdio still buffers, so a full disk may show up only here. It runs
    // before either result is tested, so that a short write also releases the file.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace

bool writeFramePng(const SimFrame& frame, const std::string& path, std::string& error)
{
    if (!frame.ok()) {
        error = "no frame to write";
        return false;
    }
    const uint32_t format = frame.buffer.pixelFormat;
    FramePtr source;
    if (AVPixelFormat direct = directFormat(format); direct != AV_PIX_FMT_NONE) {
        source = wrapBuffer(frame, direct);
    } else if (format == PrPixelFormat_VUYA_4444_8u || format == PrPixelFormat_VUYA_4444_8u_709) {
        source = unpackVuya(frame);
    } else if (format == PrPixelFormat_V210_422_10u_709) {
        source = decodeV210(frame, error);
        // Returns at once to keep the decoder's own reason, which the general message below would
        // replace.
        if (!source) return false;
    }
    if (!source) {
        error = std::string("cannot show ") + hostPixelFormatName(format);
        return false;
    }
    // Source and target sizes are equal, so the filter matters only for bringing subsampled chroma
    // up to full resolution.
    SwsContext* scaler = sws_getContext(source->width, source->height, AVPixelFormat(source->format), source->width,
                                        source->height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler == nullptr) {
        error = "no scaler for the frame";
        return false;
    }
    // The host's YUV formats are BT.709; only the _FullRange ones use the full range.
    sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_ITU709), isFullRange(format) ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    FramePtr rgb(av_frame_alloc());
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = source->width;
    rgb->height = source->height;
    // The scaler runs only if the target has memory; it returns the number of rows written.
    bool ok = av_frame_get_buffer(rgb.get(), 0) >= 0 &&
              sws_scale(scaler, source->data, source->linesize, 0, source->height, rgb->data, rgb->linesize) > 0;
    // A plain pointer without a deleter, so it is freed before the result is examined.
    sws_freeContext(scaler);
    if (!ok) {
        error = "the frame could not be converted";
        return false;
    }
    return encodePng(rgb.get(), path, error);
}

}  // namespace simhost
