// The four CUDA conversion paths end to end on the fake CUDA driver: FFmpeg's own CUDA device and
// frames, the kernel image loaded as a module, the kernels run by the fake (their CPU build), the
// copies into the host's buffers; each result against the engine's CPU conversion of the same
// frame, and each failure road with its reason, its log line, a popped context and an idle stream.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
}

#include "ConvertTestSupport.h"
#include "FatBinaryEntries.h"
#include "KernelTestSupport.h"
#include "fakecuda/FakeCudaControl.h"
#include "gpu/CudaConvertCache.h"
#include "gpu/CudaKernelImage.h"
#include "gpu/CudaKernelParameters.h"
#include "gpu/CudaKernelPaths.h"
#include "gpu/CudaTransfers.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using namespace convtest;
using namespace kerneltest;

namespace {

constexpr int kPathWidth = 128;
constexpr int kPathHeight = 96;

struct BufferDeleter {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
using BufferPtr = std::unique_ptr<AVBufferRef, BufferDeleter>;

BufferPtr createCudaDevice() {
    AVBufferRef* device = nullptr;
    if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_CUDA, nullptr, nullptr, 0) < 0) return nullptr;
    return BufferPtr(device);
}

const AVCUDADeviceContext* cudaContextOf(AVBufferRef* device) {
    return static_cast<const AVCUDADeviceContext*>(reinterpret_cast<AVHWDeviceContext*>(device->data)->hwctx);
}

// A frame in CUDA memory holding the software frame.
FramePtr uploadToCuda(AVBufferRef* device, const AVFrame& software) {
    BufferPtr frames(av_hwframe_ctx_alloc(device));
    auto* context = reinterpret_cast<AVHWFramesContext*>(frames->data);
    context->format = AV_PIX_FMT_CUDA;
    context->sw_format = static_cast<AVPixelFormat>(software.format);
    context->width = software.width;
    context->height = software.height;
    if (av_hwframe_ctx_init(frames.get()) < 0) return nullptr;
    FramePtr frame(av_frame_alloc());
    if (av_hwframe_get_buffer(frames.get(), frame.get(), 0) < 0) return nullptr;
    if (av_hwframe_transfer_data(frame.get(), &software, 0) < 0) return nullptr;
    return frame;
}

// The frame's two planes, tightly packed.
std::string sourcePlanes(const AVFrame& frame) {
    std::string out;
    const int rowBytes = frame.width * (frame.format == AV_PIX_FMT_P010LE ? 2 : 1);
    for (int plane = 0; plane < 2; ++plane)
        for (int row = 0; row < (plane == 0 ? frame.height : frame.height / 2); ++row)
            out.append(reinterpret_cast<const char*>(frame.data[plane]) + static_cast<size_t>(row) * frame.linesize[plane],
                       static_cast<size_t>(rowBytes));
    return out;
}

enum class Path { packed, yuv420p, reduction, p010Copy };

struct PathCase {
    const char* name;
    Path path;
    AVPixelFormat source;
    ZelPixelFormat output;
    int factor;
    bool full;
    bool bottomUp;
    const char* expectedPath;
};

class KernelPaths : public ::testing::Test {
protected:
    void SetUp() override {
        ZELTEST_REQUIRE_OWN_PROCESS();
        fake_ = std::make_unique<FakeCudaClient>();
        fake_->reset();
        zeltest::takeLoggedLines(zlog::verbose);
        device_ = createCudaDevice();
        ASSERT_TRUE(device_);
    }
    void TearDown() override {
        if (!fake_) return;
        slot_.release();
        frames_.clear();
        device_.reset();
        EXPECT_EQ(fake_->liveModules(), 0);
    }

    // The source frame in CUDA memory, with its software twin for the CPU oracle.
    const AVFrame& cudaFrame(AVPixelFormat format, bool full) {
        auto key = std::make_pair(format, full);
        auto found = frames_.find(key);
        if (found != frames_.end()) return *found->second.second;
        static zeltest::TempDir folder;
        static std::map<AVPixelFormat, std::string> pictures;
        if (pictures[format].empty()) pictures[format] = noisyPicture(folder.path(), format, kPathWidth, kPathHeight);
        FramePtr software = frameFromRaw(pictures[format], format, kPathWidth, kPathHeight);
        software->color_range = full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        software->colorspace = AVCOL_SPC_BT709;
        FramePtr hardware = uploadToCuda(device_.get(), *software);
        EXPECT_TRUE(hardware);
        auto& entry = frames_[key];
        entry = {std::move(software), std::move(hardware)};
        return *entry.second;
    }
    const AVFrame& softwareFrame(AVPixelFormat format, bool full) {
        cudaFrame(format, full);
        return *frames_[std::make_pair(format, full)].first;
    }

