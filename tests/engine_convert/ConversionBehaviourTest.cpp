// The CPU conversion's guards and bookkeeping: output buffers that do not fit, the intermediate
// image for narrow strides, scaler rebuilds and failures, the "[CONVERT]" lines.
#include <gtest/gtest.h>

#include <algorithm>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "ConvertTestSupport.h"
#include "engine/convert/CpuPixelConversion.h"
#include "engine/state/FrameConversionState.h"
#include "engine/convert/FrameScaling.h"
#include "support/TestSupport.h"

using namespace convtest;

namespace {

// Fills each plane's whole buffer, row padding included, with one byte value: 0x60, 0x70 and 0x80
// for the first three planes. A test that needs to see rows or columns out of place has to write
// its own pattern over it. The timestamp of 40 is needed because the conversion refuses a frame
// that has none.
FramePtr grayFrame(AVPixelFormat format, int width, int height) {
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    for (int p = 0; p < 4 && frame->buf[p]; ++p) std::fill_n(frame->buf[p]->data, frame->buf[p]->size, 0x60 + 16 * p);
    frame->pts = frame->best_effort_timestamp = 40;
    frame->color_range = AVCOL_RANGE_MPEG;
    return frame;
}

// Keeps the lines that begin with "[CONVERT]" and drops the rest. Taking the lines also empties
// the log, so a second call returns just what was logged since the first.
std::vector<std::string> convertLines() {
    std::vector<std::string> lines;
    for (const LoggedLine& line : takeLoggedLines())
        if (line.message.rfind("[CONVERT]", 0) == 0) lines.push_back(line.message);
    return lines;
}

}  // namespace

TEST(CpuConversionGuards, RefusesOutputPlanesTooSmallForOneRowWithoutWriting) {
    // Each buffer is exactly |row bytes| x rows, so a write past a row would be caught by ASan.
    struct Case {
        // The frame is 64x32, so the rows needed are 256 bytes for bgra32, 512 for bgra64, 32 for
        // a yuv420p chroma plane, 128 for P010 luma and for uyvy422, and 256 for vuya. Each
        // rowBytes below is short of that, by as little as one byte.
        ZelPixelFormat format;
        int plane;
        int rowBytes;  // 0: leave the plane out
        const char* reason;
    } cases[] = {{ZelPixelFormat::BGRA_32, 0, 4 * 64 - 4, "output_stride_too_small"},
                 {ZelPixelFormat::BGRA_64, 0, 4 * 64, "output_stride_too_small"},
                 {ZelPixelFormat::YUV420P, 1, 31, "output_stride_too_small"},
                 {ZelPixelFormat::YUV420P10U, 0, 64, "output_stride_too_small"},
                 {ZelPixelFormat::UYVY422, 0, 127, "output_stride_too_small"},
                 {ZelPixelFormat::VUYA, 0, 255, "output_stride_too_small"},
                 {ZelPixelFormat::YUV422P10U, 2, 0, "missing_output_buffer"}};
    FramePtr frame = grayFrame(AV_PIX_FMT_YUV420P, 64, 32);
    for (const Case& c : cases) {
        SCOPED_TRACE(pixelFormatName(c.format));
        ConvertTarget target;
        OutputBuffer output(c.format, 64, 32);
        // The 0xCD fill is what the last check looks for: a refused request must leave each byte
        // as it was. The max keeps the vector from being empty in the case that leaves its plane
        // out.
        std::vector<std::uint8_t> narrow(std::max(c.rowBytes, 1) * 32, 0xCD);
        FrameRequest request = output.request(0);
        // Just the one plane of an otherwise fitting request is replaced, so the refusal can come
        // from that plane alone.
        request.planes[c.plane] = c.rowBytes > 0 ? narrow.data() : nullptr;
        request.rowBytes[c.plane] = c.rowBytes;
        NrResult result =
            convertFrameWithState(target.context(), target.video().conversion, request, frame.get(), nullptr);
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.details.rfind(c.reason, 0), 0u) << result.details;
        EXPECT_EQ(target.video().request.convertPath, "error");
        EXPECT_TRUE(std::all_of(narrow.begin(), narrow.end(), [](std::uint8_t b) { return b == 0xCD; }));
    }
}

