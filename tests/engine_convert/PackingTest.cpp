// v210 and VUYA output: against ffmpeg's own v210 encoder and yuv444p output, and against an
// unpacker written here for row tails, out-of-range samples and every source layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "ConvertTestSupport.h"
#include "engine/convert/CpuPixelConversion.h"
#include "engine/convert/V210Packing.h"
#include "support/TestSupport.h"

using namespace convtest;

namespace {

std::string sizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// One 10-bit sample of a 4:2:2 frame (planar or P210, either byte order).
std::uint32_t sample(const AVFrame* f, int plane, int row, int index) {
    const std::uint8_t* p = f->data[plane] + std::ptrdiff_t(row) * f->linesize[plane] + 2 * index;
    const bool be = f->format == AV_PIX_FMT_YUV422P10BE || f->format == AV_PIX_FMT_P210BE;
    const std::uint32_t v = be ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
    const bool planar = f->format == AV_PIX_FMT_YUV422P10BE || f->format == AV_PIX_FMT_YUV422P10LE;
    return planar ? (v & 0x3FF) : (v >> 6);
}

// Converts with the engine into a v210 buffer and returns path and bytes.
struct Converted {
    NrResult result;
    std::string path;
    OutputBuffer output;
};

Converted convert(const AVFrame* frame, ZelPixelFormat format, int width, int height, bool bottomUp, int fullRange,
                  int rowBytes0 = 0) {
    ConvertTarget target;
    Converted c{NrResult(), "", OutputBuffer(format, width, height, bottomUp, rowBytes0)};
    c.result =
        convertFrameWithState(target.context(), target.video().conversion, c.output.request(fullRange), frame, nullptr);
    c.path = target.video().request.convertPath;
    return c;
}

// A yuv422p10le picture whose samples run through the codes, wrapping at 1024 (every code where
// the picture is large enough), in luma and both chroma planes, each plane holding codes of both
// reserved ends, 0-3 and 1020-1023 (made by the command line's geq), as a raw file; its bytes.
std::string everyCodePicture(const std::filesystem::path& raw, int width, int height) {
    return ffmpegRawOutput({"-f", "lavfi", "-i", "color=size=" + sizeText(width, height) + ":rate=25", "-frames:v", "1",
                            "-vf",
                            "format=yuv422p10le,geq=lum='mod(X*7+Y*13,1024)':cb='mod(X*11+Y*5+2,1024)':"
                            "cr='mod(X*21+Y*37+1,1024)'",
                            "-pix_fmt", "yuv422p10le", "-f", "rawvideo", raw.string()},
                           raw);
}

// The planes of the 4:2:2 frame that lack the codes v210 reserves at either end, as "plane 1 lacks
// 1020-1023" lines; empty when every plane holds codes in 0-3 and in 1020-1023.
std::string reservedCodesMissing(const AVFrame* frame) {
    std::string missing;
    for (int plane = 0; plane < 3; ++plane) {
        int low = 0, high = 0;
        for (int row = 0; row < frame->height; ++row)
            for (int x = 0; x < (plane == 0 ? frame->width : (frame->width + 1) / 2); ++x) {
                const std::uint32_t code = sample(frame, plane, row, x);
                low += code < 4;
                high += code > 1019;
            }
        if (low == 0) missing += "plane " + std::to_string(plane) + " lacks 0-3\n";
        if (high == 0) missing += "plane " + std::to_string(plane) + " lacks 1020-1023\n";
    }
    return missing;
}

}  // namespace

