// Which Direct3D 11 path the plan chooses for a frame and a request, why it declines, and the
// input check's refusals before any device work.
#include <gtest/gtest.h>

#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "D3D11TestSupport.h"
#include "engine/convert/ConversionDispatcher.h"
#include "foundation/NrResult.h"
#include "gpu/D3D11ConversionPlan.h"
#include "support/TestSupport.h"

using namespace convtest;
using namespace d3d11test;

namespace {

// The defaults are a combination the plan accepts: BT.709 throughout, left-sited chroma and
// limited range. A row that writes {} for its colour therefore tests size or format only. The
// helpers below fill the fields by position, so their order matters.
struct Colour {
    AVColorSpace matrix = AVCOL_SPC_BT709;
    AVColorPrimaries primaries = AVCOL_PRI_BT709;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_BT709;
    AVChromaLocation chroma = AVCHROMA_LOC_LEFT;
    AVColorRange range = AVCOL_RANGE_MPEG;
};

// Matrix, primaries and transfer move together in this helper and the next, so those rows are
// declined for the matrix conversion and not for a mismatch between tags, which primaries_mismatch
// covers.
Colour bt601() { return {AVCOL_SPC_BT470BG, AVCOL_PRI_BT470BG, AVCOL_TRC_SMPTE170M, AVCHROMA_LOC_LEFT, AVCOL_RANGE_MPEG}; }
Colour bt2020() { return {AVCOL_SPC_BT2020_NCL, AVCOL_PRI_BT2020, AVCOL_TRC_BT2020_10, AVCHROMA_LOC_LEFT, AVCOL_RANGE_MPEG}; }
// Works on its own copy, so a table row can start from the defaults and change one tag in place.
// The parameter is a plain function pointer, so the lambdas passed in must not capture anything.
Colour with(Colour c, void (*change)(Colour&)) {
    change(c);
    return c;
}

// One frame and request with the plan expected for it. The path is filled in for declined rows
// too, where it names the road that was considered; the reason is the empty string when the plan
// is supported.
struct PlanCase {
    const char* name;
    AVPixelFormat source;  // the frames context's software format
    int width, height;
    Colour colour;
    ZelPixelFormat output;
    int outputWidth, outputHeight;
    int fullRange;
    bool supported;
    const char* path;
    const char* reason;
};

// Supported scaling needs the same factor of 2 or 4 in both directions: 3840 / 960 and 2160 / 540
// are both 4. In factor_in_height_only, 2160 / 1080 is 2 but 3840 / 1916 is about 2.004, so the
// row is declined. In half_width_not_multiple_of_8 both factors are exactly 2, yet 1916 leaves 4
// when divided by 8. The colour rows from chroma_centre on keep the same size and change one tag
// each, so the reason can only come from that tag.
const PlanCase kPlans[] = {
    {"quarter_4k", AV_PIX_FMT_NV12, 3840, 2160, {}, ZelPixelFormat::YUV420P, 960, 540, 0, true,
     "d3d11_compute_quarter_yuv420p_nv12", ""},
    {"half_4k", AV_PIX_FMT_NV12, 3840, 2160, {}, ZelPixelFormat::YUV420P, 1920, 1080, 0, true,
     "d3d11_compute_half_yuv420p_nv12", ""},
    {"same_size_nv12", AV_PIX_FMT_NV12, 1920, 1080, {}, ZelPixelFormat::YUV420P, 1920, 1080, 0, true,
     "d3d11_direct_yuv420p_nv12", ""},
    {"factor_three", AV_PIX_FMT_NV12, 3840, 2160, {}, ZelPixelFormat::YUV420P, 1280, 720, 0, false,
     "d3d11_compute_quarter_yuv420p_nv12", "d3d11_yuv420p_scaled_verify_blocked"},
    {"factor_in_height_only", AV_PIX_FMT_NV12, 3840, 2160, {}, ZelPixelFormat::YUV420P, 1916, 1080, 0, false,
     "d3d11_compute_quarter_yuv420p_nv12", "d3d11_yuv420p_scaled_verify_blocked"},
    {"half_width_not_multiple_of_8", AV_PIX_FMT_NV12, 3832, 2160, {}, ZelPixelFormat::YUV420P, 1916, 1080, 0, false,
     "d3d11_compute_half_yuv420p_nv12", "d3d11_yuv420p_scaled_verify_blocked"},
    {"p010_same_size", AV_PIX_FMT_P010LE, 3840, 2160, {}, ZelPixelFormat::YUV420P10U, 3840, 2160, 0, true,
     "d3d11_direct_yuv420p10u_p010", ""},
    {"p010_half", AV_PIX_FMT_P010LE, 3840, 2160, {}, ZelPixelFormat::YUV420P10U, 1920, 1080, 0, true,
     "d3d11_compute_half_yuv420p10u_p010", ""},
    {"p010_factor_three", AV_PIX_FMT_P010LE, 3840, 2160, {}, ZelPixelFormat::YUV420P10U, 1280, 720, 0, false,
     "d3d11_compute_quarter_yuv420p10u_p010", "d3d11_yuv420p10u_scaled_verify_blocked"},
    {"yuv420p_from_p010", AV_PIX_FMT_P010LE, 1920, 1080, {}, ZelPixelFormat::YUV420P, 1920, 1080, 0, false,
     "d3d11_yuv420p", "d3d11_yuv420p_source_conversion_verify_blocked"},
    {"yuv420p10u_from_nv12", AV_PIX_FMT_NV12, 1920, 1080, {}, ZelPixelFormat::YUV420P10U, 1920, 1080, 0, false,
     "d3d11_direct_yuv420p10u_p010", "d3d11_yuv420p10u_source_conversion_verify_blocked"},
    {"full_range_request", AV_PIX_FMT_NV12, 1920, 1080, {}, ZelPixelFormat::YUV420P, 1920, 1080, 1, false,
     "d3d11_yuv420p", "d3d11_yuv_range_conversion_verify_blocked"},
    {"bt601_to_yuv", AV_PIX_FMT_NV12, 1920, 1080, bt601(), ZelPixelFormat::YUV420P, 1920, 1080, 0, false,
     "d3d11_yuv420p", "d3d11_yuv_matrix_conversion_verify_blocked"},
    {"bt2020_to_yuv", AV_PIX_FMT_P010LE, 1920, 1080, bt2020(), ZelPixelFormat::YUV420P10U, 1920, 1080, 0, false,
     "d3d11_direct_yuv420p10u_p010", "d3d11_yuv_matrix_conversion_verify_blocked"},
    {"chroma_unspecified", AV_PIX_FMT_NV12, 3840, 2160,
     with({}, [](Colour& c) { c.chroma = AVCHROMA_LOC_UNSPECIFIED; }), ZelPixelFormat::YUV420P, 960, 540, 0, false,
     "d3d11_compute_quarter_yuv420p_nv12", "d3d11_chroma_location_unspecified"},
    {"chroma_centre", AV_PIX_FMT_NV12, 1920, 1080, with({}, [](Colour& c) { c.chroma = AVCHROMA_LOC_CENTER; }),
     ZelPixelFormat::YUV420P, 1920, 1080, 0, false, "d3d11_yuv420p", "d3d11_chroma_location_unsupported"},
    {"matrix_unspecified", AV_PIX_FMT_NV12, 1920, 1080, with({}, [](Colour& c) { c.matrix = AVCOL_SPC_UNSPECIFIED; }),
     ZelPixelFormat::YUV420P, 1920, 1080, 0, false, "d3d11_yuv420p", "d3d11_color_space_unspecified"},
    {"matrix_smpte240m", AV_PIX_FMT_NV12, 1920, 1080, with({}, [](Colour& c) { c.matrix = AVCOL_SPC_SMPTE240M; }),
     ZelPixelFormat::YUV420P, 1920, 1080, 0, false, "d3d11_yuv420p", "d3d11_color_space_unsupported"},
    {"range_unspecified", AV_PIX_FMT_NV12, 1920, 1080,
     with({}, [](Colour& c) { c.range = AVCOL_RANGE_UNSPECIFIED; }), ZelPixelFormat::YUV420P, 1920, 1080, 0, false,
     "d3d11_yuv420p", "d3d11_color_range_unspecified"},
    {"primaries_unspecified", AV_PIX_FMT_NV12, 1920, 1080,
     with({}, [](Colour& c) { c.primaries = AVCOL_PRI_UNSPECIFIED; }), ZelPixelFormat::YUV420P, 1920, 1080, 0, false,
     "d3d11_yuv420p", "d3d11_color_primaries_unspecified"},
    {"primaries_mismatch", AV_PIX_FMT_NV12, 1920, 1080, with({}, [](Colour& c) { c.primaries = AVCOL_PRI_BT2020; }),
     ZelPixelFormat::YUV420P, 1920, 1080, 0, false, "d3d11_yuv420p", "d3d11_color_primaries_unsupported"},
    {"transfer_unspecified", AV_PIX_FMT_NV12, 1920, 1080,
     with({}, [](Colour& c) { c.transfer = AVCOL_TRC_UNSPECIFIED; }), ZelPixelFormat::YUV420P, 1920, 1080, 0, false,
     "d3d11_yuv420p", "d3d11_color_transfer_unspecified"},
    {"transfer_pq", AV_PIX_FMT_NV12, 1920, 1080, with({}, [](Colour& c) { c.transfer = AVCOL_TRC_SMPTE2084; }),
     ZelPixelFormat::YUV420P, 1920, 1080, 0, false, "d3d11_yuv420p", "d3d11_color_transfer_unsupported"},
    {"bgra_switched_off", AV_PIX_FMT_NV12, 1920, 1080, {}, ZelPixelFormat::BGRA_32, 1920, 1080, 1, false, "d3d11_bgra",
     "d3d11_bgra_verify_blocked"},
    {"v210", AV_PIX_FMT_NV12, 1920, 1080, {}, ZelPixelFormat::V210_422P10U, 1920, 1080, 0, false,
     "d3d11_unsupported_output", "d3d11_unsupported_output"},
};

// A D3D11 frame of any picture size over a small frames context: the plan reads only the frame's
// size, colour tags and the frames context's software format.
FramePtr planFrame(const TestDevice& device, AVPixelFormat source, int width, int height, const Colour& colour,
                   BufferPtr& frames) {
    // The context goes back to the caller through the reference and stays owned there. A 64 x 64
    // surface is enough even for the 4K rows, because no row converts anything.
    frames.reset(createD3D11VAFrames(device.ref(), source, 64, 64, 1));
    FramePtr frame(av_frame_alloc());
    // Either failure gives a null frame, which the callers stop on with ASSERT_TRUE before
    // planning.
    if (!frames || getD3D11VAFrame(frames.get(), frame.get()) < 0) return nullptr;
    // Size and tags are written after getD3D11VAFrame has filled the frame, so the plan sees the
    // values of the case, such as 3840 x 2160, and not those of the context.
    frame->width = width;
    frame->height = height;
    frame->colorspace = colour.matrix;
    frame->color_primaries = colour.primaries;
    frame->color_trc = colour.transfer;
    frame->chroma_location = colour.chroma;
    frame->color_range = colour.range;
    return frame;
}

// Stops at the plan: it builds the frame and request of one row, asks planD3D11Conversion and
// compares all its answers, without converting.
void checkPlan(const TestDevice& device, const PlanCase& c) {
    BufferPtr frames;
    FramePtr frame = planFrame(device, c.source, c.width, c.height, c.colour, frames);
    ASSERT_TRUE(frame);
    // No decoder is attached to this target, so a tag left unspecified on the frame has nothing to
    // replace it and the rows can expect the "unspecified" reasons.
    ConvertTarget target;
    FrameRequest request;
    request.width = c.outputWidth;
    request.height = c.outputHeight;
    request.format = static_cast<std::int32_t>(c.output);
    request.fullRange = c.fullRange;
    const D3D11ConversionPlan plan = planD3D11Conversion(target.context().source, frame.get(), &request);
    EXPECT_EQ(plan.supported, c.supported);
    EXPECT_STREQ(plan.path, c.path);
    EXPECT_STREQ(plan.fallbackReason, c.reason);
    if (!c.supported) {
        // A declined plan may still name a shader road in its path, so the kind is what must show
        // that nothing was chosen.
        EXPECT_EQ(plan.kind, d3d11KindNone);
    }
}

}  // namespace

