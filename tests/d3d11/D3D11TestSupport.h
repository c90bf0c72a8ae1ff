#pragma once
// Helpers of the Direct3D 11 tests: a D3D11VA device over the software device with counted lock
// callbacks, D3D11 frames uploaded from ffmpeg's test pictures (in a padded texture array, as a
// decoder hands them over), and the engine's CPU conversion of the same picture as the oracle.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "../engine_convert/ConvertTestSupport.h"
#include "gpu/D3D11ConversionPlan.h"
#include "platform/d3d11/D3D11SoftwareDevice.h"
#include "platform/d3d11/D3D11VAContext.h"

namespace d3d11test {

struct BufferDeleter {
    void operator()(AVBufferRef* ref) const { av_buffer_unref(&ref); }
};
using BufferPtr = std::unique_ptr<AVBufferRef, BufferDeleter>;

// The device lock as FFmpeg's D3D11VA context provides it, counting its calls; gate (when set) runs
// inside lock() before the mutex is taken.
struct CountedLock {
    std::recursive_mutex mutex;
    std::atomic<int> locks{0};
    std::atomic<int> unlocks{0};
    std::function<void()> gate;
};

class TestDevice {
public:
    TestDevice();
    AVBufferRef* ref() const { return device_.get(); }
    AVD3D11VADeviceContext* record() const { return d3d11vaDeviceRecord(device_.get()); }
    CountedLock& lock() { return lock_; }
    void release() { device_.reset(); }

private:
    CountedLock lock_;
    BufferPtr device_;
};

// Colour tags of a BT.709 limited-range picture with left chroma.
void tagBt709(AVFrame* frame);

// One testsrc2 picture (NV12 or P010LE), tagged BT.709; made by ffmpeg once per process (in the
// folder of the first call).
convtest::FramePtr testFrame(const std::filesystem::path& folder, AVPixelFormat format, int width, int height);

// A D3D11 frame holding the picture in slice 1 of a two-slice texture whose height is the picture's
// rounded up to 16 rows (1080 becomes 1088), with the picture's size, timestamps and colour tags.
// frames receives the frames context. A texture size given (not 0) is used instead.
convtest::FramePtr uploadFrame(const TestDevice& device, const AVFrame* software, BufferPtr& frames,
                               int textureWidth = 0, int textureHeight = 0);

// The engine's CPU conversion of the software picture into a request of that format and size, as
// packed planes. For a same-size P010 picture to yuv420p10u it is the picture itself: libswscale
// 5.1 leaves the chroma plane of that copy unwritten, so the CPU conversion cannot serve there.
std::string cpuConversion(const AVFrame* software, ZelPixelFormat format, int width, int height, int fullRange);

// Mean absolute difference of P010 samples (16-bit little-endian, 10 significant bits), in 10-bit
// steps; -1 when the lengths differ.
double meanSampleDifference10(const std::string& a, const std::string& b);
// Mean absolute byte difference; -1 when the lengths differ.
double meanByteDifference(const std::string& a, const std::string& b);

// A D3D11 frame converted through the engine's conversion entry, as a decoded frame would be, for a
// file whose GPU decode mode is maximum (the beta recommendation does not admit D3D11VA); the
// packed output, with the path and fallback reason the engine recorded.
std::string convertThroughEngine(const AVFrame* hardware, ZelPixelFormat format, int width, int height, int fullRange,
                                 std::string& path, std::string& fallback);

// Same-size copies match the CPU conversion exactly; the downscales average blocks where the CPU's
// scaler filters bilinearly, so they differ at edges and little on average.
void expectCloseToCpu(const std::string& gpu, const std::string& cpu, ZelPixelFormat format, bool exact);

// A plan of that kind whose colour check passed for a BT.709 limited-range picture.
D3D11ConversionPlan acceptedPlan(std::int32_t kind, int fullRange);

}  // namespace d3d11test
