// The Direct3D 11 conversion paths declining: every reason a path gives, with the device lock and
// mappings balanced, and the same frame converting again once an injected failure is gone.
#include <gtest/gtest.h>

#include <cstdlib>

#include "D3D11TestSupport.h"
#include "engine/convert/D3D11ConversionPaths.h"
#include "support/TestSupport.h"

using namespace convtest;
using namespace d3d11test;

namespace {

// Small pictures take the GPU roads here.
const bool smallFramesConvert = [] { return setenv("ZELKOR_GPU_CONVERT_MIN_PIXELS", "0", 0) == 0; }();

// One refused conversion: the picture and request, what makes it fail, and the path text expected
// from convertD3D11Frame. The cause is an injected device failure, a replaced slice index, or a
// size or format the chosen road cannot take.
struct Refusal {
    const char* name;
    AVPixelFormat source;
    int width, height;
    ZelPixelFormat output;
    int outputWidth, outputHeight;
    std::int32_t kind;
    D3D11Call failing;  // D3D11Call::Count: nothing injected
    HRESULT result;
    int skip;            // calls of that kind that succeed first
    int slice;           // -1: the frame's own slice
    const char* path;
    // Rows without an injected failure have false here, because the request itself is the cause
    // and a second try would be refused again.
    bool recovers;       // the same frame converts once the failure is gone (a refused colour
                         // conversion stays cached for the slot's processor)
};

// Count is not a device call, so it can stand for "nothing injected" in the table.
constexpr D3D11Call kNone = D3D11Call::Count;

// The same failing call gives different texts on different roads: a failed Map is "cpu" for bgra,
// a copy error for a same-size picture and a scale error after a shader. The 480 x 270 to 320 x
// 180 rows reach the video processor with yuv420p because their factor is 1.5, which has no
// shader. In p010_third the factor is 480 / 160 = 3, which has none either, and P010 is declined
// there.
const Refusal kRefusals[] = {
    {"color_api", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::BGRA_32, 320, 180, d3d11KindBgra,
     D3D11Call::QueryVideoContext1, E_NOINTERFACE, 0, -1, "d3d11_color_api_unavailable", true},
    {"enumerator1_missing", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::BGRA_32, 320, 180, d3d11KindBgra,
     D3D11Call::QueryVideoProcessorEnumerator1, E_NOINTERFACE, 0, -1, "d3d11_color_api_unavailable", true},
    {"processor", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::BGRA_32, 320, 180, d3d11KindBgra,
     D3D11Call::CreateVideoProcessor, E_OUTOFMEMORY, 0, -1, "d3d11_video_processor_unavailable", true},
    {"processor_output_view", AV_PIX_FMT_NV12, 480, 270, ZelPixelFormat::YUV420P, 320, 180, d3d11KindYuv420p,
     D3D11Call::CreateVideoProcessorOutputView, E_FAIL, 0, -1, "d3d11_video_processor_unavailable", true},
    {"input_view", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::BGRA_32, 320, 180, d3d11KindBgra,
     D3D11Call::CreateVideoProcessorInputView, E_FAIL, 0, -1, "cpu", true},
    {"colour_conversion", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::BGRA_32, 320, 180, d3d11KindBgra,
     D3D11Call::CheckVideoProcessorFormatConversion, E_FAIL, 0, -1, "cpu", false},
    {"blt", AV_PIX_FMT_NV12, 480, 270, ZelPixelFormat::YUV420P, 320, 180, d3d11KindYuv420p,
     D3D11Call::VideoProcessorBlt, E_FAIL, 0, -1, "cpu", true},
    {"bgra_map", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::BGRA_32, 320, 180, d3d11KindBgra, D3D11Call::Map, E_FAIL,
     0, -1, "cpu", true},
    {"nv12_slice", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::YUV420P, 320, 180, d3d11KindYuv420p, kNone, S_OK, 0, 2,
     "d3d11_invalid_nv12_subresource", false},
    {"nv12_scale_slice", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::YUV420P, 160, 90, d3d11KindYuv420p, kNone, S_OK, 0,
     7, "d3d11_invalid_nv12_scale_subresource", false},
    {"p010_slice", AV_PIX_FMT_P010LE, 320, 180, ZelPixelFormat::YUV420P10U, 320, 180, d3d11KindYuv420p10u, kNone, S_OK,
     0, 2, "d3d11_invalid_p010_subresource", false},
    {"p010_request_on_nv12", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::YUV420P10U, 320, 180, d3d11KindYuv420p10u,
     kNone, S_OK, 0, -1, "d3d11_yuv420p10u_non_p010_input", false},
    {"nv12_staging", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::YUV420P, 320, 180, d3d11KindYuv420p,
     D3D11Call::CreateTexture2D, E_OUTOFMEMORY, 0, -1, "d3d11_direct_nv12_staging_unavailable", true},
    {"nv12_copy", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::YUV420P, 320, 180, d3d11KindYuv420p, D3D11Call::Map,
     E_FAIL, 0, -1, "d3d11_direct_nv12_copy_error", true},
    {"p010_staging", AV_PIX_FMT_P010LE, 320, 180, ZelPixelFormat::YUV420P10U, 320, 180, d3d11KindYuv420p10u,
     D3D11Call::CreateTexture2D, E_OUTOFMEMORY, 0, -1, "d3d11_direct_p010_staging_unavailable", true},
    {"p010_copy", AV_PIX_FMT_P010LE, 320, 180, ZelPixelFormat::YUV420P10U, 320, 180, d3d11KindYuv420p10u,
     D3D11Call::Map, E_FAIL, 0, -1, "d3d11_direct_p010_copy_error", true},
    // 316 / 158 is an exact 2, but the shader writes whole words: the width must be a multiple of 8.
    {"nv12_shader_width", AV_PIX_FMT_NV12, 316, 180, ZelPixelFormat::YUV420P, 158, 90, d3d11KindYuv420p, kNone, S_OK,
     0, -1, "d3d11_compute_nv12_resources_unavailable", false},
    // The constant buffer is made first: the output buffer fails halfway through the set.
    {"nv12_shader_output_buffer", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::YUV420P, 160, 90, d3d11KindYuv420p,
     D3D11Call::CreateBuffer, E_OUTOFMEMORY, 1, -1, "d3d11_compute_nv12_resources_unavailable", true},
    {"nv12_shader_device3", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::YUV420P, 160, 90, d3d11KindYuv420p,
     D3D11Call::QueryDevice3, E_NOINTERFACE, 0, -1, "d3d11_compute_nv12_resources_unavailable", true},
    {"nv12_shader_map", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::YUV420P, 160, 90, d3d11KindYuv420p, D3D11Call::Map,
     E_FAIL, 0, -1, "d3d11_compute_nv12_scale_error", true},
    {"p010_third", AV_PIX_FMT_P010LE, 480, 270, ZelPixelFormat::YUV420P10U, 160, 90, d3d11KindYuv420p10u, kNone, S_OK,
     0, -1, "d3d11_compute_p010_resources_unavailable", false},
    {"p010_shader", AV_PIX_FMT_P010LE, 320, 180, ZelPixelFormat::YUV420P10U, 160, 90, d3d11KindYuv420p10u,
     D3D11Call::CreateComputeShader, E_FAIL, 0, -1, "d3d11_compute_p010_resources_unavailable", true},
    {"p010_shader_map", AV_PIX_FMT_P010LE, 320, 180, ZelPixelFormat::YUV420P10U, 160, 90, d3d11KindYuv420p10u,
     D3D11Call::Map, E_FAIL, 0, -1, "d3d11_compute_p010_scale_error", true},
};

// Converts once with the failure in place, checks the refusal and that nothing is left locked or
// mapped, then removes the failure and, where the row allows it, converts the same frame again.
void checkRefusal(const zeltest::TempDir& folder, const Refusal& r) {
    // Each row gets its own device. Pool slots keep device objects between conversions, so with a
    // shared device a create call could be skipped and its injected failure never be met.
    TestDevice device;
    FramePtr software = testFrame(folder.path(), r.source, r.width, r.height);
    ASSERT_TRUE(software);
    BufferPtr frames;
    FramePtr hardware = uploadFrame(device, software.get(), frames);
    ASSERT_TRUE(hardware);
    // In a D3D11 frame data[1] holds the texture array index as a pointer-sized integer, not an
    // address. Writing 2 or 7 there makes the frame name a slice the conversion must refuse.
    if (r.slice >= 0) hardware->data[1] = reinterpret_cast<std::uint8_t*>(std::intptr_t(r.slice));
    // Injected only after the upload, whose own device calls could otherwise meet the failure
    // first.
    if (r.failing != kNone) injectD3D11Failure(r.failing, r.result, r.skip);
    const int fullRange = r.kind == d3d11KindBgra ? 1 : 0;
    OutputBuffer output(r.output, r.outputWidth, r.outputHeight);
    // The plan is handed over as already accepted, without asking planD3D11Conversion. That lets
    // rows such as p010_third, which the planner would decline, reach the checks inside the
    // conversion itself.
    D3D11PathOutcome outcome = convertD3D11Frame(acceptedPlan(r.kind, fullRange), hardware.get(), output.request(fullRange));
    EXPECT_FALSE(outcome.converted);
    EXPECT_STREQ(outcome.path, r.path);
    EXPECT_EQ(device.lock().locks.load(), device.lock().unlocks.load());
    EXPECT_EQ(softwareD3D11Counters().mapped, 0);
    // Has to come before the second try, which would otherwise be able to meet the same failure.
    clearD3D11Failures();
    if (r.recovers) {
        // Uses the same device, frame and output as the refused try, so anything left half made by
        // the failure must not get in the way. In nv12_shader_output_buffer, for example, the
        // constant buffer had been created when the output buffer failed.
        outcome = convertD3D11Frame(acceptedPlan(r.kind, fullRange), hardware.get(), output.request(fullRange));
        EXPECT_TRUE(outcome.converted) << outcome.path;
        // The comparison is the tolerant one for every row, since the table mixes plain copies
        // with scaled and bgra32 results.
        expectCloseToCpu(output.packed(),
                         cpuConversion(software.get(), r.output, r.outputWidth, r.outputHeight, fullRange), r.output,
                         false);
    }
}

}  // namespace