// The device is shared by all rows, as planning leaves it unchanged. A failed ASSERT inside
// checkPlan ends only that row; the loop goes on, and the trace names the row.
TEST(D3D11Plans, EachChoosesItsPathOrDeclines) {
    TestDevice device;
    for (const PlanCase& c : kPlans) {
        SCOPED_TRACE(c.name);
        checkPlan(device, c);
    }
}

// The frame carries no colour tags at all and the decoder carries all five. The request halves
// 1920 x 1080 to 960 x 540, and 960 is a multiple of 8, so the half-size shader is chosen once the
// colour is known.
TEST(D3D11Plan, ColourMissingOnTheFrameComesFromTheDecoderAndTheBadCallsAreNamed) {
    TestDevice device;
    BufferPtr frames;
    Colour untagged{AVCOL_SPC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, AVCHROMA_LOC_UNSPECIFIED,
                    AVCOL_RANGE_UNSPECIFIED};
    FramePtr frame = planFrame(device, AV_PIX_FMT_NV12, 1920, 1080, untagged, frames);
    ASSERT_TRUE(frame);
    ConvertTarget target;
    // No codec is opened: the context only serves as a holder for the five colour fields set
    // below.
    AVCodecContext* decoder = avcodec_alloc_context3(nullptr);
    decoder->colorspace = AVCOL_SPC_BT709;
    decoder->color_primaries = AVCOL_PRI_BT709;
    decoder->color_trc = AVCOL_TRC_BT709;
    decoder->chroma_sample_location = AVCHROMA_LOC_LEFT;
    decoder->color_range = AVCOL_RANGE_MPEG;
    target.video().handles.codecContext = decoder;
    FrameRequest request;
    request.width = 960;
    request.height = 540;
    request.format = static_cast<std::int32_t>(ZelPixelFormat::YUV420P);
    const D3D11ConversionPlan plan = planD3D11Conversion(target.context().source, frame.get(), &request);
    // The target only borrows the decoder. Its pointer is cleared before the context is freed,
    // because the target is used again for the two bad calls and must not reach freed memory.
    target.video().handles.codecContext = nullptr;
    avcodec_free_context(&decoder);
    EXPECT_TRUE(plan.supported) << plan.fallbackReason;
    EXPECT_STREQ(plan.path, "d3d11_compute_half_yuv420p_nv12");
    // These two values can only have come from the decoder, since the frame has neither a matrix
    // nor a chroma location. Kind 2 is the plan's value for the BT.709 matrix.
    EXPECT_EQ(plan.color.matrixKind, 2);
    EXPECT_EQ(plan.color.chromaLocation, AVCHROMA_LOC_LEFT);

    // The decoder is gone by now and the frame is still untagged, yet the reasons name the request
    // and the format. Both checks must therefore come before the colour checks.
    EXPECT_STREQ(planD3D11Conversion(target.context().source, frame.get(), nullptr).fallbackReason, "d3d11_invalid_request");
    // Only the format changes; the frames context stays attached. The format alone is enough for
    // the refusal.
    frame->format = AV_PIX_FMT_NV12;
    EXPECT_STREQ(planD3D11Conversion(target.context().source, frame.get(), &request).fallbackReason, "d3d11_wrong_input");
}