    bool run(const PathCase& c, OutputBuffer& output, const char** name, const AVCUDADeviceContext* device) {
        const AVFrame& source = cudaFrame(c.source, c.full);
        FrameRequest request = output.request(c.full ? 1 : 0);
        switch (c.path) {
            case Path::packed:
                return launchCudaPackedKernel(slot_, device, &source, &request, c.source, false, c.full ? 1 : 0,
                                              cudaKernelMatrixForColorSpace(AVCOL_SPC_BT709),
                                              c.output == ZelPixelFormat::BGRA_32 ? cudaKernelOrderBgra
                                                                                  : cudaKernelOrderArgb,
                                              name);
            case Path::yuv420p: return launchCudaYuv420PKernel(slot_, device, &source, &request, c.source, false, name);
            case Path::reduction: return scaleCudaYuvToHost(slot_, device, &source, &request, c.source, name);
            case Path::p010Copy: return copyCudaP010ToYuv420p10(device, &source, &request, c.source, name);
        }
        return false;
    }
    bool run(const PathCase& c, OutputBuffer& output, const char** name) {
        return run(c, output, name, cudaContextOf(device_.get()));
    }

    // Pushes and pops since the last mark are equal (FFmpeg's own device calls are not counted).
    void markContexts() { contextMark_ = fake_->callCount("cuCtxPushCurrent") - fake_->callCount("cuCtxPopCurrent"); }
    bool contextsBalanced() const {
        return fake_->callCount("cuCtxPushCurrent") - fake_->callCount("cuCtxPopCurrent") == contextMark_;
    }
    int contextMark_ = 0;

    std::unique_ptr<FakeCudaClient> fake_;
    BufferPtr device_;
    CudaConvertCache slot_;
    std::map<std::pair<AVPixelFormat, bool>, std::pair<FramePtr, FramePtr>> frames_;
};

const PathCase kConversions[] = {
    {"bgra_nv12", Path::packed, AV_PIX_FMT_NV12, ZelPixelFormat::BGRA_32, 1, false, false, "cuda_bgra_nv12"},
    {"bgra_nv12_bottom_up", Path::packed, AV_PIX_FMT_NV12, ZelPixelFormat::BGRA_32, 1, true, true, "cuda_bgra_nv12"},
    {"argb_nv12", Path::packed, AV_PIX_FMT_NV12, ZelPixelFormat::ARGB_32, 1, true, false, "cuda_argb_nv12"},
    {"bgra_p010_bottom_up", Path::packed, AV_PIX_FMT_P010LE, ZelPixelFormat::BGRA_32, 1, false, true, "cuda_bgra_p010"},
    {"argb_p010", Path::packed, AV_PIX_FMT_P010LE, ZelPixelFormat::ARGB_32, 1, false, false, "cuda_argb_p010"},
    {"yuv420p_nv12", Path::yuv420p, AV_PIX_FMT_NV12, ZelPixelFormat::YUV420P, 1, false, false, "cuda_yuv420p_nv12"},
    {"yuv420p_nv12_half", Path::reduction, AV_PIX_FMT_NV12, ZelPixelFormat::YUV420P, 2, false, false,
     "cuda_scale_yuv420p_nv12"},
    {"yuv420p_nv12_quarter", Path::reduction, AV_PIX_FMT_NV12, ZelPixelFormat::YUV420P, 4, true, false,
     "cuda_scale_yuv420p_nv12"},
    {"yuv420p10u_p010", Path::p010Copy, AV_PIX_FMT_P010LE, ZelPixelFormat::YUV420P10U, 1, false, false,
     "cuda_yuv420p10u_p010"},
    {"yuv420p10u_p010_half", Path::reduction, AV_PIX_FMT_P010LE, ZelPixelFormat::YUV420P10U, 2, false, false,
     "cuda_half_yuv420p10u_p010"},
    {"yuv420p10u_p010_quarter", Path::reduction, AV_PIX_FMT_P010LE, ZelPixelFormat::YUV420P10U, 4, true, false,
     "cuda_quarter_yuv420p10u_p010"},
};

}  // namespace

