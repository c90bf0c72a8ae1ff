// Frame read benchmark: the engine beside plain libavcodec sequential decoding and FFMS2 on the
// same 1080p long-GOP H.264 and HEVC files (made here with the ffmpeg command line). Prints random
// access median and p95 per frame, reverse stepping, sequential frames per second and
// open-to-first-frame time, and checks every frame the engine and FFMS2 deliver against FFmpeg's
// own sequential decode. Only the reads are timed; hashing and checking happen between them.
// Plain libavcodec runs with its own automatic thread count and with the engine's. The engine's
// reference_accurate strategy (single-threaded counted decode, converted output) runs beside the
// accurate one.
// Usage: engine_read_bench <work folder> [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <ffms.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "ProbeOracle.h"
#include "ReadOracle.h"
#include "engine/read/FrameRead.h"
#include "foundation/PixelFormat.h"
#include "support/FrameMd5.h"

namespace {

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

struct Figures {
    double openToFirstMs = 0, sequentialFps = 0, randomMedianMs = 0, randomP95Ms = 0, reverseMedianMs = 0;
    int wrong = 0;
    int checked = 0;
    int threads = 0;  // decoder threads the decoder context ended up with
};

constexpr int randomRequests = 150;
constexpr int reverseRequests = 40;

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

// The median of each figure over several runs; wrong frames and checks add up.
Figures medianOf(const std::vector<Figures>& runs) {
    auto median = [&](double Figures::*field) {
        std::vector<double> values;
        for (const Figures& f : runs) values.push_back(f.*field);
        return percentile(values, 0.5);
    };
    Figures m;
    m.openToFirstMs = median(&Figures::openToFirstMs);
    m.sequentialFps = median(&Figures::sequentialFps);
    m.randomMedianMs = median(&Figures::randomMedianMs);
    m.randomP95Ms = median(&Figures::randomP95Ms);
    m.reverseMedianMs = median(&Figures::reverseMedianMs);
    for (const Figures& f : runs) {
        m.wrong += f.wrong;
        m.checked += f.checked;
        m.threads = f.threads;
    }
    return m;
}

// Sequential figures from the sequential runs, access figures from the access runs.
Figures combine(const Figures& sequential, const Figures& access) {
    Figures f = access;
    f.openToFirstMs = sequential.openToFirstMs;
    f.sequentialFps = sequential.sequentialFps;
    f.wrong += sequential.wrong;
    f.checked += sequential.checked;
    return f;
}

// One timed read: returns the read's time in ms; check(n) then hashes and compares the frame the
// read left behind, outside the timed part.
struct Access {
    std::function<double(int)> timedRead;
    std::function<bool(int)> check;
};

// The access pattern shared by the engine and FFMS2: seeded random requests, then reverse steps.
void measureAccess(const Access& access, int count, unsigned seed, Figures& f) {
    auto one = [&](int n, std::vector<double>& times) {
        times.push_back(access.timedRead(n));
        ++f.checked;
        if (!access.check(n)) ++f.wrong;
    };
    std::vector<double> times;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pick(0, count - 1);
    for (int i = 0; i < randomRequests; ++i) one(pick(random), times);
    f.randomMedianMs = percentile(times, 0.5);
    f.randomP95Ms = percentile(times, 0.95);
    times.clear();
    for (int n = count - 1; n >= std::max(0, count - reverseRequests); --n) one(n, times);
    f.reverseMedianMs = percentile(times, 0.5);
}

// Reads frame n through the engine's decoded-frame entry point into frame; the read's time in ms.
double engineRead(nr_file* file, int n, AVFrame* frame, bool* ok) {
    FrameRequest request;
    const auto start = Clock::now();
    NrResult result = readNrVideoFrameDecodedImpl(file, &request, n, frame, nullptr, nullptr);
    const double ms = msSince(start);
    *ok = result.ok();
    return ms;
}

// The two halves of a contender's run: open, first frame and sequential reading; then a checked
// pass over every frame and the access pattern, on fresh objects.
enum class Phase { sequential, access };

Figures benchEngine(const std::string& path, const readtest::Oracle& oracle, const NrOpenOptions& options,
                    unsigned seed, Phase phase) {
    Figures f;
    const int count = static_cast<int>(oracle.frames.size());
    AVFrame* frame = av_frame_alloc();
    bool ok = false;
    auto matches = [&](int n) { return ok && readtest::frameMd5(frame) == oracle.frames[n].md5; };
    auto start = Clock::now();
    nr_file* file = readtest::openForRead(path, options, nullptr);
    if (file == nullptr) {
        av_frame_free(&frame);
        return f;
    }
    f.threads = file->nr_video_stream.handles.codecContext->thread_count;
    if (phase == Phase::sequential) {
        engineRead(file, 0, frame, &ok);
        f.openToFirstMs = msSince(start);
        ++f.checked;
        if (!matches(0)) ++f.wrong;
        // Timed without hashing, as the plain decode loop is; checked in the access phase.
        double sequentialMs = 0;
        for (int n = 1; n < count; ++n) {
            sequentialMs += engineRead(file, n, frame, &ok);
            if (!ok) ++f.wrong;
        }
        f.sequentialFps = (count - 1) / (sequentialMs / 1000.0);
    } else {
        for (int n = 0; n < count; ++n) {
            engineRead(file, n, frame, &ok);
            ++f.checked;
            if (!matches(n)) ++f.wrong;
        }
        readtest::closeFile(file);
        file = readtest::openForRead(path, options, nullptr);
        measureAccess(Access{[&](int n) { return engineRead(file, n, frame, &ok); }, matches}, count, seed, f);
    }
    readtest::closeFile(file);
    av_frame_free(&frame);
    return f;
}

// The reference strategy: a converted read (yuv420p at the file's size, a plain copy for these
// files) through the engine's one-step entry point; the read's time in ms.
struct ReferenceOutput {
    std::vector<std::uint8_t> bytes;
    FrameRequest request;
    AVFrame view{};