// The command line's encoder keeps every sample within 4-1019 (v210 reserves the codes outside), on
// pictures that hold them; so must the engine's packing, directly and after scaling.
TEST(V210Output, MatchesFfmpegV210EncoderDirectAndScaled) {
    zeltest::TempDir folder;
    struct Case {
        bool everyCode;  // a picture of every code rather than the test pattern
        int width, height, outWidth, outHeight;
        const char* path;
    } cases[] = {{false, 96, 8, 96, 8, "cpu_direct_v210_yuv422p10"},
                 {false, 330, 6, 330, 6, "cpu_direct_v210_yuv422p10"},
                 {false, 320, 240, 192, 120, "sws_scale_frame_yuv422p10_to_v210"},
                 {true, 192, 48, 192, 48, "cpu_direct_v210_yuv422p10"},
                 {true, 200, 8, 200, 8, "cpu_direct_v210_yuv422p10"},
                 {true, 384, 96, 192, 48, "sws_scale_frame_yuv422p10_to_v210"}};
    for (const Case& c : cases) {
        const std::string name = std::string(c.everyCode ? "every_code_" : "pattern_") + sizeText(c.width, c.height);
        SCOPED_TRACE(name + " -> " + sizeText(c.outWidth, c.outHeight));
        const auto source = folder.path() / (name + "_yuv422p10le.raw");
        const std::string raw = c.everyCode ? everyCodePicture(source, c.width, c.height)
                                            : testPicture(folder.path(), AV_PIX_FMT_YUV422P10LE, c.width, c.height);
        ASSERT_FALSE(raw.empty());
        if (c.everyCode) {
            FramePtr frame = frameFromRaw(raw, AV_PIX_FMT_YUV422P10LE, c.width, c.height);
            ASSERT_NE(frame, nullptr) << raw.size();
            EXPECT_EQ(reservedCodesMissing(frame.get()), "") << "the picture lacks reserved codes at either end";
        }
        const auto reference = folder.path() / ("ref_" + name + ".v210");
        const std::string expected = ffmpegRawOutput(
            {"-f", "rawvideo", "-pix_fmt", "yuv422p10le", "-s", sizeText(c.width, c.height), "-i",
             c.everyCode ? source.string()
                         : (folder.path() / ("src_" + sizeText(c.width, c.height) + "_yuv422p10le.raw")).string(),
             "-vf", "scale=" + sizeText(c.outWidth, c.outHeight) + ":flags=bilinear:in_range=tv:out_range=tv", "-c:v",
             "v210", "-f", "rawvideo", reference.string()},
            reference);
        ASSERT_FALSE(expected.empty());
        FramePtr frame = frameFromRaw(raw, AV_PIX_FMT_YUV422P10LE, c.width, c.height);
        frame->color_range = AVCOL_RANGE_MPEG;
        Converted out = convert(frame.get(), ZelPixelFormat::V210_422P10U, c.outWidth, c.outHeight, false, 0);
        ASSERT_EQ(out.result.code, 0) << out.result.details;
        EXPECT_EQ(out.path, c.path);
        // Whole groups of 6 pixels are laid out alike; the encoder fills a row's last, partial group
        // its own way and pads its rows to 128 bytes.
        const int rowLength = c.outWidth / 6 * 16;
        const int ownStride = (c.outWidth + 5) / 6 * 16;
        const int encoderStride = (c.outWidth + 47) / 48 * 128;
        const std::string actual = out.output.packed();
        for (int row = 0; row < c.outHeight; ++row) {
            ASSERT_EQ(actual.substr(size_t(row) * ownStride, rowLength), expected.substr(size_t(row) * encoderStride, rowLength))
                << "row " << row;
        }
    }
}

namespace {

// A 10-bit 4:2:2 frame of random 16-bit samples (bits above the 10 that count included).
FramePtr randomFrame(AVPixelFormat format, int width, int height, std::mt19937& random) {
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    for (int p = 0; p < 3 && frame->buf[p]; ++p)
        for (size_t i = 0; i < frame->buf[p]->size; ++i) frame->buf[p]->data[i] = static_cast<std::uint8_t>(random());
    return frame;
}


// The expected 10-bit values of one group: luma clamped to the last pixel, chroma to the last pair,
// every sample to 4-1019.
void expectRow(const AVFrame* f, const std::uint8_t* out, int row) {
    const bool planar = f->format == AV_PIX_FMT_YUV422P10BE || f->format == AV_PIX_FMT_YUV422P10LE;
    const int w = f->width, c = (w + 1) / 2;
    for (int g = 0; g * 6 < w; ++g) {
        std::uint32_t words[4];
        std::memcpy(words, out + 16 * g, 16);
        std::uint32_t got[12];
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 3; ++k) {
                got[i * 3 + k] = (words[i] >> (10 * k)) & 0x3FF;
                ASSERT_EQ(words[i] >> 30, 0u);
            }
        std::uint32_t y[6], cb[3], cr[3];
        for (int k = 0; k < 6; ++k) y[k] = sample(f, 0, row, std::min(6 * g + k, w - 1));
        for (int j = 0; j < 3; ++j) {
            const int ci = std::min(std::min(6 * g + 2 * j, w - 1) / 2, c - 1);
            cb[j] = planar ? sample(f, 1, row, ci) : sample(f, 1, row, 2 * ci);
            cr[j] = planar ? sample(f, 2, row, ci) : sample(f, 1, row, 2 * ci + 1);
        }
        const std::uint32_t want[12] = {cb[0], y[0], cr[0], y[1], cb[1], y[2], cr[1], y[3], cb[2], y[4], cr[2], y[5]};
        for (int i = 0; i < 12; ++i) ASSERT_EQ(got[i], std::clamp(want[i], 4u, 1019u)) << "group " << g << " sample " << i << " row " << row;
    }
}

}  // namespace

