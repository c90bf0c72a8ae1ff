/*
 * Produces reference pictures by running ffmpeg on a fixture and reshaping its raw output to the
 * host's byte layout. A run writes its frames to a temporary file, which is cut into frames of a
 * size computed in advance, repacked where the layout needs it and handed to a callback. Callers
 * collect either pictures or MD5s from it and drop them if the run fails. Delivered v210 pictures
 * go through the same tail clearing, so both sides hash alike.
 */
#include "LayoutOracle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern "C" {
#include <libavutil/md5.h>
}

#include "ConvertTestSupport.h"
#include "importer/hostsdk/HostPixelFormats.h"
#include "support/TestSupport.h"

namespace videotest {

const std::vector<HostLayout>& hostLayouts() {
    static const std::vector<HostLayout> layouts = {
        {ZelPixelFormat::YUV420P, PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709, "yuv420p"},
        {ZelPixelFormat::YUV420P10U, PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709, "p010"},
        {ZelPixelFormat::V210_422P10U, PrPixelFormat_V210_422_10u_709, "v210"},
        {ZelPixelFormat::UYVY422, PrPixelFormat_UYVY_422_8u_709, "uyvy"},
        {ZelPixelFormat::VUYA, PrPixelFormat_VUYA_4444_8u_709, "vuya"},
        {ZelPixelFormat::BGRA_32, PrPixelFormat_BGRA_4444_8u, "bgra"},
    };
    return layouts;
}

namespace {

int chromaWidth(int width) { return (width + 1) / 2; }
int chromaHeight(int height) { return (height + 1) / 2; }
// Six pixels take 16 bytes, and a started group counts whole: width 1280 gives 214 groups, 3424
// bytes.
int v210Row(int width) { return (width + 5) / 6 * 16; }
// The encoder pads rows to 48-pixel blocks of 128 bytes: width 1280 gives 27 blocks, 3456 bytes,
// 32 more than v210Row.
int v210EncoderStride(int width) { return (width + 47) / 48 * 128; }

// What the command line writes for one frame, and the filter's output format.
struct CliOutput {
    const char* format;
    std::size_t frameBytes;
};

// frameBytes must equal what ffmpeg writes per frame, since the raw file has no frame boundaries.
// For v210 the format names the filter's output, but the size is that of the padded rows its
// encoder writes.
CliOutput cliOutput(ZelPixelFormat format, int width, int height) {
    const std::size_t w = width, h = height, cw = chromaWidth(width), ch = chromaHeight(height);
    switch (format) {
    case ZelPixelFormat::YUV420P: return {"yuv420p", w * h + 2 * cw * ch};
    case ZelPixelFormat::YUV420P10U: return {"p010le", 2 * w * h + 4 * cw * ch};
    case ZelPixelFormat::V210_422P10U: return {"yuv422p10le", std::size_t(v210EncoderStride(width)) * h};
    case ZelPixelFormat::UYVY422: return {"uyvy422", 4 * cw * h};
    case ZelPixelFormat::VUYA: return {"yuv444p", 3 * w * h};
    case ZelPixelFormat::BGRA_32: return {"bgra", 4 * w * h};
    default: return {nullptr, 0};
    }
}

// The command line's frame as the host stores the picture (rows top-down, no padding).
std::string toHostPicture(std::string cli, ZelPixelFormat format, int width, int height) {
    if (format == ZelPixelFormat::V210_422P10U) {
        std::string rows;
        rows.reserve(std::size_t(v210Row(width)) * height);
        // Copies the picture part of each row and leaves the encoder's padding behind.
        for (int y = 0; y < height; ++y) rows.append(cli, std::size_t(y) * v210EncoderStride(width), v210Row(width));
        clearV210Tail(reinterpret_cast<std::uint8_t*>(rows.data()), width, height);
        return rows;
    }
    if (format == ZelPixelFormat::VUYA) {
        const std::size_t n = std::size_t(width) * height;
        std::string packed(4 * n, '\0');
        for (std::size_t i = 0; i < n; ++i) {
            // The planes follow each other as Y, U, V, so V starts at 2n: in a 4x2 picture, pixel
            // 0 takes bytes 16, 8 and 0.
            packed[4 * i] = cli[2 * n + i];
            packed[4 * i + 1] = cli[n + i];
            packed[4 * i + 2] = cli[i];
            packed[4 * i + 3] = char(255);
        }
        return packed;
    }
    return cli;
}

}  // namespace

std::size_t pictureSize(ZelPixelFormat format, int width, int height) {
    if (format == ZelPixelFormat::V210_422P10U) return std::size_t(v210Row(width)) * height;
    if (format == ZelPixelFormat::VUYA) return 4 * std::size_t(width) * height;
    return cliOutput(format, width, height).frameBytes;
}

bool convertWithFfmpeg(const std::string& path, ZelPixelFormat format, int width, int height, bool fullRange,
                       const std::function<void(std::string&&)>& frame) {
    const CliOutput out = cliOutput(format, width, height);
    if (out.format == nullptr) return false;
    const bool rgb = format == ZelPixelFormat::BGRA_32;
    const std::string filter = "scale=" + std::to_string(width) + ":" + std::to_string(height) +
                               ":flags=bilinear:out_range=" + (rgb || fullRange ? "pc" : "tv") + ",format=" + out.format;
    zeltest::TempDir folder;
    const std::string raw = (folder.path() / "frames.raw").string();
    // Passthrough keeps ffmpeg from repeating or dropping frames to fit a rate, so output index k
    // stays decoded frame k.
    std::vector<std::string> args = {"-threads", "1", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-vf", filter};
    if (format == ZelPixelFormat::V210_422P10U) args.insert(args.end(), {"-c:v", "v210"});
    args.insert(args.end(), {"-f", "rawvideo", raw});
    if (!convtest::runFfmpeg(args)) return false;
    std::ifstream in(raw, std::ios::binary);
    std::string buffer(out.frameBytes, '\0');
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())))
        frame(toHostPicture(buffer, format, width, height));
    // A failed read ends the loop; a nonzero gcount then means a leftover piece shorter than a
    // frame. The callback has already seen the whole frames by that time, so callers must discard
    // them on false.
    return in.gcount() == 0;
}