TEST_F(KernelPaths, EveryPathEqualsTheCpuConversion) {
    for (const PathCase& c : kConversions) cudaFrame(c.source, c.full);
    const int allocationsBefore = fake_->callCount("cuMemAlloc");
    for (const PathCase& c : kConversions) {
        SCOPED_TRACE(c.name);
        const int w = kPathWidth / c.factor;
        const int h = kPathHeight / c.factor;
        OutputBuffer output(c.output, w, h, c.bottomUp);
        const int rowCopiesBefore = fake_->callCount("cuMemcpyDtoHAsync");
        const char* name = nullptr;
        cudaFrame(c.source, c.full);
        markContexts();
        ASSERT_TRUE(run(c, output, &name)) << (name ? name : "(null)");
        EXPECT_STREQ(name, c.expectedPath);
        EXPECT_TRUE(contextsBalanced());
        // A bottom-up host buffer is filled row by row.
        EXPECT_EQ(fake_->callCount("cuMemcpyDtoHAsync") - rowCopiesBefore, c.bottomUp ? h : 0);

        const std::string expected =
            cpuConversion(softwareFrame(c.source, c.full), c.output, w, h, c.full, c.bottomUp);
        // The P010 copy is the source itself.
        if (c.path == Path::p010Copy) {
            EXPECT_EQ(expected, sourcePlanes(softwareFrame(c.source, c.full)));
        }
        ASSERT_FALSE(expected.empty());
        const std::string actual = output.packed();
        bool lowBitsClear = true;
        const int worst = largestSampleDifference(actual, expected, c.output == ZelPixelFormat::YUV420P10U, lowBitsClear);
        EXPECT_TRUE(lowBitsClear);
        EXPECT_EQ(firstDifference(actual, expected), -1) << "largest difference " << worst;
    }
    // One module and one scratch buffer (the first conversion needs the most) served every
    // conversion of the slot.
    EXPECT_EQ(fake_->callCount("cuModuleLoadDataEx"), 1);
    EXPECT_EQ(fake_->callCount("cuMemAlloc") - allocationsBefore, 1);
    EXPECT_EQ(fake_->liveModules(), 1);
}

namespace {

struct FailureCase {
    const char* name;
    const char* function;  // the driver call that fails
    int skip;              // successful calls before the failure
    int result;
    std::size_t conversion;  // index into kConversions
    const char* reason;
    const char* logged;  // the start of the warning, or null when none
};

// kConversions: 0 bgra_nv12, 1 bgra_nv12_bottom_up, 5 yuv420p_nv12, 6 half reduction, 8 P010 copy.
const FailureCase kFailures[] = {
    {"init", "cuInit", 0, 3, 0, "cuda_init_error", nullptr},
    {"push", "cuCtxPushCurrent", 0, 201, 0, "cuda_context_error", nullptr},
    {"module_load", "cuModuleLoadDataEx", 0, 200, 0, "cuda_module_load_error",
     "[PERF] cuda convert failed to load module: "},
    {"nv12_kernel", "cuModuleGetFunction", 0, 500, 0, "cuda_missing_nv12_kernel",
     "[PERF] cuda convert missing nv12 kernel: "},
    {"p010_kernel", "cuModuleGetFunction", 1, 500, 0, "cuda_missing_p010_kernel",
     "[PERF] cuda convert missing p010 kernel: "},
    {"nv12_argb_kernel", "cuModuleGetFunction", 2, 500, 0, "cuda_missing_nv12_argb_kernel",
     "[PERF] cuda convert missing nv12 argb kernel: "},
    {"p010_argb_kernel", "cuModuleGetFunction", 3, 500, 5, "cuda_missing_p010_argb_kernel",
     "[PERF] cuda convert missing p010 argb kernel: "},
    {"yuv420p_kernel", "cuModuleGetFunction", 4, 500, 6, "cuda_missing_nv12_yuv420p_kernel",
     "[PERF] cuda convert missing nv12 yuv420p kernel: "},
    {"scale_kernel", "cuModuleGetFunction", 5, 500, 0, "cuda_missing_yuv420_scale_kernel",
     "[PERF] cuda convert missing YUV scale kernel: "},
    {"scratch", "cuMemAlloc", 0, 2, 0, "cuda_scratch_alloc_error",
     "[PERF] cuda convert failed to allocate scratch bytes=49152 err="},
    {"packed_launch", "cuLaunchKernel", 0, 719, 0, "cuda_kernel_launch_error",
     "[PERF] cuda convert kernel launch failed: "},
    {"yuv420p_launch", "cuLaunchKernel", 0, 719, 5, "cuda_yuv420p_kernel_launch_error",
     "[PERF] cuda yuv420p kernel launch failed: "},
    {"scale_launch", "cuLaunchKernel", 0, 719, 6, "cuda_yuv420_scale_kernel_launch_error",
     "[PERF] cuda scale launch failed: "},
    {"packed_copy", "cuMemcpy2DAsync", 0, 1, 0, "cuda_copy_error", "[PERF] cuda convert copy/sync failed: "},
    {"packed_row_copy", "cuMemcpyDtoHAsync", 3, 1, 1, "cuda_copy_error", "[PERF] cuda convert copy/sync failed: "},
    {"plane_copy", "cuMemcpy2DAsync", 1, 1, 5, "cuda_plane_copy_error", "[PERF] cuda convert plane copy failed: "},
    {"drain_after_copy", "cuMemcpy2DAsync", 0, 1, 6, "cuda_fallback_stream_sync_error",
     "CUDA stream drain before CPU fallback failed: "},
    {"packed_sync", "cuStreamSynchronize", 0, 999, 0, "cuda_copy_error",
     "CUDA packed conversion synchronization failed: "},
    {"yuv420p_sync", "cuStreamSynchronize", 0, 999, 5, "cuda_yuv420p_sync_error",
     "CUDA YUV420P conversion synchronization failed: "},
    {"scale_sync", "cuStreamSynchronize", 0, 999, 6, "cuda_yuv420_scale_sync_error",
     "CUDA YUV scale conversion synchronization failed: "},
    {"p010_sync", "cuStreamSynchronize", 0, 999, 8, "cuda_yuv420p10u_sync_error",
     "CUDA P010 copy synchronization failed: "},
};

}  // namespace

