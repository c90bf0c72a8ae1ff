#pragma once
// Helpers of the conversion tests: the ffmpeg command line as the oracle, raw frames, output
// buffers laid out as the host lays them out, and a decoding object to convert with.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "engine/state/FrameRequest.h"
#include "engine/state/NrFile.h"
#include "foundation/PixelFormat.h"

namespace convtest {

// Runs ffmpeg with these arguments (after "-nostdin -hide_banner -v error -y"); true on exit 0.
bool runFfmpeg(const std::vector<std::string>& args);
// Runs ffmpeg and returns the raw bytes it wrote to `output`; empty on failure.
std::string ffmpegRawOutput(const std::vector<std::string>& args, const std::filesystem::path& output);

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// A frame of the format and size holding the raw bytes (tightly packed, as ffmpeg writes them).
FramePtr frameFromRaw(const std::string& bytes, AVPixelFormat format, int width, int height);
// One testsrc2 picture in the given format, as raw bytes written by ffmpeg.
std::string testPicture(const std::filesystem::path& folder, AVPixelFormat format, int width, int height);

// Host output planes for a ZelPixelFormat, each row exactly the bytes needed unless a row byte
// count is given; bottomUp writes plane 0 from its last row with a negative stride.
class OutputBuffer {
public:
    OutputBuffer(ZelPixelFormat format, int width, int height, bool bottomUp = false, int rowBytes0 = 0);
    FrameRequest request(int fullRange) const;
    // The planes top-down and tightly packed, comparable with ffmpeg's raw output.
    std::string packed() const;
    std::vector<std::uint8_t>& plane(int i) { return planes_[i]; }
    int rowBytes(int i) const { return rowBytes_[i]; }

private:
    ZelPixelFormat format_;
    int width_, height_;
    bool bottomUp_;
    int planeCount_ = 0;
    int rowBytes_[4] = {};
    int rowLength_[4] = {};
    int rows_[4] = {};
    mutable std::vector<std::uint8_t> planes_[4];
};

// A decoding object with no streams; frees its conversion state when it goes.
class ConvertTarget {
public:
    ConvertTarget();
    explicit ConvertTarget(const NrOpenOptions& options);
    ~ConvertTarget();
    nr_file& file() { return *file_; }
    VideoDecoderState& video() { return file_->nr_video_stream; }
    // The records a conversion on the object works on.
    ConversionContext context() { return conversionContextOf(*file_); }

private:
    std::unique_ptr<nr_file> file_;
};

// Largest absolute difference between two byte strings of equal length (-1 when lengths differ).
int maxByteDifference(const std::string& a, const std::string& b);
// Index of the first differing byte, or -1.
long firstDifference(const std::string& a, const std::string& b);

}  // namespace convtest

#include "support/LogCapture.h"

namespace convtest {

using LoggedLine = zeltest::CapturedLine;
// The lines logged since the last call (the process logger accepts every severity).
inline std::vector<LoggedLine> takeLoggedLines() { return zeltest::takeLoggedLines(zlog::verbose); }

}  // namespace convtest