// Goes through the whole table with one shared folder; the trace names the row when a check fails.
TEST(D3D11Refusals, EachDeclinesWithItsReasonAndLeavesNothingHeld) {
    // The pictures are far below the default threshold: 320 x 180 is 57600 pixels against 921600.
    // The variable has to be in place, or they could be declined for their size before reaching
    // the failure under test. The setenv call does not overwrite, so a value already in the
    // environment stays.
    ASSERT_TRUE(smallFramesConvert);
    zeltest::TempDir folder;
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.name);
        checkRefusal(folder, r);
        clearD3D11Failures();
    }
}

// Neither call has a frame, and the plan decides the text: an accepted plan gives
// "hardware_convert_error", a plan left at its defaults gives "cpu".
TEST(D3D11Paths, WithoutAFrameTheReasonIsTheGenericOne) {
    OutputBuffer output(ZelPixelFormat::YUV420P, 320, 180);
    const D3D11PathOutcome outcome = convertD3D11Frame(acceptedPlan(d3d11KindYuv420p, 0), nullptr, output.request(0));
    EXPECT_FALSE(outcome.converted);
    EXPECT_STREQ(outcome.path, "hardware_convert_error");
    EXPECT_STREQ(convertD3D11Frame(D3D11ConversionPlan{}, nullptr, output.request(0)).path, "cpu");
}

