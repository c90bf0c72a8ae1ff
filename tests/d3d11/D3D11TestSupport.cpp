/*
 * Supplies the fixtures of the Direct3D 11 tests: it makes a software picture, uploads it into a
 * D3D11 texture array, converts it and measures how far two packed outputs differ. A typical path
 * runs from testFrame to uploadFrame, which needs a TestDevice, then to convertThroughEngine for
 * the hardware frame and cpuConversion for the software one, and ends in expectCloseToCpu.
 * Conversions hand back packed bytes, with an empty string for a failed conversion. The device
 * keeps a pointer to the lock inside its TestDevice, and generated pictures are shared through a
 * static map.
 */
#include "D3D11TestSupport.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "engine/convert/CpuPixelConversion.h"
#include "foundation/NrResult.h"

#include <gtest/gtest.h>

namespace d3d11test {
namespace {

// The call is counted before the gate runs and before the mutex is taken, so a thread held in the
// gate or waiting for the mutex already shows in locks.
void lockCounted(void* context) {
    auto* lock = static_cast<CountedLock*>(context);
    ++lock->locks;
    if (lock->gate) lock->gate();
    lock->mutex.lock();
}

// Counts while the mutex is still held, so the count is up to date before another thread can take
// the lock.
void unlockCounted(void* context) {
    auto* lock = static_cast<CountedLock*>(context);
    ++lock->unlocks;
    lock->mutex.unlock();
}

}  // namespace

// lock_ is handed over by address, so the device must not be used after this object is gone.
// Members are destroyed in reverse order, which drops device_ before lock_.
TestDevice::TestDevice() {
    D3D11VADeviceOptions options;
    options.lock = lockCounted;
    options.unlock = unlockCounted;
    options.lock_ctx = &lock_;
    device_.reset(createD3D11VADevice(options));
}

void tagBt709(AVFrame* frame) {
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->color_trc = AVCOL_TRC_BT709;
    frame->chroma_location = AVCHROMA_LOC_LEFT;
    frame->color_range = AVCOL_RANGE_MPEG;
}

convtest::FramePtr testFrame(const std::filesystem::path& folder, AVPixelFormat format, int width, int height) {
    // Each picture is made once per process.
    static std::map<std::tuple<int, int, int>, std::string> pictures;
    // The reference points into the map, so filling raw fills the cache. An entry that is still
    // empty is generated again on the next call.
    std::string& raw = pictures[{format, width, height}];
    if (raw.empty()) raw = convtest::testPicture(folder, format, width, height);
    convtest::FramePtr frame = convtest::frameFromRaw(raw, format, width, height);
    if (frame) tagBt709(frame.get());
    return frame;
}

convtest::FramePtr uploadFrame(const TestDevice& device, const AVFrame* software, BufferPtr& frames,
                               int textureWidth, int textureHeight) {
    if (textureWidth == 0) textureWidth = software->width;
    // Rounds up to a multiple of 16: a height of 180 gives 195 / 16 = 12, so 192 rows, while 1080
    // gives 1088.
    if (textureHeight == 0) textureHeight = (software->height + 15) / 16 * 16;
    frames.reset(createD3D11VAFrames(device.ref(), static_cast<AVPixelFormat>(software->format), textureWidth,
                                     textureHeight, 2));
    if (!frames) return nullptr;
    // Slice 0 stays taken by another frame, so the picture lands in slice 1.
    convtest::FramePtr other(av_frame_alloc()), frame(av_frame_alloc());
    // The order decides the slices: other takes the first one and keeps it until this function
    // returns, so frame has to get the second of the two.
    if (getD3D11VAFrame(frames.get(), other.get()) < 0 || getD3D11VAFrame(frames.get(), frame.get()) < 0)
        return nullptr;
    // The texture may be larger than the picture, so the frame is given the picture's size before
    // the transfer.
    frame->width = software->width;
    frame->height = software->height;
    if (transferD3D11VAFrame(frame.get(), software) < 0) return nullptr;
    av_frame_copy_props(frame.get(), software);
    return frame;
}

std::string cpuConversion(const AVFrame* software, ZelPixelFormat format, int width, int height, int fullRange) {
    if (software->format == AV_PIX_FMT_P010LE && format == ZelPixelFormat::YUV420P10U && software->width == width &&
        software->height == height) {
        // Alignment 1 packs the rows without padding: 320x180 takes 320 * 180 * 2 bytes of luma
        // and half as much chroma, 172800 bytes in all.
        std::string bytes(av_image_get_buffer_size(AV_PIX_FMT_P010LE, width, height, 1), '\0');
        av_image_copy_to_buffer(reinterpret_cast<std::uint8_t*>(bytes.data()), int(bytes.size()), software->data,
                                software->linesize, AV_PIX_FMT_P010LE, width, height, 1);
        return bytes;
    }
    convtest::ConvertTarget target;
    convtest::OutputBuffer output(format, width, height);
    NrResult result = convertFrameWithState(target.context(), target.video().conversion, output.request(fullRange),
                                            software, nullptr);
    return result.code == 0 ? output.packed() : std::string();
}

// The sample value sits in the upper 10 bits, so both sides are shifted right by 6: 0x8000 becomes
// 512, and 0x8040 is one step above it. Strings shorter than one sample also give -1.
double meanSampleDifference10(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.size() < 2) return -1;
    double sum = 0;
    for (std::size_t i = 0; i + 1 < a.size(); i += 2) {
        std::uint16_t x, y;
        std::memcpy(&x, a.data() + i, 2);
        std::memcpy(&y, b.data() + i, 2);
        sum += std::abs(int(x >> 6) - int(y >> 6));
    }
    return sum / double(a.size() / 2);
}

