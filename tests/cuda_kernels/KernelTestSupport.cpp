/*
 * Builds both sides of a kernel comparison: one noisy picture made by ffmpeg, and the planes the
 * engine's CPU conversion yields for a frame. A sample-wise difference then tells how far two such
 * results lie apart.
 */
#include "KernelTestSupport.h"

#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "engine/convert/CpuPixelConversion.h"

namespace kerneltest {

std::string noisyPicture(const std::filesystem::path& folder, AVPixelFormat format, int width, int height) {
    // Format and size are in the name, as in nv12_128x96.raw, so different pictures can share a
    // folder.
    const std::filesystem::path out = folder / (std::string(av_get_pix_fmt_name(format)) + "_" +
                                                std::to_string(width) + "x" + std::to_string(height) + ".raw");
    // The noise is added in 8-bit yuv420p, before -pix_fmt converts to the requested format.
    std::string bytes = convtest::ffmpegRawOutput(
        {"-f", "lavfi", "-i",
         "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
             ":rate=25,format=yuv420p,noise=alls=90:allf=u",
         "-frames:v", "1", "-pix_fmt", av_get_pix_fmt_name(format), "-f", "rawvideo", out.string()},
        out);
    // P010 as decoders deliver it: the 10 bits at the top of each sample, the low 6 bits clear.
    if (format == AV_PIX_FMT_P010LE)
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) bytes[i] = static_cast<char>(bytes[i] & 0xC0);
    return bytes;
}

std::string cpuConversion(const AVFrame& frame, ZelPixelFormat output, int width, int height, bool fullRange,
                          bool bottomUp) {
    // One scaler thread: the result is the same for any count, and the test stays light.
    NrOpenOptions options;
    options.conversion_threads = 1;
    convtest::ConvertTarget target(options);
    convtest::OutputBuffer buffer(output, width, height, bottomUp);
    NrResult result = convertFrameWithState(target.context(), target.video().conversion,
                                            buffer.request(fullRange ? 1 : 0), &frame, nullptr);
    // An empty string stands for failure, so callers must check for it before comparing.
    return result.code == 0 ? buffer.packed() : std::string();
}

int largestSampleDifference(const std::string& a, const std::string& b, bool tenBit, bool& lowBitsClear) {
    lowBitsClear = true;
    // 8-bit output leaves lowBitsClear true, so callers can assert it for either depth.
    if (!tenBit) return convtest::maxByteDifference(a, b);
    int worst = 0;
    for (size_t i = 0; i + 1 < a.size(); i += 2) {
        std::uint16_t x, y;
        std::memcpy(&x, a.data() + i, 2);
        std::memcpy(&y, b.data() + i, 2);
        if (x & 0x3F) lowBitsClear = false;
        // Shifting drops the 6 padding bits: 0x8040 against 0x7FC0 is 513 against 511, a
        // difference of 2.
        worst = std::max(worst, std::abs((x >> 6) - (y >> 6)));
    }
    return worst;
}

}  // namespace kerneltest
