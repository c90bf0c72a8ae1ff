// The Direct3D 11 converter's two compute shaders, compiled from the HLSL text the core library
// carries by glslang's HLSL front end and run on Mesa's software Vulkan device, against the
// software device's CPU kernels: every compute road, on the inputs and output buffer the
// converter's own Dispatch used, must come out byte for byte the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "D3D11TestSupport.h"
#include "SpirvComputeRunner.h"
#include "engine/convert/D3D11ConversionPaths.h"
#include "gpu/D3D11ComputeShaders.h"
#include "support/TestSupport.h"
#include "support/VulkanDriverPin.h"

ZELTEST_VULKAN_LEAK_SUPPRESSIONS("")

using namespace convtest;
using namespace d3d11test;

namespace {

// Small pictures take the GPU roads here.
const bool smallFramesConvert = [] { return setenv("ZELKOR_GPU_CONVERT_MIN_PIXELS", "0", 0) == 0; }();

struct ShaderRoad {
    const char* name;
    AVPixelFormat source;
    int width, height;
    int textureWidth, textureHeight;  // 0: the picture's width, its height rounded up to 16
    int outputWidth, outputHeight;
    const char* path;
};

// The compute roads of the conversion tests, a 4K frame to a quarter among them, and sizes that
// leave thread groups partly outside the output, an odd number of chroma rows and chroma pairs,
// and textures wider and taller than the picture.
const ShaderRoad kRoads[] = {
    {"half_nv12", AV_PIX_FMT_NV12, 320, 180, 0, 0, 160, 90, "d3d11_compute_half_yuv420p_nv12"},
    {"quarter_nv12", AV_PIX_FMT_NV12, 640, 360, 0, 0, 160, 90, "d3d11_compute_quarter_yuv420p_nv12"},
    {"half_p010", AV_PIX_FMT_P010LE, 320, 180, 0, 0, 160, 90, "d3d11_compute_half_yuv420p10u_p010"},
    {"quarter_p010", AV_PIX_FMT_P010LE, 640, 360, 0, 0, 160, 90, "d3d11_compute_quarter_yuv420p10u_p010"},
    {"quarter_4k_nv12", AV_PIX_FMT_NV12, 3840, 2160, 0, 0, 960, 540, "d3d11_compute_quarter_yuv420p_nv12"},
    {"half_nv12_padded_odd_chroma", AV_PIX_FMT_NV12, 336, 204, 352, 224, 168, 102, "d3d11_compute_half_yuv420p_nv12"},
    {"quarter_p010_padded_odd_chroma", AV_PIX_FMT_P010LE, 328, 200, 352, 208, 82, 50,
     "d3d11_compute_quarter_yuv420p10u_p010"},
};

ZelPixelFormat outputFormatOf(AVPixelFormat source) {
    return source == AV_PIX_FMT_NV12 ? ZelPixelFormat::YUV420P : ZelPixelFormat::YUV420P10U;
}

std::string shaderText(D3D11ShaderBytes shader) { return std::string(static_cast<const char*>(shader.data), shader.size); }

}  // namespace

TEST(D3D11ShadersOnVulkan, CompiledHlslWritesWhatTheCpuKernelsWrite) {
    ASSERT_TRUE(smallFramesConvert);
    zeltest::TempDir folder;
    // Both shaders compile; a construct the HLSL front end refuses fails here with its message.
    std::map<std::string, std::vector<std::uint32_t>> spirv;
    for (D3D11ShaderBytes shader : {d3d11Nv12ToYuv420pShader(), d3d11P010ToP010Shader()}) {
        std::string log;
        std::vector<std::uint32_t> words = spirvtest::compileHlslCompute(shaderText(shader), folder.path(), log);
        ASSERT_FALSE(words.empty()) << log;
        spirv[shaderText(shader)] = std::move(words);
    }
    spirvtest::ComputeDevice vulkan;
    if (!vulkan.ready()) GTEST_SKIP() << "no Vulkan device: " << vulkan.failure();

    captureSoftwareD3D11Dispatches(true);
    for (const ShaderRoad& r : kRoads) {
        SCOPED_TRACE(r.name);
        TestDevice device;
        FramePtr software = testFrame(folder.path(), r.source, r.width, r.height);
        ASSERT_TRUE(software);
        BufferPtr frames;
        FramePtr hardware = uploadFrame(device, software.get(), frames, r.textureWidth, r.textureHeight);
        ASSERT_TRUE(hardware);
        const ZelPixelFormat format = outputFormatOf(r.source);
        OutputBuffer output(format, r.outputWidth, r.outputHeight);
        const std::int32_t kind = format == ZelPixelFormat::YUV420P ? d3d11KindYuv420p : d3d11KindYuv420p10u;
        const D3D11PathOutcome outcome = convertD3D11Frame(acceptedPlan(kind, 0), hardware.get(), output.request(0));
        EXPECT_TRUE(outcome.converted);
        EXPECT_STREQ(outcome.path, r.path);

        const std::vector<SoftwareD3D11DispatchCapture> captures = takeSoftwareD3D11DispatchCaptures();
        ASSERT_EQ(captures.size(), 1u);
        const SoftwareD3D11DispatchCapture& capture = captures[0];
        ASSERT_EQ(spirv.count(capture.shader), 1u);
        // The output view is the whole output, and the CPU kernels wrote it (a few samples may equal
        // the sentinel the buffer was filled with).
        ASSERT_EQ(capture.outputAfter.size(), std::size_t(r.outputWidth) * r.outputHeight *
                                                  (format == ZelPixelFormat::YUV420P ? 3 : 6) / 2);
        std::size_t written = 0;
        for (std::size_t i = 0; i < capture.outputAfter.size(); ++i)
            written += capture.outputAfter[i] != capture.outputBefore[i] ? 1 : 0;
        EXPECT_GT(written, capture.outputAfter.size() * 9 / 10);
        const std::vector<std::uint8_t> shaderOutput = vulkan.run(spirv[capture.shader], capture);
        ASSERT_FALSE(shaderOutput.empty()) << vulkan.failure();
        const std::string gpu(shaderOutput.begin(), shaderOutput.end());
        const std::string cpu(capture.outputAfter.begin(), capture.outputAfter.end());
        EXPECT_EQ(firstDifference(gpu, cpu), -1) << "largest difference " << maxByteDifference(gpu, cpu);
    }
    captureSoftwareD3D11Dispatches(false);
}
