// The CUDA converter through the engine's conversion of a CUDA frame (dispatcher first, CPU after)
// on the fake driver, whose kernels are the CPU build of the real kernel source. The engine's CPU
// conversion of the same picture in system memory is the oracle: every output must equal it,
// whether the GPU converted the frame or refused it and the CPU did.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "ConvertTestSupport.h"
#include "cuda_kernels/FatBinaryEntries.h"
#include "CudaFrameSupport.h"
#include "engine/convert/CpuPixelConversion.h"
#include "fakecuda/FakeCudaControl.h"
#include "gpu/CudaConversion.h"
#include "gpu/CudaConverterPool.h"
#include "gpu/CudaKernelImage.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using namespace convtest;
using namespace cudatest;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

struct Picture {
    AVPixelFormat format;
    std::string bytes;
};

// A noisy test picture per source format, made once by the ffmpeg command line.
const std::string& picture(AVPixelFormat format) {
    static std::map<AVPixelFormat, std::string> pictures;
    static zeltest::TempDir folder;
    std::string& bytes = pictures[format];
    if (bytes.empty()) {
        const std::filesystem::path out = folder.path() / (std::string(av_get_pix_fmt_name(format)) + ".raw");
        bytes = ffmpegRawOutput({"-f", "lavfi", "-i",
                                 "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                     ",format=yuv420p,noise=alls=60:allf=u",
                                 "-frames:v", "1", "-pix_fmt", av_get_pix_fmt_name(format), "-f", "rawvideo",
                                 out.string()},
                                out);
    }
    return bytes;
}

FramePtr softwareFrame(AVPixelFormat format, bool full, AVColorSpace matrix, AVChromaLocation chroma) {
    FramePtr frame = frameFromRaw(picture(format), format, kWidth, kHeight);
    if (!frame) return nullptr;
    frame->color_range = full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    frame->colorspace = matrix;
    frame->chroma_location = chroma;
    return frame;
}

// Largest difference per sample; 16-bit samples (yuv420p10u) compared as the 10-bit values they hold.
int largestDifference(const std::string& a, const std::string& b, bool sixteenBit) {
    if (a.size() != b.size()) return 1 << 20;
    if (!sixteenBit) return maxByteDifference(a, b);
    int worst = 0;
    for (std::size_t i = 0; i + 1 < a.size(); i += 2) {
        std::uint16_t x = 0, y = 0;
        std::memcpy(&x, a.data() + i, 2);
        std::memcpy(&y, b.data() + i, 2);
        worst = std::max(worst, std::abs((x >> 6) - (y >> 6)));
    }
    return worst;
}

struct Conversion {
    std::string output;       // the planes, packed
    std::string path;         // the path that converted the frame
    std::string gpuFallback;  // why the GPU did not ("" when it converted)
};

Conversion convert(const AVFrame& frame, ZelPixelFormat format, int width, int height, bool full, bool bottomUp) {
    ConvertTarget target;
    OutputBuffer output(format, width, height, bottomUp);
    NrResult result = convertFrameWithState(target.context(), target.video().conversion, output.request(full ? 1 : 0),
                                            &frame, nullptr);
    EXPECT_EQ(result.code, 0) << result.details;
    return {output.packed(), target.video().request.convertPath, target.video().request.directConvertFallbackReason};
}

struct TableCase {
    AVPixelFormat source;
    ZelPixelFormat output;
    int factor;
    bool full;
    AVColorSpace matrix;
    bool bottomUp;

    std::string name() const {
        return std::string(source == AV_PIX_FMT_NV12 ? "nv12" : "p010") + "_" + pixelFormatName(output) + "_by" +
               std::to_string(factor) + (full ? "_full_" : "_limited_") + av_color_space_name(matrix) +
               (bottomUp ? "_bottom_up" : "");
    }
};

// What the converter does with the case: the path that converts it, or the reason it declines
// (the scaled packed road stops at scale_cuda, whose texture kernels the fake driver cannot run).
struct Expected {
    bool converted;
    const char* name;
};

