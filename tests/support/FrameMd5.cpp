/*
 * Packs a picture's planes into one buffer and hashes that, so row padding in the source never
 * changes the result. The frame version hands over to the plane version, and that to the byte
 * version.
 */
#include "support/FrameMd5.h"

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

namespace zeltest {

std::string frameMd5(const AVFrame* frame) {
    return planesMd5(frame->data, frame->linesize, frame->format, frame->width, frame->height);
}

std::string planesMd5(const std::uint8_t* const data[4], const int linesize[4], int format, int width, int height) {
    const AVPixelFormat pixelFormat = static_cast<AVPixelFormat>(format);
    // Alignment 1 here must match the copy below, or the buffer and the packed rows would differ
    // in size.
    const int size = av_image_get_buffer_size(pixelFormat, width, height, 1);
    if (size <= 0) return "";
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    av_image_copy_to_buffer(bytes.data(), size, data, linesize, pixelFormat, width, height, 1);
    return bytesMd5(bytes);
}

std::string bytesMd5(const std::vector<std::uint8_t>& bytes) {
    std::uint8_t digest[16];
    av_md5_sum(digest, bytes.data(), bytes.size());
    static const char* const hex = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : digest) {
        // High half first: the byte 0x3A becomes "3a".
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

}  // namespace zeltest