TEST(CpuConversionGuards, NarrowStrideGoesThroughIntermediateImageWithSameBytes) {
    // Width 1917: 7680 bytes (the aligned line of width 1920) is used directly, 7668 through the image.
    FramePtr frame = grayFrame(AV_PIX_FMT_YUV420P, 320, 240);
    // A gradient instead of the flat grey, so that a row or column put in the wrong place changes
    // the bytes. The sum wraps at 256.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(x + 3 * y);
    std::string bytes[2];
    const int strides[2] = {7680, 7668};
    for (int i = 0; i < 2; ++i) {
        ConvertTarget target;
        OutputBuffer output(ZelPixelFormat::BGRA_32, 1917, 6, false, strides[i]);
        NrResult result =
            convertFrameWithState(target.context(), target.video().conversion, output.request(1), frame.get(), nullptr);
        ASSERT_EQ(result.code, 0) << result.details;
        // The conversion state holds an intermediate image after the narrow stride (i == 1) and
        // none after the wide one, which shows that the two runs took different routes to the
        // bytes compared below.
        EXPECT_EQ(target.video().conversion.imagePlanes[0] != nullptr, i == 1);
        // Packing drops the 12 padding bytes per row of the 7680 stride, so both runs give 1917 x
        // 4 x 6 = 46008 bytes and can be compared directly.
        bytes[i] = output.packed();
    }
    EXPECT_EQ(firstDifference(bytes[0], bytes[1]), -1);
}

TEST(CpuConversionGuards, SameFormatPackedRgbIsCopiedWithoutScaler) {
    FramePtr frame = grayFrame(AV_PIX_FMT_BGRA, 33, 5);
    OutputBuffer output(ZelPixelFormat::BGRA_32, 33, 5, true);
    const FrameRequest request = output.request(1);
    // No scaler is handed over, so the 5 rows reported have to come from the plain copy. The
    // output is bottom-up, which makes the row stride in the request negative. Its bytes start as
    // 0xCD, so one the copy missed would differ from 0x60.
    EXPECT_EQ(swsScaleFrameToBuffer(nullptr, frame.get(), request.planes, request.rowBytes, 33, 5, AV_PIX_FMT_BGRA,
                                    AVCOL_RANGE_JPEG, 2, nullptr),
              5);
    EXPECT_EQ(output.packed(), std::string(33 * 4 * 5, char(0x60)));
}

// The same format, size and range is copied: libswscale here writes nothing for P010 into P010 (a
// frame downloaded from the GPU asked for in the host's 10-bit 4:2:0), so the host got a stale buffer.
TEST(CpuConversionGuards, SameFormatPlanarIsCopiedTopDownAndBottomUp) {
    struct Case {
        AVPixelFormat source;
        ZelPixelFormat output;
    } cases[] = {{AV_PIX_FMT_P010LE, ZelPixelFormat::YUV420P10U}, {AV_PIX_FMT_YUV420P, ZelPixelFormat::YUV420P}};
    for (const Case& c : cases) {
        SCOPED_TRACE(pixelFormatName(c.output));
        FramePtr frame = grayFrame(c.source, 64, 32);
        // Since 7 is odd, 256 neighbouring bytes all differ, and adding p shifts the pattern from
        // plane to plane. A copy with shifted bytes, reversed rows or swapped planes therefore
        // gives other bytes than expected.
        for (int p = 0; p < 3 && frame->buf[p]; ++p)
            for (std::size_t i = 0; i < frame->buf[p]->size; ++i) frame->buf[p]->data[i] = static_cast<std::uint8_t>(i * 7 + p);
        // The source planes top-down and tightly packed, as the output buffer gives them back.
        std::string expected;
        for (int p = 0; p < 3 && frame->data[p]; ++p) {
            // Row lengths are in bytes without padding. P010 has 128-byte rows in both planes, 32
            // + 16 of them, 6144 bytes in all; yuv420p has 64 x 32 + 2 x 32 x 16 = 3072.
            const int rowLength = av_image_get_linesize(static_cast<AVPixelFormat>(frame->format), 64, p);
            const int rows = planeHeight(static_cast<AVPixelFormat>(frame->format), p, 32);
            for (int y = 0; y < rows; ++y)
                expected.append(reinterpret_cast<const char*>(frame->data[p] + y * frame->linesize[p]), rowLength);
        }
        for (bool bottomUp : {false, true}) {
            ConvertTarget target;
            OutputBuffer output(c.output, 64, 32, bottomUp);
            NrResult result = convertFrameWithState(target.context(), target.video().conversion, output.request(0),
                                                    frame.get(), nullptr);
            ASSERT_EQ(result.code, 0) << result.details;
            EXPECT_EQ(firstDifference(output.packed(), expected), -1) << "bottom-up " << bottomUp;
        }
    }
}