// Bytes go through unsigned char because char may be signed; 0x80 and 0x7F would otherwise count
// as 255 apart instead of 1. Empty strings give -1 too.
double meanByteDifference(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return -1;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i])));
    return sum / double(a.size());
}

std::string convertThroughEngine(const AVFrame* hardware, ZelPixelFormat format, int width, int height, int fullRange,
                                 std::string& path, std::string& fallback) {
    NrOpenOptions options;
    options.gpu_decode_mode = 1;  // maximum: the beta recommendation does not admit D3D11VA
    convtest::ConvertTarget target(options);
    convtest::OutputBuffer output(format, width, height);
    NrResult result = convertFrameWithState(target.context(), target.video().conversion, output.request(fullRange),
                                            hardware, nullptr);
    // Both strings are filled before the result is checked, so a test can still read the recorded
    // reason when the conversion failed and the output is empty.
    path = target.video().request.convertPath;
    fallback = target.video().request.directConvertFallbackReason;
    return result.code == 0 ? output.packed() : std::string();
}

// A size mismatch ends only this helper, not the calling test. The two limits are the same
// tolerance on different scales: 10 steps of 10 bits equal 2.5 steps of 8 bits.
void expectCloseToCpu(const std::string& gpu, const std::string& cpu, ZelPixelFormat format, bool exact) {
    ASSERT_EQ(gpu.size(), cpu.size());
    if (exact) {
        EXPECT_EQ(convtest::firstDifference(gpu, cpu), -1);
        return;
    }
    const double mean = format == ZelPixelFormat::YUV420P10U ? meanSampleDifference10(gpu, cpu)
                                                             : meanByteDifference(gpu, cpu);
    EXPECT_LE(mean, format == ZelPixelFormat::YUV420P10U ? 10.0 : 2.5);
}

// Fills the plan by hand, so a test can call the converter without running the colour check. Only
// kind, the output range and rgbOutput, which is true for BGRA alone, vary.
D3D11ConversionPlan acceptedPlan(std::int32_t kind, int fullRange) {
    D3D11ConversionPlan plan;
    plan.supported = true;
    plan.kind = kind;
    plan.fallbackReason = "";
    plan.color.colorOk = true;
    plan.color.matrixKind = 2;
    plan.color.colorRange = 1;
    plan.color.primaries = AVCOL_PRI_BT709;
    plan.color.transfer = AVCOL_TRC_BT709;
    plan.color.chromaLocation = AVCHROMA_LOC_LEFT;
    plan.color.outputFullRange = fullRange;
    plan.color.rgbOutput = kind == d3d11KindBgra;
    plan.color.reason = "";
    return plan;
}

}  // namespace d3d11test
