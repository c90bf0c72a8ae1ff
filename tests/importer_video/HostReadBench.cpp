// Benchmark of the host path on the 1080p long-GOP files of the frame read benchmark (made here
// with the same command line when missing):
//  1. one clip, frames read sequentially and at 60 seeded random positions, in BGRA and v210:
//     the request to a filled host buffer (simulated host) against the engine's read plus
//     conversion of the same frames into a buffer of the host's row stride, one side after the
//     other, repeated over the runs. Both sides reuse their frame buffers as a host does (the
//     simulated host hands a taken-back buffer out again, the engine side keeps one buffer), so
//     neither pays for fresh memory per frame. Beside the wall time, the process CPU time of each
//     side: on a shared machine the wall time follows the load of other work, the CPU time less;
//  2. four clips read sequentially at once through the host path, total frames per second,
//     against four plain libavcodec decoders at their default thread count on the same files, and
//     against four at the engine's own thread count for the file.
// Prints the figures; exits 1 when a delivered frame is not the engine's.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include <sys/resource.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "ConvertTestSupport.h"
#include "HostVideoSupport.h"
#include "LayoutOracle.h"
#include "ProbeOracle.h"
#include "ReadOracle.h"
#include "engine/read/FrameRead.h"
#include "engine/decode/DecoderThreadCount.h"
#include "engine/timing/Timestamps.h"

using namespace videotest;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// CPU time of the whole process (every thread, user and system), in milliseconds.
double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Wall and CPU time of a stretch of work, added to running totals.
class Stopwatch {
public:
    Stopwatch(double& wallMs, double& cpuMs) : wallMs_(wallMs), cpuMs_(cpuMs) {}
    ~Stopwatch() {
        wallMs_ += msSince(wallStart_);
        cpuMs_ += processCpuMs() - cpuStart_;
    }

private:
    double& wallMs_;
    double& cpuMs_;
    Clock::time_point wallStart_ = Clock::now();
    double cpuStart_ = processCpuMs();
};

bool makeFile(const std::string& path, const std::vector<std::string>& codec) {
    if (std::filesystem::exists(path)) return true;
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=size=1920x1080:rate=25:duration=12"};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back(path);
    return runChild(argv).status == 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct PathTimes {
    double hostMs = 0;    // total of the host requests
    double engineMs = 0;  // total of the engine reads plus conversions
    double hostCpuMs = 0, engineCpuMs = 0;
    int mismatches = 0;
};

// The host path reads all the frames, then the engine reads the same frames: each side runs as a
// block, so one decoder's threads never work on in the other side's measured time. Both clips are
// open throughout.
PathTimes timeFrames(const std::string& path, const HostLayout& layout, const std::vector<int>& frames) {
    PathTimes times;
    HostClip host(path);
    host.host->setReuseFrameBuffers(true);
    const ForcedFormat forced(layout.format);
    std::string error;
    nr_file* engine = readtest::openForRead(path, NrOpenOptions{}, &error);
    const simhost::BufferView hostLayout = simhost::hostBufferLayout(layout.hostFormat, 1920, 1080);
    convtest::OutputBuffer output(layout.format, 1920, 1080, layout.format == ZelPixelFormat::BGRA_32,
                                  hostLayout.planes[0].stride);
    const auto verified = [](std::size_t i) { return i % 10 == 0; };  // every tenth answer is compared
    std::vector<std::string> hostMd5(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        simhost::SimFrame frame;
        {
            const Stopwatch watch(times.hostMs, times.hostCpuMs);
            frame = host.clip->readFrame(frames[i], layout.hostFormat);
        }
        if (!frame.ok()) ++times.mismatches;
        if (frame.ok() && verified(i)) hostMd5[i] = frame.md5();
        frame = simhost::SimFrame();
        host.host->clearFrameCache();
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        NrResult result;
        {
            const Stopwatch watch(times.engineMs, times.engineCpuMs);
            FrameRequest request = output.request(layout.format == ZelPixelFormat::BGRA_32 ? 1 : 0);
            result = readNrVideoFrame(engine, &request, frames[i]);
        }
        if (!result.ok()) ++times.mismatches;
        if (!verified(i)) continue;
        const std::string packed = output.packed();
        if (hostMd5[i] != md5Hex(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size())) ++times.mismatches;
    }
    readtest::closeFile(engine);
    return times;
}

// Decodes the whole file with a plain libavcodec decoder: at its default thread count, or with
// frame and slice threads at the engine's thread count for the file.
int plainDecode(const std::string& path, bool engineThreads) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return 0;
    avformat_find_stream_info(format, nullptr);
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, format->streams[stream]->codecpar);
    if (engineThreads) {
        context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        context->thread_count = chooseDecoderThreadCount(format, stream);
    }
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int frames = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(context, frame) == 0) ++frames;
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(context, packet) >= 0) drain();
        av_packet_unref(packet);
    }
    avcodec_send_packet(context, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return frames;
}

enum class FourWay { hostPath, plainDefaultThreads, plainEngineThreads };