TEST(CpuConversionGuards, FailedScalerSetUpIsForgottenAndTheNextFrameConverts) {
    // One scaler thread: libswscale 5.1 loses its slice contexts when a threaded set-up fails.
    NrOpenOptions options;
    options.conversion_threads = 1;
    ConvertTarget target(options);
    FrameConversionState& state = target.video().conversion;
    OutputBuffer output(ZelPixelFormat::BGRA_32, 32, 16);
    FramePtr broken = grayFrame(AV_PIX_FMT_NV16, 64, 32);  // not an input format of libswscale
    NrResult result = convertFrameWithState(target.context(), state, output.request(1), broken.get(), nullptr);
    EXPECT_EQ(result.code, 1);
    // After the failure the state must not look set up for the broken frame: the scaler is gone,
    // and a format of -1 and a width of 0 match no real frame. The good frame below has the same
    // size and uses the same state and output, so it converts only if a new scaler is built.
    EXPECT_EQ(state.scaler, nullptr);
    EXPECT_EQ(state.sourceFormat, -1);
    EXPECT_EQ(state.sourceWidth, 0);

    FramePtr good = grayFrame(AV_PIX_FMT_YUV420P, 64, 32);
    result = convertFrameWithState(target.context(), state, output.request(1), good.get(), nullptr);
    EXPECT_EQ(result.code, 0) << result.details;
    EXPECT_NE(state.scaler, nullptr);
}

TEST(CpuConversionGuards, FrameWithoutAnyTimestampFails) {
    ConvertTarget target;
    FramePtr frame = grayFrame(AV_PIX_FMT_YUV420P, 16, 16);
    // The helper set the first two to 40, so they have to be unset here along with the packet's
    // time. The two numbers in the expected message are AV_NOPTS_VALUE, the smallest 64-bit
    // integer, printed as it is.
    frame->pts = frame->best_effort_timestamp = frame->pkt_dts = AV_NOPTS_VALUE;
    OutputBuffer output(ZelPixelFormat::YUV420P, 16, 16);
    NrResult result =
        convertFrameWithState(target.context(), target.video().conversion, output.request(0), frame.get(), nullptr);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.details, "Invalid frame timestamp -9223372036854775808 -9223372036854775808");
    // A null frame is reported by its own message, so it is caught before any timestamp is read
    // from it.
    result = convertFrameWithState(target.context(), target.video().conversion, output.request(0), nullptr, nullptr);
    EXPECT_EQ(result.details, "Frame not found");
}

