// The two stages of the split pipeline on two threads: one thread decodes request k+1 on the file
// (under the clip's decode mutex) while the other converts request k on the session (under the
// conversion mutex). Every converted frame equals the one-step read of the same frame.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "../d3d11/D3D11TestSupport.h"
#include "ReadOracle.h"
#include "SessionTestSupport.h"
#include "engine/seek/DecoderRecovery.h"
#include "engine/seek/IndexedFileGrowth.h"
#include "engine/timing/Timestamps.h"
#include "support/TestSupport.h"

using namespace sessiontest;
namespace fs = std::filesystem;

namespace {

struct Work {
    int frame = 0;
    OutputShape shape;
    std::unique_ptr<DecodedFrame> decoded;
    d3d11test::BufferPtr hardwareFrames;  // the frames context of a hardware sidecar
};

// A small hand-over queue between the decode and the conversion thread.
class Handover {
public:
    void push(Work work) {
        std::unique_lock<std::mutex> lock(mutex_);
        space_.wait(lock, [&] { return items_.size() < 2; });
        items_.push_back(std::move(work));
        ready_.notify_one();
    }
    bool pop(Work& work) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty() || closed_; });
        if (items_.empty()) return false;
        work = std::move(items_.front());
        items_.pop_front();
        space_.notify_one();
        return true;
    }
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_, space_;
    std::deque<Work> items_;
    bool closed_ = false;
};

using Requests = std::vector<std::pair<int, OutputShape>>;
// Runs on the source file under the decode mutex after each decoded read has been handed over.
using BetweenReads = std::function<NrResult(nr_file* source, int frame)>;
// Runs on the decode thread on each decoded read before it is handed over (a hardware sidecar
// made for it, say).
using AfterDecode = std::function<void(Work& work)>;

struct Pipeline {
    std::string oneStepPath;  // the file the one-step reads are made on
    std::string sourcePath;   // the file decoded for the session
    Requests requests;
    BetweenReads betweenReads;
    AfterDecode afterDecode;
    std::int32_t gpuDecodeMode = -1;  // the source's, when set: the session copies it
    // When set, receives each conversion's reason for not converting on the GPU.
    std::vector<std::string>* gpuFallbackReasons = nullptr;
};

std::string fixture(const char* name) { return zeltest::fixturePath(name).string(); }

// The split pipeline over the requests on two threads: this thread decodes each request on the
// file under the decode mutex and hands it over, the other converts it on the session under the
// conversion mutex. Every converted frame equals the one-step read of the same frame.
void runSplitPipeline(const Pipeline& pipeline) {
    const Requests& requests = pipeline.requests;
    // Single-threaded decoders and scalers: FFmpeg's own threads are outside what the race
    // checker sees, and their writes into the output would read as races.
    FilePtr oneStep = openFile(pipeline.oneStepPath, 1);
    FilePtr source = openFile(pipeline.sourcePath, 1);
    ASSERT_TRUE(oneStep && source);
    source->options.report_gpu_decode_status = false;
    if (pipeline.gpuDecodeMode >= 0) source->options.gpu_decode_mode = pipeline.gpuDecodeMode;
    SessionPtr session(createConversionSession(source.get()));
    ASSERT_TRUE(session);

    std::vector<std::string> expected;
    for (const auto& [n, shape] : requests) {
        NrResult result;
        expected.push_back(readConverted(oneStep.get(), n, shape, &result));
        ASSERT_TRUE(result.ok()) << "frame " << n;
    }

    std::mutex decodeMutex, conversionMutex;
    Handover handover;
    std::vector<std::string> got(requests.size());
    std::vector<int> outputFrames(requests.size(), -1);
    std::thread converter([&] {
        Work work;
        for (std::size_t i = 0; handover.pop(work); ++i) {
            std::lock_guard<std::mutex> lock(conversionMutex);
            got[i] = convertOnSession(session.get(), *work.decoded, work.shape);
            outputFrames[i] = work.decoded->telemetry.output_frame;
            if (pipeline.gpuFallbackReasons != nullptr)
                pipeline.gpuFallbackReasons->push_back(work.decoded->telemetry.direct_convert_fallback_reason);
        }
    });
    for (const auto& [n, shape] : requests) {
        auto decoded = std::make_unique<DecodedFrame>();
        {
            std::lock_guard<std::mutex> lock(decodeMutex);
            readDecodedFrame(source.get(), n, shape, *decoded);
        }
        if (!decoded->result.ok()) {
            ADD_FAILURE() << "frame " << n << ": " << decoded->result.details;
            break;
        }
        Work work{n, shape, std::move(decoded), nullptr};
        if (pipeline.afterDecode) pipeline.afterDecode(work);
        if (::testing::Test::HasFailure()) break;
        handover.push(std::move(work));
        if (!pipeline.betweenReads) continue;
        std::lock_guard<std::mutex> lock(decodeMutex);
        const NrResult between = pipeline.betweenReads(source.get(), n);
        if (!between.ok()) {
            ADD_FAILURE() << "after frame " << n << ": " << between.details;
            break;
        }
    }
    handover.close();
    converter.join();

    if (::testing::Test::HasFailure()) return;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(requests[i].first));
        EXPECT_EQ(outputFrames[i], requests[i].first);
        ASSERT_EQ(got[i].size(), expected[i].size());
        EXPECT_EQ(convtest::firstDifference(got[i], expected[i]), -1);
    }
}

}  // namespace