namespace {

// One call of checkD3D11ConvertInput. The spoil function, if there is one, damages the finished
// frame or the device record just before the check, so a row needs to state only what is wrong.
struct InputCase {
    const char* name;
    int width, height;
    ZelPixelFormat output;
    int outputWidth, outputHeight;
    void (*spoil)(AVFrame*, AVD3D11VADeviceContext*);
    const char* reason;  // null: the check passes
};

// The first two rows sit on either side of the threshold: 1280 x 720 is 921600 pixels and passes,
// 1280 x 719 is 920320 and is refused. The short row asks for bgra32, so its odd height cannot be
// mistaken for the yuv420p size rule, which has its own row.
const InputCase kInputs[] = {
    {"hd_passes", 1280, 720, ZelPixelFormat::YUV420P, 1280, 720, nullptr, nullptr},
    {"one_row_short", 1280, 719, ZelPixelFormat::BGRA_32, 1280, 719, nullptr, "cpu_small_frame"},
    {"odd_yuv420p", 1280, 720, ZelPixelFormat::YUV420P, 1280, 719, nullptr, "d3d11_odd_yuv420p_size"},
    {"software_frame", 1280, 720, ZelPixelFormat::YUV420P, 1280, 720,
     [](AVFrame* f, AVD3D11VADeviceContext*) { f->format = AV_PIX_FMT_NV12; }, "d3d11_wrong_input"},
    {"no_frames_context", 1280, 720, ZelPixelFormat::YUV420P, 1280, 720,
     [](AVFrame* f, AVD3D11VADeviceContext*) { av_buffer_unref(&f->hw_frames_ctx); }, "d3d11_missing_hw_frame"},
    {"no_device_context", 1280, 720, ZelPixelFormat::YUV420P, 1280, 720,
     [](AVFrame*, AVD3D11VADeviceContext* d) { d->device_context = nullptr; }, "d3d11_missing_device"},
};

// The texture is 1280 x 720 NV12 in every row, and only the frame's stated size follows the case.
void checkInput(const TestDevice& device, const InputCase& c) {
    BufferPtr frames(createD3D11VAFrames(device.ref(), AV_PIX_FMT_NV12, 1280, 720, 1));
    ASSERT_TRUE(frames);
    FramePtr frame(av_frame_alloc());
    ASSERT_EQ(getD3D11VAFrame(frames.get(), frame.get()), 0);
    frame->width = c.width;
    frame->height = c.height;
    AVD3D11VADeviceContext* record = device.record();
    // Kept because a row may null the pointer in the record, which belongs to the device shared by
    // all rows.
    ID3D11DeviceContext* context = record->device_context;
    if (c.spoil != nullptr) c.spoil(frame.get(), record);
    OutputBuffer output(c.output, c.outputWidth, c.outputHeight);
    FrameRequest request = output.request(0);
    GpuConvertOutputCheck check;
    D3D11ConvertInput input;
    const bool passed = checkD3D11ConvertInput(frame.get(), &request, c.output, &check, &input);
    // Put back before anything else uses the device. Otherwise the rows after no_device_context
    // would fail for the wrong reason, and the record would have lost its context.
    record->device_context = context;
    EXPECT_EQ(passed, c.reason == nullptr);
    if (c.reason != nullptr) {
        EXPECT_STREQ(check.reason, c.reason);
    } else {
        // On success the input must point at the device's own record. Slice 0 is the first surface
        // of a context made just for this row.
        EXPECT_EQ(input.device, record);
        EXPECT_EQ(input.arraySlice, 0);
        EXPECT_EQ(input.desc.Format, DXGI_FORMAT_NV12);
    }
}

}  // namespace