Expected expectedFor(const TableCase& c) {
    const bool p010 = c.source == AV_PIX_FMT_P010LE;
    const bool bt709 = c.matrix == AVCOL_SPC_BT709;
    switch (c.output) {
        case ZelPixelFormat::BGRA_32:
        case ZelPixelFormat::ARGB_32: {
            if (c.factor != 1) return {false, "cuda_scale_buffersink_error"};
            const bool bgra = c.output == ZelPixelFormat::BGRA_32;
            return {true, bgra ? (p010 ? "cuda_bgra_p010" : "cuda_bgra_nv12") : (p010 ? "cuda_argb_p010" : "cuda_argb_nv12")};
        }
        case ZelPixelFormat::YUV420P:
            if (p010 && c.factor != 1) return {false, "cuda_yuv420_scaled_ratio_unsupported"};
            if (!bt709) return {false, "cuda_yuv420p_matrix_fallback"};
            if (c.bottomUp) return {false, "cuda_missing_output_buffer"};
            if (p010) return {false, "cuda_unsupported_yuv420p_sw_format"};
            return {true, c.factor == 1 ? "cuda_yuv420p_nv12" : "cuda_scale_yuv420p_nv12"};
        default:  // yuv420p10u
            if (!p010) return {false, "cuda_yuv420p10u_source_conversion_verify_blocked"};
            if (!bt709) return {false, "cuda_yuv420p_matrix_fallback"};
            if (c.bottomUp) return {false, "cuda_missing_output_buffer"};
            return {true, c.factor == 1 ? "cuda_yuv420p10u_p010"
                                        : (c.factor == 2 ? "cuda_half_yuv420p10u_p010" : "cuda_quarter_yuv420p10u_p010")};
    }
}

// Every output format and source, same size and reduced by 2 and 4, both ranges. The matrices
// matter to the packed outputs at the same size (each its own coefficients); for YUV outputs one
// matrix other than BT.709 shows the refusal. Bottom-up rows with BT.709.
std::vector<TableCase> tableCases() {
    std::vector<TableCase> cases;
    const AVColorSpace everyMatrix[] = {AVCOL_SPC_BT709, AVCOL_SPC_BT470BG, AVCOL_SPC_SMPTE240M, AVCOL_SPC_BT2020_CL};
    for (AVPixelFormat source : {AV_PIX_FMT_NV12, AV_PIX_FMT_P010LE})
        for (ZelPixelFormat output :
             {ZelPixelFormat::BGRA_32, ZelPixelFormat::ARGB_32, ZelPixelFormat::YUV420P, ZelPixelFormat::YUV420P10U})
            for (int factor : {1, 2, 4})
                for (bool full : {false, true}) {
                    const bool packed = output == ZelPixelFormat::BGRA_32 || output == ZelPixelFormat::ARGB_32;
                    for (AVColorSpace matrix : everyMatrix) {
                        const bool wanted = matrix == AVCOL_SPC_BT709 || (packed ? factor == 1 : matrix == AVCOL_SPC_SMPTE240M);
                        if (wanted) cases.push_back({source, output, factor, full, matrix, false});
                    }
                    cases.push_back({source, output, factor, full, AVCOL_SPC_BT709, true});
                }
    return cases;
}

}  // namespace

// One table over output format, same size and reduced by 2 and 4, limited and full range, the
// matrices, top-down and bottom-up, NV12 and P010: each case converted on the GPU or refused with
// the reason, and in both cases the output equal to the CPU's.
TEST(CudaConverter, TableEqualsTheCpuConversion) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    FakeCudaClient fake;
    fake.reset();
    BufferPtr device = createCudaDevice();
    ASSERT_TRUE(device);
    int converted = 0;
    for (const TableCase& c : tableCases()) {
        SCOPED_TRACE(c.name());
        FramePtr software = softwareFrame(c.source, c.full, c.matrix, AVCHROMA_LOC_LEFT);
        ASSERT_TRUE(software);
        FramePtr gpu = uploadToCuda(device.get(), *software);
        ASSERT_TRUE(gpu);
        const int width = kWidth / c.factor;
        const int height = kHeight / c.factor;
        const Conversion expected = convert(*software, c.output, width, height, c.full, c.bottomUp);
        const Conversion actual = convert(*gpu, c.output, width, height, c.full, c.bottomUp);

        const Expected outcome = expectedFor(c);
        std::string wanted = expected.output;
        // The engine's CPU conversion of P010 into yuv420p10u at the same size writes nothing
        // (libswscale 5.1 takes it for a no-op); the source planes are that output.
        if (outcome.converted && c.output == ZelPixelFormat::YUV420P10U && c.factor == 1) wanted = picture(c.source);
        if (outcome.converted) {
            EXPECT_EQ(actual.path, outcome.name);
            EXPECT_EQ(actual.gpuFallback, "");
            ++converted;
        } else {
            EXPECT_EQ(actual.gpuFallback, outcome.name);
        }
        EXPECT_EQ(largestDifference(actual.output, wanted, c.output == ZelPixelFormat::YUV420P10U), 0);
    }
    EXPECT_EQ(converted, 40 + 6 + 6) << "packed at the same size, NV12 to yuv420p, P010 to yuv420p10u";
    EXPECT_EQ(fake.staleModuleUses(), 0);
}