TEST(SessionConcurrency, DecodeAndConvertOverlapOnTwoThreads) {
    const OutputShape shapes[] = {{ZelPixelFormat::BGRA_32, 320, 180}, {ZelPixelFormat::YUV420P, 640, 360}};
    Requests requests;
    for (int n : {40, 41, 42, 43, 100, 99, 98, 10, 11, 200, 201, 202})
        requests.emplace_back(n, shapes[requests.size() % 2]);
    runSplitPipeline({fixture("fr_h264_opengop.mp4"), fixture("fr_h264_opengop.mp4"), requests, nullptr, nullptr});
}

TEST(SessionConcurrency, AReopenOfTheDecoderRacesTheConversionsOfItsFrames) {
    // After every decoded read the decoder is reopened, as a recovery reopens it, while that
    // read's frame is converted: the conversion takes the stream from its decode stage and never
    // reads the decoder's fields, which the reopen writes.
    const OutputShape shape{ZelPixelFormat::BGRA_32, 320, 180};
    Requests requests;
    for (int n : {40, 41, 100, 10, 11, 12, 200, 150}) requests.emplace_back(n, shape);
    const BetweenReads reopen = [](nr_file* source, int frame) {
        return reopenVideoStreamWithSoftwareDecode(source, frameToTimestamp(source, frame));
    };
    runSplitPipeline({fixture("fr_h264_opengop.mp4"), fixture("fr_h264_opengop.mp4"), requests, reopen, nullptr});
}

namespace {

// A recording's fragmented MP4 (a fragment from each keyframe, every 25 frames), BT.709 tagged;
// the same bytes on every run.
std::string recordFragmentedMp4(const fs::path& path) {
    std::string error;
    const bool made = readtest::runFfmpeg(
        {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v", "150", "-c:v", "libx264", "-preset",
         "veryfast", "-bf", "2", "-g", "25", "-threads", "1", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
         "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv", "-fflags", "+bitexact",
         "-movflags", "frag_keyframe+empty_moov", "-f", "mp4", path.string()},
        &error);
    EXPECT_TRUE(made) << error;
    return made ? zeltest::readFileBytes(path) : std::string();
}

void appendBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The decoded 4:2:0 picture as NV12, the layout a D3D11 decoder's textures hold.
convtest::FramePtr asNv12(const AVFrame& picture) {
    convtest::FramePtr nv12(av_frame_alloc());
    nv12->format = AV_PIX_FMT_NV12;
    nv12->width = picture.width;
    nv12->height = picture.height;
    if (picture.format != AV_PIX_FMT_YUV420P || av_frame_get_buffer(nv12.get(), 0) < 0) return nullptr;
    av_image_copy_plane(nv12->data[0], nv12->linesize[0], picture.data[0], picture.linesize[0], picture.width,
                        picture.height);
    for (int row = 0; row < (picture.height + 1) / 2; ++row) {
        std::uint8_t* out = nv12->data[1] + row * nv12->linesize[1];
        const std::uint8_t* u = picture.data[1] + row * picture.linesize[1];
        const std::uint8_t* v = picture.data[2] + row * picture.linesize[2];
        for (int x = 0; x < (picture.width + 1) / 2; ++x) {
            out[2 * x] = u[x];
            out[2 * x + 1] = v[x];
        }
    }
    av_frame_copy_props(nv12.get(), &picture);
    return nv12;
}

}  // namespace