double fourAtOnce(const std::vector<std::string>& files, int frameCount, FourWay way) {
    std::atomic<int> delivered{0};
    const auto start = Clock::now();
    if (way == FourWay::hostPath) {
        // One host, four clips: each thread reads its clip from the first frame to the last.
        // The host keeps a few recent frames in its cache and reuses the buffers it takes back.
        simhost::SimHost host(simhost::coreEntry(false));
        host.setReuseFrameBuffers(true);
        host.setFrameCacheCapacity(16);
        host.registerImporter();
        std::vector<std::unique_ptr<simhost::SimClip>> clips;
        for (const std::string& file : files) clips.push_back(host.openClip(file));
        const auto opened = Clock::now();
        std::vector<std::thread> threads;
        for (auto& clip : clips)
            threads.emplace_back([&, c = clip.get()] {
                for (int n = 0; n < frameCount; ++n)
                    if (c->readFrame(n, PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709).ok()) ++delivered;
            });
        for (std::thread& t : threads) t.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - opened).count();
        host.clearFrameCache();
        for (auto& clip : clips) clip->close();
        clips.clear();
        host.shutdown();
        return delivered / seconds;
    }
    std::vector<std::thread> threads;
    for (const std::string& file : files) threads.emplace_back([&, file] { delivered += plainDecode(file, way == FourWay::plainEngineThreads); });
    for (std::thread& t : threads) t.join();
    return delivered / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string folder = argc > 1 ? argv[1] : ".";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // "sequential" as the third argument: only the sequential single-clip figures.
    const bool sequentialOnly = argc > 3 && std::string(argv[3]) == "sequential";
    std::filesystem::create_directories(folder);
    const std::string h264 = folder + "/bench_h264_1080p.mp4", hevc = folder + "/bench_hevc_1080p.mp4";
    if (!makeFile(h264, {"-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-x264-params",
                         "keyint=125:min-keyint=125:scenecut=0:open-gop=1", "-pix_fmt", "yuv420p"}) ||
        !makeFile(hevc, {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                         "log-level=error:keyint=125:min-keyint=125:scenecut=0:open-gop=1:bframes=4", "-pix_fmt",
                         "yuv420p"})) {
        std::fprintf(stderr, "could not make the benchmark files\n");
        return 1;
    }
    const int frameCount = 300;
    int mismatches = 0;
    for (const std::string& path : {h264, hevc}) {
        std::vector<int> sequential(frameCount), random(60);
        for (int i = 0; i < frameCount; ++i) sequential[i] = i;
        std::mt19937 generator(4711);
        std::uniform_int_distribution<int> pick(0, frameCount - 1);
        for (int& n : random) n = pick(generator);
        for (const HostLayout& layout : {hostLayouts()[5], hostLayouts()[2]}) {
            for (const auto& [name, frames] : {std::pair{"sequential", &sequential}, std::pair{"random", &random}}) {
                if (sequentialOnly && frames == &random) continue;
                std::vector<double> host, engine, ratio, hostCpu, engineCpu, cpuRatio;
                for (int r = 0; r < runs; ++r) {
                    const PathTimes t = timeFrames(path, layout, *frames);
                    mismatches += t.mismatches;
                    host.push_back(t.hostMs / frames->size());
                    engine.push_back(t.engineMs / frames->size());
                    ratio.push_back(t.hostMs / t.engineMs);
                    hostCpu.push_back(t.hostCpuMs / frames->size());
                    engineCpu.push_back(t.engineCpuMs / frames->size());
                    cpuRatio.push_back(t.hostCpuMs / t.engineCpuMs);
                }
                // Medians over the runs; "best" divides the fastest host run by the fastest engine run.
                std::printf("%s %-5s %-10s host path %7.2f ms/frame | engine read+convert %7.2f ms/frame | ratio %.3f "
                            "(best %.3f) | cpu %.2f vs %.2f ms/frame, ratio %.3f\n",
                            std::filesystem::path(path).filename().c_str(), layout.name, name, median(host),
                            median(engine), median(ratio),
                            *std::min_element(host.begin(), host.end()) / *std::min_element(engine.begin(), engine.end()),
                            median(hostCpu), median(engineCpu), median(cpuRatio));
            }
        }
    }
    if (sequentialOnly) return mismatches == 0 ? 0 : 1;
    const std::vector<std::string> four = {h264, hevc, h264, hevc};
    std::vector<double> hostFps, plainFps, engineThreadsFps;
    for (int r = 0; r < runs; ++r) {
        hostFps.push_back(fourAtOnce(four, frameCount, FourWay::hostPath));
        plainFps.push_back(fourAtOnce(four, frameCount, FourWay::plainDefaultThreads));
        engineThreadsFps.push_back(fourAtOnce(four, frameCount, FourWay::plainEngineThreads));
    }
    std::printf("four clips at once (2 x h264, 2 x hevc, sequential): host path %.1f fps total (yuv420p) | "
                "4 plain libavcodec decoders, default threads: %.1f fps total | ratio %.3f\n",
                median(hostFps), median(plainFps), median(hostFps) / median(plainFps));
    std::printf("four clips at once: 4 plain libavcodec decoders at the engine's thread count: %.1f fps total | "
                "host path ratio %.3f\n",
                median(engineThreadsFps), median(hostFps) / median(engineThreadsFps));
    if (mismatches != 0) std::printf("%d delivered frames differ from the engine's\n", mismatches);
    return mismatches == 0 ? 0 : 1;
}