// Each failure of the driver on the converter's road falls back to the CPU with the reason and the
// warning, and the output is still right. The slots are emptied first, so every step runs.
TEST(CudaConverter, DriverFailuresFallBackToTheCpu) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    FakeCudaClient fake;
    fake.reset();
    BufferPtr device = createCudaDevice();
    ASSERT_TRUE(device);
    struct Case {
        const char* call;
        int skip;
        int result;
        ZelPixelFormat output;
        const char* reason;
        const char* warning;  // the start of the logged warning, or null
    };
    const Case cases[] = {
        {"cuInit", 0, 3, ZelPixelFormat::BGRA_32, "cuda_init_error", nullptr},
        {"cuCtxPushCurrent", 0, 201, ZelPixelFormat::BGRA_32, "cuda_context_error", nullptr},
        {"cuModuleLoadDataEx", 0, 200, ZelPixelFormat::BGRA_32, "cuda_module_load_error",
         "[PERF] cuda convert failed to load module: CUDA_ERROR_INVALID_IMAGE"},
        {"cuModuleGetFunction", 0, 500, ZelPixelFormat::BGRA_32, "cuda_missing_nv12_kernel",
         "[PERF] cuda convert missing nv12 kernel: CUDA_ERROR_NOT_FOUND"},
        {"cuModuleGetFunction", 5, 500, ZelPixelFormat::YUV420P, "cuda_missing_yuv420_scale_kernel",
         "[PERF] cuda convert missing YUV scale kernel: CUDA_ERROR_NOT_FOUND"},
        {"cuMemAlloc", 0, 2, ZelPixelFormat::BGRA_32, "cuda_scratch_alloc_error",
         "[PERF] cuda convert failed to allocate scratch bytes=12288 err=CUDA_ERROR_OUT_OF_MEMORY"},
        {"cuLaunchKernel", 0, 719, ZelPixelFormat::BGRA_32, "cuda_kernel_launch_error",
         "[PERF] cuda convert kernel launch failed: CUDA_ERROR_LAUNCH_FAILED"},
        {"cuLaunchKernel", 0, 719, ZelPixelFormat::YUV420P, "cuda_yuv420p_kernel_launch_error",
         "[PERF] cuda yuv420p kernel launch failed: CUDA_ERROR_LAUNCH_FAILED"},
        {"cuMemcpy2DAsync", 0, 700, ZelPixelFormat::YUV420P, "cuda_plane_copy_error",
         "[PERF] cuda convert plane copy failed: CUDA_ERROR_ILLEGAL_ADDRESS"},
        {"cuStreamSynchronize", 0, 999, ZelPixelFormat::BGRA_32, "cuda_copy_error",
         "CUDA packed conversion synchronization failed: CUDA_ERROR_UNKNOWN"},
        {"cuStreamSynchronize", 0, 999, ZelPixelFormat::YUV420P, "cuda_yuv420p_sync_error",
         "CUDA YUV420P conversion synchronization failed: CUDA_ERROR_UNKNOWN"},
    };
    zeltest::takeLoggedLines(zlog::verbose);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.reason);
        releaseCudaConverterPool(cudaConverterPool());
        FramePtr software = softwareFrame(AV_PIX_FMT_NV12, false, AVCOL_SPC_BT709, AVCHROMA_LOC_LEFT);
        FramePtr gpu = uploadToCuda(device.get(), *software);
        ASSERT_TRUE(gpu);
        const Conversion expected = convert(*software, c.output, kWidth, kHeight, false, false);
        zeltest::takeLoggedLines(zlog::verbose);
        fake.fail(c.call, c.result, c.skip, 1);
        const Conversion actual = convert(*gpu, c.output, kWidth, kHeight, false, false);
        fake.fail(c.call, 0, 0, 0);
        EXPECT_EQ(actual.gpuFallback, c.reason);
        EXPECT_EQ(firstDifference(actual.output, expected.output), -1);
        bool warned = c.warning == nullptr;
        for (const zeltest::CapturedLine& line : zeltest::takeLoggedLines(zlog::verbose))
            if (c.warning != nullptr && line.severity == zlog::warning && line.message.rfind(c.warning, 0) == 0)
                warned = true;
        EXPECT_TRUE(warned) << c.warning;
    }
    releaseCudaConverterPool(cudaConverterPool());
    EXPECT_EQ(fake.liveModules(), 0);
}