    ReferenceOutput(int width, int height) : bytes(std::size_t(width) * height * 3 / 2) {
        request.format = static_cast<std::int32_t>(ZelPixelFormat::YUV420P);
        request.strategy = frameReadReferenceAccurate;
        view.format = AV_PIX_FMT_YUV420P;
        view.width = width;
        view.height = height;
        const int offsets[3] = {0, width * height, width * height * 5 / 4};
        const int strides[3] = {width, width / 2, width / 2};
        for (int i = 0; i < 3; ++i) {
            request.planes[i] = view.data[i] = bytes.data() + offsets[i];
            request.rowBytes[i] = view.linesize[i] = strides[i];
        }
    }
};

double referenceRead(nr_file* file, int n, ReferenceOutput& output, bool* ok) {
    FrameRequest request = output.request;
    const auto start = Clock::now();
    NrResult result = readNrVideoFrame(file, &request, n);
    const double ms = msSince(start);
    *ok = result.ok();
    return ms;
}

Figures benchReference(const std::string& path, const readtest::Oracle& oracle, unsigned seed, Phase phase) {
    Figures f;
    const int count = static_cast<int>(oracle.frames.size());
    bool ok = false;
    auto start = Clock::now();
    nr_file* file = readtest::openForRead(path, NrOpenOptions{}, nullptr);
    if (file == nullptr) return f;
    ReferenceOutput output(file->header.width, file->header.height);
    auto matches = [&](int n) { return ok && readtest::frameMd5(&output.view) == oracle.frames[n].md5; };
    f.threads = 1;  // the reference decode is single-threaded
    if (phase == Phase::sequential) {
        referenceRead(file, 0, output, &ok);
        f.openToFirstMs = msSince(start);
        ++f.checked;
        if (!matches(0)) ++f.wrong;
        double sequentialMs = 0;
        for (int n = 1; n < count; ++n) {
            sequentialMs += referenceRead(file, n, output, &ok);
            ++f.checked;
            if (!matches(n)) ++f.wrong;
        }
        f.sequentialFps = (count - 1) / (sequentialMs / 1000.0);
    } else {
        measureAccess(Access{[&](int n) { return referenceRead(file, n, output, &ok); }, matches}, count, seed, f);
    }
    readtest::closeFile(file);
    return f;
}

Figures benchLibavcodec(const std::string& path, int count, int threads) {
    Figures f;
    auto start = Clock::now();
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return f;
    avformat_find_stream_info(format, nullptr);
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, format->streams[stream]->codecpar);
    context->thread_count = threads;
    avcodec_open2(context, codec, nullptr);
    f.threads = context->thread_count;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int decoded = 0;
    Clock::time_point sequentialStart;
    auto received = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            if (decoded++ == 0) {
                f.openToFirstMs = msSince(start);
                sequentialStart = Clock::now();
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream) avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        received();
    }
    avcodec_send_packet(context, nullptr);
    received();
    f.sequentialFps = (decoded - 1) / (msSince(sequentialStart) / 1000.0);
    f.checked = decoded;
    f.wrong = decoded == count ? 0 : std::abs(count - decoded);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return f;
}