TEST(SessionConcurrency, AGrowthReopenOfTheDemuxerRacesTheConversionsOfItsHardwareFrames) {
    // A fragmented MP4 read while it is recorded: after every decoded read the file grows and the
    // video demuxer is opened anew, which frees the stream the read's picture came from, while
    // that picture is converted. Each picture is handed over with a Direct3D 11 sidecar, as a
    // GPU decode hands it over, so the conversion plans the hardware path from the stream's
    // colour facts before the picture goes to the CPU (too small a picture for the GPU).
    zeltest::TempDir folder;
    const fs::path whole = folder.path() / "whole.mp4";
    const std::string bytes = recordFragmentedMp4(whole);
    ASSERT_FALSE(bytes.empty());
    const fs::path growing = folder.path() / "growing.mp4";
    const std::size_t first = bytes.size() / 3;
    {
        std::ofstream out(growing, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(first));
    }

    // Same-size YUV 4:2:0, the output the D3D11 plan decides on from the colour facts, and a half size.
    const OutputShape shapes[] = {{ZelPixelFormat::YUV420P, 320, 180}, {ZelPixelFormat::YUV420P, 160, 90}};
    Requests requests;
    // All within the first third the file holds from the start, away from its unfinished end.
    for (int n : {5, 6, 20, 0, 1, 12, 24, 13}) requests.emplace_back(n, shapes[requests.size() % 2]);
    const std::size_t steps = requests.size() - 1;
    const std::size_t step = (bytes.size() - first + steps - 1) / steps;
    std::size_t written = first;
    int reopens = 0;
    const BetweenReads grow = [&](nr_file* source, int) {
        if (written >= bytes.size()) return NrResult();
        const std::size_t size = std::min(step, bytes.size() - written);
        appendBytes(growing, bytes.substr(written, size));
        written += size;
        if (reopenVideoDemuxerAfterGrowth(source)) ++reopens;
        return NrResult();
    };

    d3d11test::TestDevice device;
    ASSERT_NE(device.ref(), nullptr);
    const AfterDecode withD3D11Sidecar = [&](Work& work) {
        DecodedFrame& decoded = *work.decoded;
        const convtest::FramePtr nv12 = asNv12(*decoded.frame);
        ASSERT_TRUE(nv12) << "frame " << work.frame;
        decoded.sidecar = d3d11test::uploadFrame(device, nv12.get(), work.hardwareFrames);
        ASSERT_TRUE(decoded.sidecar && decoded.sidecar->buf[0] != nullptr) << "frame " << work.frame;
        decoded.telemetry.hw_decode = 1;
    };

    // GPU decode mode maximum: the D3D11 path is planned (the beta recommendation admits none).
    std::vector<std::string> reasons;
    runSplitPipeline({whole.string(), growing.string(), requests, grow, withD3D11Sidecar, 1, &reasons});
    EXPECT_EQ(written, bytes.size());
    ASSERT_EQ(reasons.size(), requests.size());
    for (const std::string& reason : reasons)  // the D3D11 road was taken: refused there, or too small a picture
        EXPECT_TRUE(reason == "cpu_small_frame" || reason.rfind("d3d11_", 0) == 0) << reason;
    EXPECT_EQ(reopens, static_cast<int>(steps)) << "a growth did not reopen the demuxer";
}
