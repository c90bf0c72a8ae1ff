/*
 * Gives the conversion tests their inputs, their output memory and their comparisons. Pictures
 * come from the ffmpeg command line as tightly packed raw files, which are read back and copied
 * into frames. An output buffer lays out planes for a requested format, hands out a request that
 * points into them, and afterwards returns the written rows top-down without padding, so results
 * of different strides and directions compare byte for byte. The conversion itself runs on a bare
 * file object that the target owns and whose conversion resources it releases at the end.
 */
#include "ConvertTestSupport.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "support/TestSupport.h"
#include "engine/state/FrameConversionState.h"
#include "engine/convert/FrameScaling.h"

extern char** environ;

namespace convtest {

bool runFfmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers lead into the strings of all, so that vector must not change until the child
    // has been spawned. The closing null pointer marks the end of the arguments.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    // A child ended by a signal has no exit code and counts as failed, like one with a code other
    // than 0.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ffmpegRawOutput(const std::vector<std::string>& args, const std::filesystem::path& output) {
    // A failed run gives an empty string, which callers have to check before using the bytes.
    if (!runFfmpeg(args)) return {};
    return zeltest::readFileBytes(output);
}

FramePtr frameFromRaw(const std::string& bytes, AVPixelFormat format, int width, int height) {
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    // The bytes must be exactly one picture with no row padding, for example 1920 x 1080 x 3 / 2 =
    // 3110400 for yuv420p; any other length gives a null frame.
    if (static_cast<int>(bytes.size()) != av_image_get_buffer_size(format, width, height, 1)) return nullptr;
    const std::uint8_t* src[4] = {};
    int srcLines[4] = {};
    av_image_fill_arrays(const_cast<std::uint8_t**>(src), srcLines, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                         format, width, height, 1);
    // Copies row by row, because the frame's lines may be longer than the packed ones of the
    // source.
    av_image_copy(frame->data, frame->linesize, src, srcLines, format, width, height);
    frame->pts = frame->best_effort_timestamp = 0;
    return frame;
}

std::string testPicture(const std::filesystem::path& folder, AVPixelFormat format, int width, int height) {
    const std::filesystem::path out = folder / ("src_" + std::to_string(width) + "x" + std::to_string(height) + "_" +
                                                av_get_pix_fmt_name(format) + ".raw");
    return ffmpegRawOutput({"-f", "lavfi", "-i",
                            "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=25",
                            "-frames:v", "1", "-pix_fmt", av_get_pix_fmt_name(format), "-f", "rawvideo", out.string()},
                           out);
}

namespace {

// Planes and row lengths of a request format; v210 and vuya are single packed planes.
void layout(ZelPixelFormat format, int width, int height, int& planes, int rowLength[4], int rows[4]) {
    if (format == ZelPixelFormat::V210_422P10U || format == ZelPixelFormat::VUYA) {
        planes = 1;
        // v210 stores 6 pixels in 16 bytes and a started group takes its full 16: width 24 needs
        // 64 bytes, width 25 needs 80.
        rowLength[0] = format == ZelPixelFormat::VUYA ? 4 * width : (width + 5) / 6 * 16;
        rows[0] = height;
        return;
    }
    const AVPixelFormat av = format == ZelPixelFormat::BGRA_32 || format == ZelPixelFormat::BRGX_32 ? AV_PIX_FMT_BGRA
                             : format == ZelPixelFormat::ARGB_32                                    ? AV_PIX_FMT_ARGB
                             : format == ZelPixelFormat::YUV420P                                    ? AV_PIX_FMT_YUV420P
                             : format == ZelPixelFormat::BGRA_64                                    ? AV_PIX_FMT_BGRA64LE
                             : format == ZelPixelFormat::YUV420P10U                                 ? AV_PIX_FMT_P010LE
                             : format == ZelPixelFormat::YUV422P10U ? AV_PIX_FMT_YUV422P10LE
                             : format == ZelPixelFormat::P210_422P10U ? AV_PIX_FMT_P210LE
                                                                      : AV_PIX_FMT_UYVY422;
    planes = av_pix_fmt_count_planes(av);
    for (int i = 0; i < planes; ++i) {
        rowLength[i] = av_image_get_linesize(av, width, i);
        rows[i] = planeHeight(av, i, height);
    }
}

}  // namespace

OutputBuffer::OutputBuffer(ZelPixelFormat format, int width, int height, bool bottomUp, int rowBytes0)
    : format_(format), width_(width), height_(height), bottomUp_(bottomUp) {
    layout(format, width, height, planeCount_, rowLength_, rows_);
    for (int i = 0; i < planeCount_; ++i) {
        // Just the first plane can get a stride of its own; the others, and the first without one,
        // are as long as their pixels need.
        rowBytes_[i] = i == 0 && rowBytes0 > 0 ? rowBytes0 : rowLength_[i];
        planes_[i].assign(static_cast<size_t>(rowBytes_[i]) * rows_[i], 0xCD);
    }
}

FrameRequest OutputBuffer::request(int fullRange) const {
    // The request borrows the planes, so it must not be used after this OutputBuffer is gone.
    FrameRequest request;
    request.width = width_;
    request.height = height_;
    request.format = static_cast<int>(format_);
    request.fullRange = fullRange;
    for (int i = 0; i < planeCount_; ++i) {
        request.planes[i] = planes_[i].data();
        request.rowBytes[i] = rowBytes_[i];
    }
    if (bottomUp_) {
        // Bottom-up starts at the last stored row and steps backwards: for bgra32 at 64x32 the
        // pointer moves on by 256 x 31 = 7936 bytes and the stride becomes -256. This concerns the
        // first plane alone; chroma planes stay top-down.
        request.planes[0] += static_cast<std::ptrdiff_t>(rowBytes_[0]) * (rows_[0] - 1);
        request.rowBytes[0] = -rowBytes_[0];
    }
    return request;
}

std::string OutputBuffer::packed() const {
    std::string out;
    for (int i = 0; i < planeCount_; ++i) {
        for (int row = 0; row < rows_[i]; ++row) {
            // Undoes the flip made in request: with 32 rows, the picture's row 0 is read from
            // stored row 31.
            const int stored = i == 0 && bottomUp_ ? rows_[i] - 1 - row : row;
            out.append(reinterpret_cast<const char*>(planes_[i].data()) + static_cast<size_t>(stored) * rowBytes_[i],
                       static_cast<size_t>(rowLength_[i]));
        }
    }
    return out;
}

ConvertTarget::ConvertTarget() : ConvertTarget(NrOpenOptions{}) {}
ConvertTarget::ConvertTarget(const NrOpenOptions& options) : file_(std::make_unique<nr_file>(options)) {
    file_->path = "conversion-test";
}
ConvertTarget::~ConvertTarget() {
    // These are released by hand while the file object still exists; the unique_ptr deletes it
    // only after this body has run.
    releaseFrameConversionState(file_->nr_video_stream.conversion);
    clearFilterGraphCache(file_->nr_video_stream.hardware.filterGraphCaches[0]);
    clearFilterGraphCache(file_->nr_video_stream.hardware.filterGraphCaches[1]);
    av_buffer_unref(&file_->nr_video_stream.hardware.deviceRef);
}

int maxByteDifference(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return -1;
    int worst = 0;
    // The bytes are compared as unsigned: with a signed char, 0xFF and 0x01 would seem 2 apart
    // instead of 254.
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i]))));
    return worst;
}

long firstDifference(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    // When one string is the beginning of the other, the shorter length is the first difference:
    // "abc" and "abcd" give 3. Only equal strings give -1.
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

}  // namespace convtest