std::string md5Hex(const std::uint8_t* data, std::size_t size) {
    std::uint8_t digest[16];
    av_md5_sum(digest, data, static_cast<int>(size));
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : digest) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

// Expects rows v210Row(width) bytes apart. Width 640 leaves 4 pixels in the last group, which
// starts at byte 1696; Cb2 and all of word 3 belong to pixels 4 and 5 and become 0.
void clearV210Tail(std::uint8_t* rows, int width, int height) {
    const int used = width % 6;
    if (used == 0) return;
    // Sample order of a group: word 0 Cb0 Y0 Cr0, word 1 Y1 Cb1 Y2, word 2 Cr1 Y3 Cb2, word 3 Y4 Cr2 Y5;
    // the pixel (luma) or first pixel of the pair (chroma) each sample belongs to.
    static const int firstPixel[4][3] = {{0, 0, 0}, {1, 2, 2}, {2, 3, 4}, {4, 4, 5}};
    const std::size_t group = std::size_t(width / 6) * 16;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* tail = rows + std::size_t(y) * v210Row(width) + group;
        for (int w = 0; w < 4; ++w) {
            std::uint32_t word;
            std::memcpy(&word, tail + 4 * w, 4);
            word &= 0x3FFFFFFFu;
            for (int s = 0; s < 3; ++s)
                if (firstPixel[w][s] >= used) word &= ~(0x3FFu << (10 * s));
            std::memcpy(tail + 4 * w, &word, 4);
        }
    }
}

// The size check keeps the tail clearing inside the buffer; a v210 picture of another size is
// hashed as it came.
std::string pictureMd5(std::vector<std::uint8_t> bytes, ZelPixelFormat format, int width, int height) {
    if (format == ZelPixelFormat::V210_422P10U && bytes.size() == pictureSize(format, width, height))
        clearV210Tail(bytes.data(), width, height);
    return md5Hex(bytes.data(), bytes.size());
}

std::vector<std::string> convertedFrames(const std::string& path, ZelPixelFormat format, int width, int height) {
    std::vector<std::string> frames;
    if (!convertWithFfmpeg(path, format, width, height, false, [&](std::string&& bytes) { frames.push_back(std::move(bytes)); }))
        frames.clear();
    return frames;
}

// Both buffers must hold size bytes. Each 32-bit word is compared as three samples, and its top
// two bits are ignored.
int largestV210SampleDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
    int largest = 0;
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        std::uint32_t x, y;
        std::memcpy(&x, a + i, 4);
        std::memcpy(&y, b + i, 4);
        for (int s = 0; s < 3; ++s)
            largest = std::max(largest, std::abs(int(x >> (10 * s) & 0x3FF) - int(y >> (10 * s) & 0x3FF)));
    }
    return largest;
}

std::vector<std::string> convertedFrameMd5s(const std::string& path, ZelPixelFormat format, int width, int height,
                                            bool fullRange) {
    std::vector<std::string> md5s;
    const bool ok = convertWithFfmpeg(path, format, width, height, fullRange, [&](std::string&& bytes) {
        // toHostPicture has already cleared v210 tails, so a plain hash is comparable with
        // pictureMd5. Only the hash of each frame is kept.
        md5s.push_back(md5Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    });
    if (!ok) md5s.clear();
    return md5s;
}

}  // namespace videotest