// The threads of this process; FFMS2 does not report how many decoder threads it starts, so the
// benchmark counts the ones its video source adds.
int processThreadCount() {
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

Figures benchFfms2(const std::string& path, const readtest::Oracle& oracle, unsigned seed, Phase phase) {
    Figures f;
    const int count = static_cast<int>(oracle.frames.size());
    char message[1024];
    FFMS_ErrorInfo error{FFMS_ERROR_SUCCESS, FFMS_ERROR_SUCCESS, static_cast<int>(sizeof message), message};
    auto open = [&](FFMS_Index** index) -> FFMS_VideoSource* {
        FFMS_Indexer* indexer = FFMS_CreateIndexer(path.c_str(), &error);
        if (indexer == nullptr) return nullptr;
        *index = FFMS_DoIndexing2(indexer, FFMS_IEH_ABORT, &error);
        if (*index == nullptr) return nullptr;
        const int track = FFMS_GetFirstTrackOfType(*index, FFMS_TYPE_VIDEO, &error);
        return FFMS_CreateVideoSource(path.c_str(), track, *index, 0, FFMS_SEEK_NORMAL, &error);
    };
    const FFMS_Frame* frame = nullptr;
    auto timedRead = [&](FFMS_VideoSource* source, int n) {
        const auto start = Clock::now();
        frame = FFMS_GetFrame(source, n, &error);
        return msSince(start);
    };
    auto matches = [&](int n) {
        return frame != nullptr && zeltest::planesMd5(frame->Data, frame->Linesize, frame->EncodedPixelFormat,
                                               frame->EncodedWidth, frame->EncodedHeight) == oracle.frames[n].md5;
    };
    auto start = Clock::now();
    FFMS_Index* index = nullptr;
    const int threadsBefore = processThreadCount();
    FFMS_VideoSource* source = open(&index);
    if (source == nullptr) {
        std::printf("ffms2: %s\n", message);
        return f;
    }
    f.threads = processThreadCount() - threadsBefore;
    if (phase == Phase::sequential) {
        frame = FFMS_GetFrame(source, 0, &error);
        f.openToFirstMs = msSince(start);
        ++f.checked;
        if (!matches(0)) ++f.wrong;
        double sequentialMs = 0;
        for (int n = 1; n < count; ++n) {
            sequentialMs += timedRead(source, n);
            if (frame == nullptr) ++f.wrong;
        }
        f.sequentialFps = (count - 1) / (sequentialMs / 1000.0);
    } else {
        measureAccess(Access{[&](int n) { return timedRead(source, n); }, matches}, count, seed, f);
    }
    FFMS_DestroyVideoSource(source);
    FFMS_DestroyIndex(index);
    return f;
}

void printRow(const std::string& who, const Figures& f, bool access) {
    if (access)
        std::printf("  %-16s threads %2d | open+first %8.1f ms | sequential %7.1f fps | random median %7.2f ms p95 "
                    "%7.2f ms | reverse median %7.2f ms | wrong %d/%d\n",
                    who.c_str(), f.threads, f.openToFirstMs, f.sequentialFps, f.randomMedianMs, f.randomP95Ms,
                    f.reverseMedianMs, f.wrong, f.checked);
    else
        std::printf("  %-16s threads %2d | open+first %8.1f ms | sequential %7.1f fps | (sequential only) frames %d\n",
                    who.c_str(), f.threads, f.openToFirstMs, f.sequentialFps, f.checked);
}

bool makeFile(const std::string& path, const std::vector<std::string>& codec) {
    if (std::filesystem::exists(path)) return true;
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=size=1920x1080:rate=25:duration=12"};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back(path);
    return runChild(argv).status == 0;
}

// Reads the file once so that every contender starts from the same warm page cache.
void warmPageCache(const std::string& path) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return;
    std::vector<char> buffer(1 << 20);
    while (std::fread(buffer.data(), 1, buffer.size(), in) == buffer.size()) {
    }
    std::fclose(in);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string folder = argc > 1 ? argv[1] : ".";
    // Runs per contender (default 3); each figure is the median over the runs, the contenders
    // taking turns so that a busy moment of the machine does not fall on one of them only.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::filesystem::create_directories(folder);
    FFMS_Init(0, 0);
    const std::string h264 = folder + "/bench_h264_1080p.mp4", hevc = folder + "/bench_hevc_1080p.mp4";
    if (!makeFile(h264, {"-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-x264-params",
                         "keyint=125:min-keyint=125:scenecut=0:open-gop=1", "-pix_fmt", "yuv420p"}) ||
        !makeFile(hevc, {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                         "log-level=error:keyint=125:min-keyint=125:scenecut=0:open-gop=1:bframes=4", "-pix_fmt",
                         "yuv420p"})) {
        std::fprintf(stderr, "could not make the benchmark files\n");
        return 1;
    }
    int wrong = 0;
    for (const std::string& path : {h264, hevc}) {
        const readtest::Oracle oracle = readtest::loadOracle(path, "yuv420p");
        const int count = static_cast<int>(oracle.frames.size());
        std::printf("%s: %d frames 1920x1080, keyframe every 125 frames, %d runs (medians)\n", path.c_str(), count,
                    runs);
        warmPageCache(path);
        // Besides each contender's own thread choice: plain libavcodec with the engine's thread
        // count, and the engine with FFMS2's, so that the thread choice can be told apart from
        // the work per frame. The sequential passes of all contenders run back to back, as do the
        // access passes, so that a busy moment of the machine falls on all of them alike.
        std::vector<Figures> engineSeq, engineAccess, plainRuns, sameThreadRuns, ffmsSeq, ffmsAccess, atFfmsSeq,
            atFfmsAccess, referenceSeq, referenceAccess;
        for (int run = 0; run < runs; ++run) {
            const unsigned seed = 2024 + static_cast<unsigned>(run);
            engineSeq.push_back(benchEngine(path, oracle, NrOpenOptions{}, seed, Phase::sequential));
            plainRuns.push_back(benchLibavcodec(path, count, 0));
            sameThreadRuns.push_back(benchLibavcodec(path, count, engineSeq.back().threads));
            ffmsSeq.push_back(benchFfms2(path, oracle, seed, Phase::sequential));
            NrOpenOptions atFfms;
            atFfms.threads = std::max(1, ffmsSeq.back().threads);
            atFfmsSeq.push_back(benchEngine(path, oracle, atFfms, seed, Phase::sequential));
            engineAccess.push_back(benchEngine(path, oracle, NrOpenOptions{}, seed, Phase::access));
            ffmsAccess.push_back(benchFfms2(path, oracle, seed, Phase::access));
            atFfmsAccess.push_back(benchEngine(path, oracle, atFfms, seed, Phase::access));
            referenceSeq.push_back(benchReference(path, oracle, seed, Phase::sequential));
            referenceAccess.push_back(benchReference(path, oracle, seed, Phase::access));
        }
        const Figures engine = combine(medianOf(engineSeq), medianOf(engineAccess)), plain = medianOf(plainRuns),
                      sameThreads = medianOf(sameThreadRuns), ffms = combine(medianOf(ffmsSeq), medianOf(ffmsAccess)),
                      engineAtFfms = combine(medianOf(atFfmsSeq), medianOf(atFfmsAccess)),
                      reference = combine(medianOf(referenceSeq), medianOf(referenceAccess));
        printRow("engine", engine, true);
        printRow("libavcodec", plain, false);
        printRow("libavcodec@" + std::to_string(sameThreads.threads), sameThreads, false);
        printRow("ffms2", ffms, true);
        printRow("engine@" + std::to_string(engineAtFfms.threads), engineAtFfms, true);
        printRow("reference", reference, true);
        std::printf("  engine/libavcodec sequential %.0f %% (%.0f %% at the engine's thread count); random median %s "
                    "FFMS2, p95 %s FFMS2; open+first %s FFMS2\n",
                    100.0 * engine.sequentialFps / plain.sequentialFps,
                    100.0 * engine.sequentialFps / sameThreads.sequentialFps,
                    engine.randomMedianMs <= ffms.randomMedianMs ? "<=" : ">",
                    engine.randomP95Ms <= ffms.randomP95Ms ? "<=" : ">",
                    engine.openToFirstMs < ffms.openToFirstMs ? "<" : ">=");
        std::printf("  reference/accurate random median %.2f / %.2f ms, p95 %.2f / %.2f ms\n", reference.randomMedianMs,
                    engine.randomMedianMs, reference.randomP95Ms, engine.randomP95Ms);
        wrong += engine.wrong + engineAtFfms.wrong + reference.wrong;
    }
    return wrong == 0 ? 0 : 1;
}