// A kernel image the driver refuses (damaged on its way: a wrong entry header, a truncated entry,
// an unknown kind, ...; or one without code for the device) fails the module load with the
// driver's error, and every frame falls back to the CPU with its reason and the right output.
TEST(CudaConverter, RefusedKernelImageFallsBackToTheCpu) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    FakeCudaClient fake;
    fake.reset();
    BufferPtr device = createCudaDevice();
    ASSERT_TRUE(device);

    const std::span<const std::uint8_t> image = cudaKernelImage();
    const auto entries = kerneltest::fatBinaryEntries(image);
    ASSERT_FALSE(entries.empty());
    const auto ptx = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.kind == 1; });
    ASSERT_NE(ptx, entries.end());
    const auto cubin75 = std::find_if(entries.begin(), entries.end(),
                                      [](const auto& e) { return e.kind == 2 && e.architecture == 75; });
    const auto ptxText = ptx->payload(image);
    const std::size_t ptxLength = strnlen(reinterpret_cast<const char*>(ptxText.data()), ptxText.size());

    struct Case {
        const char* what;
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
        int computeCapability;  // of the device
        const char* error;
    };
    const auto u16 = [](std::uint16_t v) { return std::vector<std::uint8_t>{std::uint8_t(v), std::uint8_t(v >> 8)}; };
    const auto u32 = [](std::uint32_t v) {
        std::vector<std::uint8_t> out(4);
        std::memcpy(out.data(), &v, 4);
        return out;
    };
    const auto u64 = [](std::uint64_t v) {
        std::vector<std::uint8_t> out(8);
        std::memcpy(out.data(), &v, 8);
        return out;
    };
    std::vector<Case> cases = {
        {"PTX entry header without its options record", ptx->offset + 20, u32(0), 75, "CUDA_ERROR_INVALID_IMAGE"},
        {"entry header shorter than its fields", entries[0].offset + 4, u32(32), 75, "CUDA_ERROR_INVALID_IMAGE"},
        {"entry header of another version", entries[0].offset + 2, u16(0x0202), 75, "CUDA_ERROR_INVALID_IMAGE"},
        {"unknown entry kind", entries[0].offset, u16(7), 75, "CUDA_ERROR_INVALID_IMAGE"},
        {"truncated entry", entries.back().offset + 8, u64(entries.back().payloadSize + 8), 75,
         "CUDA_ERROR_INVALID_IMAGE"},
        {"container shorter than its entries", 8, u64(image.size() - 16 - 8), 75, "CUDA_ERROR_INVALID_IMAGE"},
        {"PTX text without its terminating zero", ptx->payloadOffset() + ptxLength,
         std::vector<std::uint8_t>(ptx->payloadSize - ptxLength, 'x'), 130, "CUDA_ERROR_INVALID_PTX"},
        {"no code for a 7.0 device", 0, {}, 70, "CUDA_ERROR_NO_BINARY_FOR_GPU"},
    };
    if (cubin75 != entries.end()) {
        // The cubin's ELF flags name the architecture it was built for (bits 8-15).
        cases.push_back({"cubin built for another architecture", cubin75->payloadOffset() + 49, {80}, 75,
                         "CUDA_ERROR_INVALID_IMAGE"});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        releaseCudaConverterPool(cudaConverterPool());
        fake.reset();
        FramePtr software = softwareFrame(AV_PIX_FMT_NV12, false, AVCOL_SPC_BT709, AVCHROMA_LOC_LEFT);
        FramePtr gpu = uploadToCuda(device.get(), *software);
        ASSERT_TRUE(gpu);
        const Conversion expected = convert(*software, ZelPixelFormat::BGRA_32, kWidth, kHeight, false, false);
        zeltest::takeLoggedLines(zlog::verbose);
        if (!c.bytes.empty()) fake.patchImages(c.offset, c.bytes.data(), c.bytes.size());
        fake.setComputeCapability(c.computeCapability / 10, c.computeCapability % 10);
        const Conversion actual = convert(*gpu, ZelPixelFormat::BGRA_32, kWidth, kHeight, false, false);
        EXPECT_EQ(actual.gpuFallback, "cuda_module_load_error");
        EXPECT_EQ(firstDifference(actual.output, expected.output), -1);
        const std::string warning = std::string("[PERF] cuda convert failed to load module: ") + c.error;
        bool warned = false;
        for (const zeltest::CapturedLine& line : zeltest::takeLoggedLines(zlog::verbose))
            if (line.severity == zlog::warning && line.message == warning) warned = true;
        EXPECT_TRUE(warned) << warning;
        EXPECT_EQ(fake.liveModules(), 0);
    }
    // The image as built loads again.
    releaseCudaConverterPool(cudaConverterPool());
    fake.reset();
    FramePtr software = softwareFrame(AV_PIX_FMT_NV12, false, AVCOL_SPC_BT709, AVCHROMA_LOC_LEFT);
    FramePtr gpu = uploadToCuda(device.get(), *software);
    ASSERT_TRUE(gpu);
    EXPECT_EQ(convert(*gpu, ZelPixelFormat::BGRA_32, kWidth, kHeight, false, false).gpuFallback, "");
    releaseCudaConverterPool(cudaConverterPool());
}