// The default size threshold is 1280 x 720 pixels.
TEST(D3D11Inputs, EachFrameIsCheckedBeforeTheDevice) {
    // The row one_row_short relies on the default threshold. With ZELKOR_GPU_CONVERT_MIN_PIXELS at
    // 0, as the conversion tests set it, that row would no longer be declined for its size.
    TestDevice device;
    for (const InputCase& c : kInputs) {
        SCOPED_TRACE(c.name);
        checkInput(device, c);
    }
}

// Runs in its own process with ZELKOR_GPU_CONVERT_MIN_PIXELS set (see CMakeLists.txt); the
// expected threshold comes in ZELKOR_TEST_EXPECTED_MIN_PIXELS.
TEST(D3D11MinimumPixels, ThresholdFromTheEnvironment) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    // Both variables must be set for the run. The expected number is read from its own variable,
    // so the same body can check different settings.
    EXPECT_EQ(d3d11ConvertMinimumPixels(), std::atoll(std::getenv("ZELKOR_TEST_EXPECTED_MIN_PIXELS")));
}

// Runs in its own process with ZELKOR_ENABLE_D3D11_RGB_CONVERT on: bgra32 through the engine's
// conversion, with the stream colour space the picture's matrix asks for.
TEST(D3D11RgbConvert, BgraThroughTheEngineInThePicturesColourSpace) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    zeltest::TempDir folder;
    TestDevice device;
    // The input colour space has to follow the picture's matrix, while the output space checked
    // below is the same for both pictures.
    for (const auto& [colour, space] : {std::pair{Colour{}, DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P709},
                                        std::pair{bt601(), DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P601}}) {
        // 1280 x 720 just meets the default size threshold, so this frame is large enough without
        // the variable being changed.
        FramePtr software = testFrame(folder.path(), AV_PIX_FMT_NV12, 1280, 720);
        ASSERT_TRUE(software);
        // The tags are set before the upload and before the CPU conversion, so both sides start
        // from the same colour. Chroma location and range stay as testFrame left them.
        software->colorspace = colour.matrix;
        software->color_primaries = colour.primaries;
        software->color_trc = colour.transfer;
        BufferPtr frames;
        FramePtr hardware = uploadFrame(device, software.get(), frames);
        ASSERT_TRUE(hardware);
        NrOpenOptions options;
        options.gpu_decode_mode = 1;
        ConvertTarget target(options);
        OutputBuffer output(ZelPixelFormat::BGRA_32, 1280, 720, true);
        NrResult result;
        std::uint8_t converted = 0;
        std::string path;
        // The bgra32 request is full range, which matches the full-range RGB output space expected
        // below.
        const FrameRequest request = output.request(1);
        result = tryConvertMatchingHardwareFrame(target.context(), &request, hardware.get(), &converted, &path);
        EXPECT_EQ(converted, 1);
        EXPECT_EQ(path, "d3d11_video_processor_bgra");
        // The plan table expects this kind of request to be declined with the switch off; here it
        // has to be reported as supported.
        EXPECT_EQ(target.video().request.directConvertCapability, "supported");
        // The record describes the latest blit, so it is read inside the loop, before the second
        // picture replaces it.
        EXPECT_EQ(lastSoftwareD3D11Blt().input, space);
        EXPECT_EQ(lastSoftwareD3D11Blt().output, DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709);
        // The two conversions may round differently, so a difference of one step in a byte is
        // accepted.
        EXPECT_LE(maxByteDifference(output.packed(), cpuConversion(software.get(), ZelPixelFormat::BGRA_32, 1280, 720, 1)),
                  1);
    }
}
