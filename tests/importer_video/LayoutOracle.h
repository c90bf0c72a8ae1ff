#pragma once
// FFmpeg's own decode of a fixture converted to a host layout by the ffmpeg command line: the
// scale filter (bilinear, the engine's scaler flags) for the layouts it has, its v210 encoder for
// v210, and the scale filter's 4:4:4 output packed as V, U, Y, A for VUYA. Frames come out in
// presentation order, every decoded frame once, each as the picture's rows top-down without padding.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/PixelFormat.h"

namespace videotest {

struct HostLayout {
    ZelPixelFormat format;
    std::uint32_t hostFormat;
    const char* name;
};

// The six layouts the host reads: yuv420p, P010, v210, UYVY, VUYA and bottom-up BGRA.
const std::vector<HostLayout>& hostLayouts();

// Bytes of one picture of the layout, rows without padding.
std::size_t pictureSize(ZelPixelFormat format, int width, int height);

// Calls `frame` with each converted frame's bytes; false when ffmpeg failed or gave a partial frame.
// fullRange is the range of the YUV output (RGB output is always full range).
bool convertWithFfmpeg(const std::string& path, ZelPixelFormat format, int width, int height, bool fullRange,
                       const std::function<void(std::string&&)>& frame);

// MD5 (lower-case hex) of the frames' bytes.
std::vector<std::string> convertedFrameMd5s(const std::string& path, ZelPixelFormat format, int width, int height,
                                            bool fullRange = false);

// The converted frames themselves (v210 tails cleared).
std::vector<std::string> convertedFrames(const std::string& path, ZelPixelFormat format, int width, int height);

// The engine converts 4:2:0 sources to v210 through its threaded scaler, which may round a few
// chroma samples differently from the command line's single scaler; the largest difference of two
// v210 pictures' 10-bit samples (tails cleared), or -1 when their sizes differ.
int largestV210SampleDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t size);
inline constexpr int kV210ScalerRounding = 4;

std::string md5Hex(const std::uint8_t* data, std::size_t size);

// The samples of a v210 row's last group that lie past the picture's width carry no picture; they
// are set to 0 on both sides before frames are compared (so are each word's two top bits there).
void clearV210Tail(std::uint8_t* rows, int width, int height);

// MD5 of a delivered picture (rows top-down, no padding), v210 tails cleared.
std::string pictureMd5(std::vector<std::uint8_t> bytes, ZelPixelFormat format, int width, int height);

}  // namespace videotest