// Refusals of the plan that the table does not reach, each leaving the frame to the CPU.
TEST(CudaConverter, PlanRefusalsLeaveTheFrameToTheCpu) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    FakeCudaClient fake;
    BufferPtr device = createCudaDevice();
    ASSERT_TRUE(device);
    struct Case {
        const char* what;
        ZelPixelFormat output;
        int width, height;
        bool requestFull;
        AVChromaLocation chroma;
        const char* reason;
        const char* expectedPath;
    };
    const Case cases[] = {
        {"reduced by 4/3", ZelPixelFormat::YUV420P, 48, 36, false, AVCHROMA_LOC_LEFT,
         "cuda_yuv420_scaled_ratio_unsupported", "cuda_unsupported_output"},
        {"chroma sited in the centre", ZelPixelFormat::YUV420P, 32, 24, false, AVCHROMA_LOC_CENTER,
         "cuda_yuv420_scaled_chroma_unsupported", "cuda_unsupported_output"},
        {"chroma location unknown", ZelPixelFormat::YUV420P, 32, 24, false, AVCHROMA_LOC_UNSPECIFIED,
         "cuda_yuv420_scaled_chroma_unsupported", "cuda_unsupported_output"},
        {"full range asked of a limited frame", ZelPixelFormat::YUV420P, kWidth, kHeight, true, AVCHROMA_LOC_LEFT,
         "cuda_yuv420p_range_fallback", "cuda_yuv420p_nv12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FramePtr software = softwareFrame(AV_PIX_FMT_NV12, false, AVCOL_SPC_BT709, c.chroma);
        FramePtr gpu = uploadToCuda(device.get(), *software);
        ASSERT_TRUE(gpu);
        OutputBuffer output(c.output, c.width, c.height);
        const FrameRequest request = output.request(c.requestFull ? 1 : 0);
        ConvertTarget target;
        const CudaConversionPlan plan = planCudaConversion(target.context().source, gpu.get(), &request);
        EXPECT_STREQ(plan.expectedPath, c.expectedPath);
        const Conversion expected = convert(*software, c.output, c.width, c.height, c.requestFull, false);
        const Conversion actual = convert(*gpu, c.output, c.width, c.height, c.requestFull, false);
        EXPECT_EQ(actual.gpuFallback, c.reason);
        EXPECT_EQ(firstDifference(actual.output, expected.output), -1);
    }
}

// Without ZELKOR_ENABLE_CUDA_RGB_CONVERT the packed outputs stay on the CPU.
TEST(CudaConverterRgbSwitchOff, PackedOutputIsRefused) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    FakeCudaClient fake;
    BufferPtr device = createCudaDevice();
    ASSERT_TRUE(device);
    for (AVPixelFormat source : {AV_PIX_FMT_NV12, AV_PIX_FMT_P010LE}) {
        FramePtr software = softwareFrame(source, false, AVCOL_SPC_BT709, AVCHROMA_LOC_LEFT);
        FramePtr gpu = uploadToCuda(device.get(), *software);
        ASSERT_TRUE(gpu);
        for (ZelPixelFormat output : {ZelPixelFormat::BGRA_32, ZelPixelFormat::ARGB_32}) {
            SCOPED_TRACE(pixelFormatName(output));
            const Conversion expected = convert(*software, output, kWidth, kHeight, false, false);
            const Conversion actual = convert(*gpu, output, kWidth, kHeight, false, false);
            EXPECT_EQ(actual.gpuFallback, "cuda_packed_rgb_verify_blocked");
            EXPECT_EQ(firstDifference(actual.output, expected.output), -1);
        }
    }
    EXPECT_EQ(fake.launchedKernels(), 0);
}