TEST(CpuConversionPaths, DirectV210OnlyWhenSizeRangeAndMatrixFit) {
    struct Case {
        AVColorSpace colorspace;
        AVColorRange range;
        int fullRange;
        int outWidth;
        // The first two cases take the direct path: same size, frame range equal to the requested
        // one, and a matrix that is BT.709 or unspecified. Each of the other three changes one
        // thing from the first case: the matrix, the requested range (limited frame, full output)
        // or the width (24 to 12).
        const char* path;
    } cases[] = {{AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 0, 24, "cpu_direct_v210_yuv422p10"},
                 {AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_JPEG, 1, 24, "cpu_direct_v210_yuv422p10"},
                 {AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, 0, 24, "sws_scale_frame_yuv422p10_to_v210"},
                 {AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 1, 24, "sws_scale_frame_yuv422p10_to_v210"},
                 {AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 0, 12, "sws_scale_frame_yuv422p10_to_v210"}};
    for (const Case& c : cases) {
        ConvertTarget target;
        FramePtr frame = grayFrame(AV_PIX_FMT_YUV422P10LE, 24, 8);
        frame->colorspace = c.colorspace;
        frame->color_range = c.range;
        OutputBuffer output(ZelPixelFormat::V210_422P10U, c.outWidth, 8);
        NrResult result = convertFrameWithState(target.context(), target.video().conversion,
                                                output.request(c.fullRange), frame.get(), nullptr);
        EXPECT_EQ(result.code, 0) << result.details;
        EXPECT_EQ(target.video().request.convertPath, c.path);
        // The scaler is created just for the paths whose name begins with "sws"; the direct path
        // must leave it null.
        EXPECT_EQ(target.video().conversion.scaler != nullptr, std::string(c.path).rfind("sws", 0) == 0);
    }
}

TEST(CpuConversionLog, OneConvertLinePerDistinctOutcomeAndOneSuppressionLine) {
    // Empties the log first, so that lines left by earlier tests are not counted. One
    // ConvertTarget then serves the whole test, because the outcomes already logged are remembered
    // in its video state.
    takeLoggedLines();
    ConvertTarget target;
    FramePtr frame = grayFrame(AV_PIX_FMT_YUV420P, 64, 32);
    NrResult result;
    for (int repeat = 0; repeat < 3; ++repeat) {
        OutputBuffer output(ZelPixelFormat::BGRA_32, 32, 16);
        result =
            convertFrameWithState(target.context(), target.video().conversion, output.request(1), frame.get(), nullptr);
    }
    std::vector<std::string> lines = convertLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("context_role=playback stream=-1 result=ok path=cpu_sws_scale_frame decoded_format=yuv420p"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("output_format=bgra32 output_dimensions=32x16 output_range=full"), std::string::npos);
    EXPECT_NE(lines[0].find("fallback_reason=\"none\""), std::string::npos);

    // A new size rebuilds the scaler once (logged at debug) and is a new outcome.
    OutputBuffer other(ZelPixelFormat::BGRA_32, 30, 16);
    result = convertFrameWithState(target.context(), target.video().conversion, other.request(1), frame.get(), nullptr);
    // This also takes the "[CONVERT]" line of the 30x16 outcome, so that line is not among those
    // counted after the loop.
    const auto logged = takeLoggedLines();
    const auto rebuilds = std::count_if(logged.begin(), logged.end(), [](const LoggedLine& l) {
        return l.message == "Reinitializing sws_ctx after parameter change" && l.severity == zlog::debug;
    });
    EXPECT_EQ(rebuilds, 1);

    // The even widths 2 to 78 give 39 new outcomes on top of the two above. The limit of 32 leaves
    // room for 30 of them, so the loop logs 30 lines and one suppression line, 31 together; the
    // last 9 widths add nothing, neither to the log nor to the stored signatures.
    for (int width = 2; width < 80; width += 2) {
        OutputBuffer output(ZelPixelFormat::YUV420P, width, 16);
        result =
            convertFrameWithState(target.context(), target.video().conversion, output.request(0), frame.get(), nullptr);
    }
    lines = convertLines();
    EXPECT_EQ(lines.size(), 31u);  // 32 outcomes in all, then the suppression line
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("further_distinct_signatures_suppressed limit=32"), std::string::npos) << lines.back();
    EXPECT_EQ(target.video().logs.convertSignatures.size(), 32u);
}