// Each failing driver call ends its path with the reason and the warning, pops the context, leaves
// no work on the stream, and the next conversion on the same slot succeeds.
TEST_F(KernelPaths, EveryFailureRoadGivesItsReason) {
    for (const FailureCase& f : kFailures) {
        SCOPED_TRACE(f.name);
        const PathCase& c = kConversions[f.conversion];
        OutputBuffer output(c.output, kPathWidth / c.factor, kPathHeight / c.factor, c.bottomUp);
        cudaFrame(c.source, c.full);
        slot_.release();
        fake_->reset();
        zeltest::takeLoggedLines(zlog::verbose);
        // The drain case fails the copy and then the drain's synchronisation.
        if (std::string(f.name) == "drain_after_copy") fake_->fail("cuStreamSynchronize", 999, 0, 1);
        fake_->fail(f.function, f.result, f.skip, 1);

        const char* name = nullptr;
        markContexts();
        EXPECT_FALSE(run(c, output, &name));
        EXPECT_STREQ(name, f.reason);
        // A push that failed pushed nothing, so nothing is popped for it.
        if (std::string(f.function) == "cuCtxPushCurrent") contextMark_ += 1;
        EXPECT_TRUE(contextsBalanced());
        const auto lines = zeltest::takeLoggedLines(zlog::verbose);
        if (f.logged != nullptr) {
            bool found = false;
            for (const auto& line : lines)
                found = found || (line.severity == zlog::warning && line.message.rfind(f.logged, 0) == 0);
            EXPECT_TRUE(found) << "no warning starting with " << f.logged;
        }
        // Work that reached the stream was waited for before the path gave up.
        if (fake_->callCount("cuLaunchKernel") + fake_->callCount("cuMemcpy2DAsync") > 0 &&
            std::string(f.function) != "cuLaunchKernel") {
            EXPECT_GE(fake_->callCount("cuStreamSynchronize"), 1);
        }
        // A failed module load or lookup leaves the slot empty.
        if (std::string(f.function).rfind("cuModule", 0) == 0) {
            EXPECT_EQ(slot_.module, nullptr);
            EXPECT_EQ(slot_.context, nullptr);
            EXPECT_EQ(fake_->liveModules(), 0);
        }
        if (std::string(f.function) == "cuMemAlloc") {
            EXPECT_EQ(slot_.scratch, 0u);
        }

        const char* retried = nullptr;
        EXPECT_TRUE(run(c, output, &retried)) << retried;
        EXPECT_STREQ(retried, c.expectedPath);
    }
}

