// FFmpeg's own CUDA code on the fake driver: device creation, frame pools, uploads and downloads,
// and the failure of each driver call FFmpeg makes on those roads.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
}

#include "fakecuda/FakeCudaControl.h"
#include "gpu/CudaDriverTypes.h"
#include "support/TestSupport.h"

namespace {

// Runs FFmpeg's CUDA hardware context code against a fake driver. A device is created first, then
// a frames context on it, then a GPU frame from that context's pool. A patterned software frame is
// uploaded, and the first test also downloads it again and compares the bytes. The second test
// walks the same road once per driver call, with that call made to fail. Both reset the fake
// before creating a device, and release the device before counting live allocations and contexts.
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Drops one reference, not the object itself: a frames context lives on while a frame taken from
// its pool still refers to it.
struct BufferDeleter {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
using BufferPtr = std::unique_ptr<AVBufferRef, BufferDeleter>;

// The error code goes out through result because the failure test has to tell a refused creation
// from a successful one; the returned pointer is then empty.
BufferPtr createCudaDevice(int* result) {
    AVBufferRef* device = nullptr;
    *result = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_CUDA, nullptr, nullptr, 0);
    return BufferPtr(device);
}

BufferPtr createFrames(AVBufferRef* device, AVPixelFormat softwareFormat, int width, int height) {
    BufferPtr frames(av_hwframe_ctx_alloc(device));
    auto* context = reinterpret_cast<AVHWFramesContext*>(frames->data);
    // All four fields must be set before av_hwframe_ctx_init, which checks them and sizes the
    // pool's buffers from them.
    context->format = AV_PIX_FMT_CUDA;
    context->sw_format = softwareFormat;
    context->width = width;
    context->height = height;
    if (av_hwframe_ctx_init(frames.get()) < 0) return nullptr;
    return frames;
}

FramePtr patternFrame(AVPixelFormat format, int width, int height) {
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    // Two planes suffice for NV12 and P010: luma, then interleaved chroma with half the rows. x
    // counts bytes and runs through the row padding too. In plane 1, x = 3 and y = 2 give 21 + 26
    // + 1 = 48; sums above 255 wrap.
    for (int plane = 0; plane < 2; ++plane) {
        const int rows = plane == 0 ? height : height / 2;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < frame->linesize[plane]; ++x)
                frame->data[plane][y * frame->linesize[plane] + x] = static_cast<std::uint8_t>(x * 7 + y * 13 + plane);
    }
    return frame;
}

// Compares row by row because the two frames may have different line sizes, and leaves the padding
// out. One rowBytes serves both planes: at width 64 in P010 a luma row is 64 * 2 = 128 bytes, and
// a chroma row is 32 pairs of two 2-byte samples, also 128.
bool samePlanes(const AVFrame* a, const AVFrame* b, int rowBytes) {
    for (int plane = 0; plane < 2; ++plane) {
        const int rows = plane == 0 ? a->height : a->height / 2;
        for (int y = 0; y < rows; ++y)
            if (std::memcmp(a->data[plane] + y * a->linesize[plane], b->data[plane] + y * b->linesize[plane], rowBytes) != 0)
                return false;
    }
    return true;
}

}  // namespace

