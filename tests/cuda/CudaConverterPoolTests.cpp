// The converter pool's slots against the fake driver's bookkeeping: a slot keeps the device whose
// context holds its module alive, a release during a lease frees the slot when the lease ends, and
// a release that cannot reach the slot's context keeps what it could not free.
#include <gtest/gtest.h>

#include "ConvertTestSupport.h"
#include "CudaFrameSupport.h"
#include "engine/convert/CpuPixelConversion.h"
#include "fakecuda/FakeCudaControl.h"
#include "gpu/CudaConverterPool.h"
#include "support/TestSupport.h"

using namespace convtest;
using namespace cudatest;

namespace {

constexpr int kPoolWidth = 32;
constexpr int kPoolHeight = 16;

FramePtr grey(AVPixelFormat format = AV_PIX_FMT_NV12) {
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = kPoolWidth;
    frame->height = kPoolHeight;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    std::memset(frame->data[0], 128, static_cast<size_t>(frame->linesize[0]) * kPoolHeight);
    std::memset(frame->data[1], 128, static_cast<size_t>(frame->linesize[1]) * kPoolHeight / 2);
    frame->color_range = AVCOL_RANGE_MPEG;
    frame->colorspace = AVCOL_SPC_BT709;
    frame->pts = 0;
    return frame;
}

// Converts a CUDA frame to yuv420p on the calling thread's slot; the path or the fallback reason.
std::string convertOnGpu(const AVFrame& gpu) {
    ConvertTarget target;
    OutputBuffer output(ZelPixelFormat::YUV420P, kPoolWidth, kPoolHeight);
    NrResult result =
        convertFrameWithState(target.context(), target.video().conversion, output.request(0), &gpu, nullptr);
    EXPECT_EQ(result.code, 0) << result.message << " " << result.details;
    return target.video().request.directConvertFallbackReason.empty() ? target.video().request.convertPath
                                                              : target.video().request.directConvertFallbackReason;
}

}  // namespace

// The file lets go of its device while a conversion holds the slot and the pool is released: the
// slot is freed when the lease ends, in a context that is still alive, and then the device goes.
TEST(CudaConverterPool, ReleaseDuringALeaseFreesAtItsEnd) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    FakeCudaClient fake;
    fake.reset();
    CudaConverterPool& pool = cudaConverterPool();
    releaseCudaConverterPool(pool);
    {
        BufferPtr device = createCudaDevice();
        FramePtr gpu = uploadToCuda(device.get(), *grey());
        ASSERT_TRUE(gpu);
        ASSERT_EQ(convertOnGpu(*gpu), "cuda_yuv420p_nv12");
    }
    EXPECT_EQ(fake.liveModules(), 1);
    EXPECT_EQ(fake.liveContexts(), 1) << "the slot holds the device";
    {
        CudaConverterLease lease(pool);  // the calling thread's slot, the one with the module
        ASSERT_NE(lease.slot().module, nullptr);
        releaseCudaConverterPool(pool);
        EXPECT_EQ(lease.slot().releasePending, 1);
        EXPECT_EQ(fake.liveModules(), 1);
    }
    EXPECT_EQ(fake.liveModules(), 0);
    EXPECT_EQ(fake.liveAllocations(), 0);
    EXPECT_EQ(fake.liveContexts(), 0);
    EXPECT_EQ(fake.deadContextPushes(), 0);
    EXPECT_EQ(pool.slots[0].releasePending + pool.slots[1].releasePending + pool.slots[2].releasePending +
                  pool.slots[3].releasePending,
              0);
}

// A new device while the slot still holds the old one: the new context cannot take the old one's
// place (the fake hands a destroyed context's address out again), so the slot never uses a module
// of a context that is gone.
TEST(CudaConverterPool, SlotNeverUsesAModuleOfAnotherDevice) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    FakeCudaClient fake;
    fake.reset();
    releaseCudaConverterPool(cudaConverterPool());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        BufferPtr device = createCudaDevice();
        FramePtr gpu = uploadToCuda(device.get(), *grey());
        ASSERT_TRUE(gpu);
        EXPECT_EQ(convertOnGpu(*gpu), "cuda_yuv420p_nv12");
    }
    EXPECT_EQ(fake.staleModuleUses(), 0);
    EXPECT_EQ(fake.deadContextPushes(), 0);
    EXPECT_EQ(fake.liveModules(), 1);
    releaseCudaConverterPool(cudaConverterPool());
    EXPECT_EQ(fake.liveModules(), 0);
    EXPECT_EQ(fake.liveContexts(), 0);
}

// A release whose push of the slot's context fails keeps the module, the scratch buffer and the
// device, and a later release frees them.
TEST(CudaConverterPool, FailedReleaseKeepsWhatItCouldNotFree) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    FakeCudaClient fake;
    fake.reset();
    releaseCudaConverterPool(cudaConverterPool());
    {
        BufferPtr device = createCudaDevice();
        FramePtr gpu = uploadToCuda(device.get(), *grey());
        ASSERT_TRUE(gpu);
        ASSERT_EQ(convertOnGpu(*gpu), "cuda_yuv420p_nv12");
    }
    const int buffers = fake.liveAllocations();
    EXPECT_EQ(buffers, 1) << "the scratch buffer";
    fake.fail("cuCtxPushCurrent", 201, 0, 1);
    releaseCudaConverterPool(cudaConverterPool());
    EXPECT_EQ(fake.liveModules(), 1);
    EXPECT_EQ(fake.liveAllocations(), buffers);
    EXPECT_EQ(fake.liveContexts(), 1);
    releaseCudaConverterPool(cudaConverterPool());
    EXPECT_EQ(fake.liveModules(), 0);
    EXPECT_EQ(fake.liveAllocations(), 0);
    EXPECT_EQ(fake.liveContexts(), 0);
}