// Requests the paths refuse, each with its reason; all but the packed path refuse before any
// kernel runs (the packed path's caller checks the host buffer before it; the path's own check
// comes at the copy).
TEST_F(KernelPaths, RefusalsGiveTheirReasons) {
    struct Refusal {
        const char* name;
        std::size_t conversion;
        std::function<void(FrameRequest&)> change;
        bool withoutDevice;
        AVPixelFormat softwareFormat;
        const char* reason;
    };
    const Refusal refusals[] = {
        {"yuv420p_plane_2_missing", 5, [](FrameRequest& r) { r.planes[2] = nullptr; }, false, AV_PIX_FMT_NV12,
         "cuda_missing_output_buffer"},
        {"yuv420p_from_p010", 5, nullptr, false, AV_PIX_FMT_P010LE, "cuda_unsupported_yuv420p_sw_format"},
        {"yuv420p_without_device", 5, nullptr, true, AV_PIX_FMT_NV12, "cuda_missing_device_context"},
        {"yuv420p_wrong_output", 5, [](FrameRequest& r) { r.format = int(ZelPixelFormat::BGRA_32); }, false,
         AV_PIX_FMT_NV12, "cuda_wrong_yuv420p_output"},
        {"reduction_by_3", 6, [](FrameRequest& r) { r.width = 42, r.height = 32; }, false, AV_PIX_FMT_NV12,
         "cuda_yuv420_scale_invalid_request"},
        {"p010_copy_not_same_size", 8, [](FrameRequest& r) { r.width = 64, r.height = 48; }, false, AV_PIX_FMT_P010LE,
         "cuda_yuv420p10u_nonidentity_request"},
        {"p010_copy_short_rows", 8, [](FrameRequest& r) { r.rowBytes[1] = kPathWidth; }, false, AV_PIX_FMT_P010LE,
         "cuda_output_stride_too_small"},
        {"packed_null_host", 0, [](FrameRequest& r) { r.planes[0] = nullptr; }, false, AV_PIX_FMT_NV12,
         "cuda_missing_output_buffer"},
        {"packed_short_rows", 0, [](FrameRequest& r) { r.rowBytes[0] = -(kPathWidth * 4 - 4); }, false, AV_PIX_FMT_NV12,
         "cuda_output_stride_too_small"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const PathCase& c = kConversions[r.conversion];
        const int w = kPathWidth / c.factor;
        const int h = kPathHeight / c.factor;
        OutputBuffer output(c.output, w, h, false);
        FrameRequest request = output.request(0);
        if (r.change) r.change(request);
        const AVFrame& source = cudaFrame(c.source, false);
        const AVCUDADeviceContext* device = r.withoutDevice ? nullptr : cudaContextOf(device_.get());
        const int launches = fake_->launchedKernels();
        markContexts();
        const char* name = nullptr;
        bool done = false;
        switch (c.path) {
            case Path::packed:
                done = launchCudaPackedKernel(slot_, device, &source, &request, r.softwareFormat, false, 0, 2, 3, &name);
                break;
            case Path::yuv420p:
                done = launchCudaYuv420PKernel(slot_, device, &source, &request, r.softwareFormat, false, &name);
                break;
            case Path::reduction: done = scaleCudaYuvToHost(slot_, device, &source, &request, r.softwareFormat, &name); break;
            case Path::p010Copy: done = copyCudaP010ToYuv420p10(device, &source, &request, r.softwareFormat, &name); break;
        }
        EXPECT_FALSE(done);
        EXPECT_STREQ(name, r.reason);
        if (c.path != Path::packed) {
            EXPECT_EQ(fake_->launchedKernels(), launches);
        }
        EXPECT_TRUE(contextsBalanced());
    }
}

// The driver builds the module from the image's entry for its device: the cubin of the device's
// architecture (or the nearest below it of the same major version), else the PTX, which a device
// older than 7.5 cannot run. Every module holds the six kernels and converts as the CPU does.
TEST_F(KernelPaths, ModuleComesFromTheEntryForTheDevice) {
    const auto entries = kerneltest::fatBinaryEntries(cudaKernelImage());
    std::set<std::uint32_t> cubins;
    for (const auto& entry : entries)
        if (entry.kind == 2) cubins.insert(entry.architecture);
    const auto cubinOrPtx = [&](std::uint32_t arch) {
        return cubins.count(arch) != 0 ? "cubin " + std::to_string(arch) : std::string("ptx 75");
    };
    std::vector<std::pair<int, std::string>> devices = {
        {75, cubinOrPtx(75)}, {84, cubinOrPtx(80)}, {130, "ptx 75"}, {70, "refused=209"}};
    for (const std::uint32_t arch : cubins) devices.emplace_back(static_cast<int>(arch), cubinOrPtx(arch));

    const PathCase& c = kConversions[0];
    const std::string expected = cpuConversion(softwareFrame(c.source, c.full), c.output, kPathWidth, kPathHeight, c.full, false);
    for (const auto& [capability, built] : devices) {
        SCOPED_TRACE(capability);
        slot_.release();
        fake_->reset();
        fake_->setComputeCapability(capability / 10, capability % 10);
        OutputBuffer output(c.output, kPathWidth, kPathHeight);
        const char* name = nullptr;
        const bool converted = run(c, output, &name);
        const std::string log = fake_->callLog();
        if (built.rfind("refused", 0) == 0) {
            EXPECT_FALSE(converted);
            EXPECT_STREQ(name, "cuda_module_load_error");
            EXPECT_NE(log.find("cuModuleLoadDataEx " + built), std::string::npos) << log;
            continue;
        }
        ASSERT_TRUE(converted) << (name ? name : "(null)");
        EXPECT_NE(log.find("cuModuleLoadDataEx " + built + " entries=6\n"), std::string::npos) << log;
        EXPECT_EQ(firstDifference(output.packed(), expected), -1);
    }
}

// The slot frees its module and buffer in the context that owns them, keeps them while that
// context cannot be made current, and holds the device alive while it keeps them.
TEST_F(KernelPaths, SlotLifetimeFollowsItsContext) {
    const PathCase& c = kConversions[0];
    OutputBuffer output(c.output, kPathWidth, kPathHeight);
    const char* name = nullptr;
    ASSERT_TRUE(run(c, output, &name)) << name;
    slot_.device = av_buffer_ref(device_.get());
    const int allocationsInUse = fake_->liveAllocations();

    // A second device: the slot releases its module and buffer in the first context, then loads anew.
    BufferPtr second = createCudaDevice();
    ASSERT_TRUE(second);
    const int pushesBefore = fake_->callCount("cuCtxPushCurrent");
    ASSERT_TRUE(run(c, output, &name, cudaContextOf(second.get()))) << name;
    EXPECT_EQ(fake_->callCount("cuModuleUnload"), 1);
    EXPECT_EQ(fake_->callCount("cuModuleLoadDataEx"), 2);
    EXPECT_EQ(fake_->liveModules(), 1);
    EXPECT_GT(fake_->callCount("cuCtxPushCurrent") - pushesBefore, 1);
    EXPECT_EQ(slot_.context, cudaContextOf(second.get())->cuda_ctx);
    EXPECT_EQ(slot_.device, nullptr);  // released with the first context's resources
    EXPECT_EQ(fake_->staleModuleUses(), 0);

    // Release while the context cannot be made current: nothing is forgotten.
    slot_.device = av_buffer_ref(second.get());
    fake_->fail("cuCtxPushCurrent", 201, 0, 1);
    EXPECT_FALSE(slot_.release());
    EXPECT_NE(slot_.module, nullptr);
    EXPECT_NE(slot_.scratch, 0u);
    EXPECT_NE(slot_.device, nullptr);
    EXPECT_EQ(fake_->liveModules(), 1);

    // The slot's reference keeps the device alive after its owner lets go; the release frees
    // everything, and the device with it.
    const int contexts = fake_->liveContexts();
    second.reset();
    EXPECT_EQ(fake_->liveContexts(), contexts);
    EXPECT_TRUE(slot_.release());
    EXPECT_EQ(slot_.module, nullptr);
    EXPECT_EQ(slot_.scratch, 0u);
    EXPECT_EQ(fake_->liveModules(), 0);
    EXPECT_EQ(fake_->liveContexts(), contexts - 1);
    EXPECT_LT(fake_->liveAllocations(), allocationsInUse + 1);
    EXPECT_EQ(fake_->deadContextPushes(), 0);
}