TEST(CudaFfmpegDevice, FramesTravelBothWays) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    FakeCudaClient fake;
    fake.reset();
    int result = 0;
    BufferPtr device = createCudaDevice(&result);
    ASSERT_EQ(result, 0);
    const auto* hwctx = static_cast<AVCUDADeviceContext*>(reinterpret_cast<AVHWDeviceContext*>(device->data)->hwctx);
    EXPECT_NE(hwctx->cuda_ctx, nullptr);

    struct Case {
        AVPixelFormat format;
        int bytesPerSample;
    };
    for (const Case& c : {Case{AV_PIX_FMT_NV12, 1}, Case{AV_PIX_FMT_P010LE, 2}}) {
        SCOPED_TRACE(av_get_pix_fmt_name(c.format));
        const int width = 64, height = 48;
        BufferPtr frames = createFrames(device.get(), c.format, width, height);
        ASSERT_NE(frames, nullptr);
        FramePtr gpu(av_frame_alloc());
        ASSERT_EQ(av_hwframe_get_buffer(frames.get(), gpu.get(), 0), 0);
        EXPECT_EQ(gpu->format, AV_PIX_FMT_CUDA);
        EXPECT_NE(gpu->data[0], nullptr);
        EXPECT_NE(gpu->data[1], nullptr);

        FramePtr source = patternFrame(c.format, width, height);
        ASSERT_EQ(av_hwframe_transfer_data(gpu.get(), source.get(), 0), 0);
        // With an empty destination frame, FFmpeg picks the format and allocates the buffers
        // itself, so the format check below tests its choice.
        FramePtr back(av_frame_alloc());
        ASSERT_EQ(av_hwframe_transfer_data(back.get(), gpu.get(), 0), 0);
        EXPECT_EQ(back->format, c.format);
        EXPECT_TRUE(samePlanes(source.get(), back.get(), width * c.bytesPerSample));
    }
    EXPECT_GT(fake.callCount("cuMemcpy2DAsync_v2"), 0);
    // The frames and their contexts went out of scope with each loop pass, so this drops the last
    // reference and the counts below can reach zero.
    device.reset();
    EXPECT_EQ(fake.liveAllocations(), 0);
    EXPECT_EQ(fake.liveContexts(), 0);
}

// One driver failure at a time on FFmpeg's roads: the step that makes the call fails, and nothing
// stays allocated.
TEST(CudaFfmpegDevice, EachDriverFailureStopsItsStep) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    FakeCudaClient fake;
    enum Step { deviceCreation, frameAllocation, upload };
    struct Case {
        const char* call;
        int result;
        // Steps before this one must succeed, and this one must fail.
        Step failingStep;
    };
    const Case cases[] = {
        {"cuInit", 100, deviceCreation},
        {"cuDeviceGet", 101, deviceCreation},
        {"cuCtxCreate", 2, deviceCreation},
        {"cuMemAlloc", 2, frameAllocation},
        {"cuCtxPushCurrent", 201, frameAllocation},
        {"cuMemcpy2DAsync", 700, upload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        fake.reset();
        fake.fail(c.call, c.result, 0, -1);
        int result = 0;
        BufferPtr device = createCudaDevice(&result);
        // Comparing two booleans checks both directions: for cuMemAlloc the creation has to
        // succeed, for cuInit it has to fail.
        EXPECT_EQ(result < 0, c.failingStep == deviceCreation);
        if (result == 0) {
            BufferPtr frames = createFrames(device.get(), AV_PIX_FMT_NV12, 32, 16);
            FramePtr gpu(av_frame_alloc());
            // A failed context init and a failed buffer request count alike as a failed frame
            // allocation.
            const bool allocated = frames != nullptr && av_hwframe_get_buffer(frames.get(), gpu.get(), 0) == 0;
            EXPECT_EQ(!allocated, c.failingStep == frameAllocation);
            if (allocated) {
                // FFmpeg 5.1 names the driver's error in its log but still answers success here.
                FramePtr source = patternFrame(AV_PIX_FMT_NV12, 32, 16);
                av_hwframe_transfer_data(gpu.get(), source.get(), 0);
                EXPECT_EQ(fake.callCount("cuGetErrorName"), 1) << fake.callLog();
            }
            // Must come before this block ends, because the destructors of gpu and frames call the
            // driver too.
            fake.fail(c.call, 0, 0, 0);  // let the clean-up through
        }
        // Guards against a case that passes only because FFmpeg never made the named call.
        EXPECT_GT(fake.callCount(c.call), 0);
        // Needed again for the cases where creation failed and the block above was skipped.
        fake.fail(c.call, 0, 0, 0);
        device.reset();
        EXPECT_EQ(fake.liveAllocations(), 0);
        EXPECT_EQ(fake.liveContexts(), 0);
    }
}