TEST(V210Output, TailsAndOutOfRangeSamplesAgreeWithUnpackerForEveryLayoutAndPacker) {
    std::mt19937 random(7);
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV422P10BE, AV_PIX_FMT_P210LE, AV_PIX_FMT_P210BE};
    for (AVPixelFormat format : formats) {
        for (int width = 1; width <= 40; ++width) {
            SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + " width " + std::to_string(width));
            FramePtr frame = randomFrame(format, width, 3, random);
            std::string packed[2];
            for (int i = 0; i < 2; ++i) {
                OutputBuffer output(ZelPixelFormat::V210_422P10U, width, 3, i == 1);
                FrameRequest request = output.request(0);
                ASSERT_TRUE(packV210FrameWith(frame.get(), &request, format,
                                              i == 0 ? V210RowPacker::portable : V210RowPacker::ssse3));
                packed[i] = output.packed();
                const int rowLength = (width + 5) / 6 * 16;
                for (int row = 0; row < 3; ++row)
                    expectRow(frame.get(), reinterpret_cast<const std::uint8_t*>(packed[i].data()) + row * rowLength, row);
            }
            EXPECT_EQ(packed[0], packed[1]) << "portable and SSSE3 rows differ";
        }
    }
}

TEST(V210Output, Ssse3RowPackerPacksWholeGroupsWhileEightLumaRemain) {
    if (!v210Ssse3Available()) GTEST_SKIP() << "no SSSE3 on this CPU";
    std::vector<std::uint16_t> luma(20, 0x3FF), cb(10, 1), cr(10, 2);
    std::vector<std::uint32_t> out(16);
    EXPECT_EQ(packV210Rows(luma.data(), cb.data(), cr.data(), out.data(), 20), 18);  // at 18 only 2 luma remain
    EXPECT_EQ(packV210Rows(luma.data(), cb.data(), cr.data(), out.data(), 7), 0);
    EXPECT_EQ(out[0], 4u | 1019u << 10 | 4u << 20);  // within 4-1019
}

TEST(V210Output, RefusesFramesThatDoNotFit) {
    std::mt19937 random(1);
    FramePtr frame = randomFrame(AV_PIX_FMT_YUV422P10LE, 12, 2, random);
    OutputBuffer output(ZelPixelFormat::V210_422P10U, 12, 2);
    FrameRequest request = output.request(0);
    const std::string before = output.packed();
    FrameRequest narrow = request;
    narrow.rowBytes[0] = 31;  // two groups need 32
    FrameRequest scaled = request;
    scaled.width = 6;
    EXPECT_FALSE(packV210Frame(frame.get(), &narrow, AV_PIX_FMT_YUV422P10LE));
    EXPECT_FALSE(packV210Frame(frame.get(), &scaled, AV_PIX_FMT_YUV422P10LE));
    EXPECT_FALSE(packV210Frame(frame.get(), &request, AV_PIX_FMT_YUV420P10LE));
    EXPECT_EQ(output.packed(), before);
}

TEST(VuyaOutput, MatchesCommandLineYuv444PackedBottomUp) {
    zeltest::TempDir folder;
    const std::string raw = testPicture(folder.path(), AV_PIX_FMT_YUV420P, 320, 240);
    ASSERT_FALSE(raw.empty());
    for (const bool full : {false, true}) {
        const auto reference = folder.path() / (std::string("vuya_") + (full ? "full" : "limited") + ".raw");
        const std::string yuv444 = ffmpegRawOutput(
            {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "320x240", "-i",
             (folder.path() / "src_320x240_yuv420p.raw").string(), "-vf",
             std::string("scale=200:150:flags=bilinear:in_range=tv:out_range=") + (full ? "pc" : "tv") +
                 ":in_color_matrix=bt709,format=yuv444p",
             "-f", "rawvideo", reference.string()},
            reference);
        ASSERT_EQ(yuv444.size(), 3u * 200 * 150);
        std::string expected(4u * 200 * 150, '\0');
        const size_t n = 200 * 150;
        for (size_t i = 0; i < n; ++i) {
            expected[4 * i] = yuv444[2 * n + i];
            expected[4 * i + 1] = yuv444[n + i];
            expected[4 * i + 2] = yuv444[i];
            expected[4 * i + 3] = char(255);
        }
        FramePtr frame = frameFromRaw(raw, AV_PIX_FMT_YUV420P, 320, 240);
        frame->color_range = AVCOL_RANGE_MPEG;
        frame->colorspace = AVCOL_SPC_BT709;
        Converted out = convert(frame.get(), ZelPixelFormat::VUYA, 200, 150, true, full ? 1 : 0);
        ASSERT_EQ(out.result.code, 0) << out.result.details;
        EXPECT_EQ(firstDifference(out.output.packed(), expected), -1);
    }
}
