// Frame read benchmark: the engine beside plain libavcodec sequential decoding and FFMS2 on the
// same 1080p long-GOP H.264 and HEVC files (made here with the ffmpeg command line). Prints random
// access median and p95 per frame, reverse stepping, sequential frames per second and
// open-to-first-frame time, and checks every frame the engine and FFMS2 deliver against FFmpeg's
// own sequential decode. Usage: engine_read_bench <work folder>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <ffms.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
#include <libavutil/pixdesc.h>
}

#include "ProbeOracle.h"
#include "ReadOracle.h"
#include "engine/FrameRead.h"

namespace {

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

struct Figures {
    double openToFirstMs = 0, sequentialFps = 0, randomMedianMs = 0, randomP95Ms = 0, reverseMedianMs = 0;
    int wrong = 0;
    int checked = 0;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

std::string md5OfPlanes(const std::uint8_t* const data[4], const int linesize[4], int format, int w, int h) {
    const int size = av_image_get_buffer_size(static_cast<AVPixelFormat>(format), w, h, 1);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    av_image_copy_to_buffer(bytes.data(), size, data, linesize, static_cast<AVPixelFormat>(format), w, h, 1);
    std::uint8_t digest[16];
    av_md5_sum(digest, bytes.data(), size);
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

// The access pattern shared by the engine and FFMS2: read(n) returns the frame's MD5.
void measureAccess(const std::function<std::string(int)>& read, int count, const readtest::Oracle& oracle,
                   Figures& f) {
    auto check = [&](int n, const std::string& md5) {
        ++f.checked;
        if (md5 != oracle.frames[n].md5) ++f.wrong;
    };
    std::vector<double> times;
    std::mt19937 random(2024);
    std::uniform_int_distribution<int> pick(0, count - 1);
    for (int i = 0; i < 60; ++i) {
        const int n = pick(random);
        const auto start = Clock::now();
        const std::string md5 = read(n);
        times.push_back(msSince(start));
        check(n, md5);
    }
    f.randomMedianMs = percentile(times, 0.5);
    f.randomP95Ms = percentile(times, 0.95);
    times.clear();
    for (int n = count - 1; n >= count - 40; --n) {
        const auto start = Clock::now();
        const std::string md5 = read(n);
        times.push_back(msSince(start));
        check(n, md5);
    }
    f.reverseMedianMs = percentile(times, 0.5);
}

Figures benchEngine(const std::string& path, const readtest::Oracle& oracle) {
    Figures f;
    const int count = static_cast<int>(oracle.frames.size());
    auto start = Clock::now();
    nr_file* file = readtest::openForRead(path, NrOpenOptions{}, nullptr);
    if (file == nullptr) return f;
    readtest::ReadOutcome first = readtest::readDecoded(file, 0);
    f.openToFirstMs = msSince(start);
    // Timed without hashing, as the plain decode loop is; then checked in a second pass.
    start = Clock::now();
    AVFrame* frame = av_frame_alloc();
    for (int n = 1; n < count; ++n) {
        FrameRequest request;
        NrResult result;
        readNrVideoFrameDecodedImpl(result, file, &request, n, frame, nullptr, nullptr);
        if (!result.ok()) ++f.wrong;
    }
    f.sequentialFps = (count - 1) / (msSince(start) / 1000.0);
    av_frame_free(&frame);
    readtest::closeFile(file);
    file = readtest::openForRead(path, NrOpenOptions{}, nullptr);
    for (int n = 0; n < count; ++n) {
        ++f.checked;
        if (readtest::readDecoded(file, n).md5 != oracle.frames[n].md5) ++f.wrong;
    }
    readtest::closeFile(file);
    file = readtest::openForRead(path, NrOpenOptions{}, nullptr);
    measureAccess([&](int n) { return readtest::readDecoded(file, n).md5; }, count, oracle, f);
    readtest::closeFile(file);
    return f;
}

Figures benchLibavcodec(const std::string& path, int count) {
    Figures f;
    auto start = Clock::now();
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return f;
    avformat_find_stream_info(format, nullptr);
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, format->streams[stream]->codecpar);
    context->thread_count = 0;
    avcodec_open2(context, codec, nullptr);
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

Figures benchFfms2(const std::string& path, const readtest::Oracle& oracle) {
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
    auto md5 = [&](FFMS_VideoSource* source, int n) -> std::string {
        const FFMS_Frame* frame = FFMS_GetFrame(source, n, &error);
        if (frame == nullptr) return "";
        return md5OfPlanes(frame->Data, frame->Linesize, frame->EncodedPixelFormat, frame->EncodedWidth,
                           frame->EncodedHeight);
    };
    auto start = Clock::now();
    FFMS_Index* index = nullptr;
    FFMS_VideoSource* source = open(&index);
    if (source == nullptr) {
        std::printf("ffms2: %s\n", message);
        return f;
    }
    md5(source, 0);
    f.openToFirstMs = msSince(start);
    start = Clock::now();
    for (int n = 1; n < count; ++n)
        if (FFMS_GetFrame(source, n, &error) == nullptr) ++f.wrong;
    f.sequentialFps = (count - 1) / (msSince(start) / 1000.0);
    FFMS_DestroyVideoSource(source);
    source = FFMS_CreateVideoSource(path.c_str(), FFMS_GetFirstTrackOfType(index, FFMS_TYPE_VIDEO, &error), index, 0,
                                    FFMS_SEEK_NORMAL, &error);
    measureAccess([&](int n) { return md5(source, n); }, count, oracle, f);
    FFMS_DestroyVideoSource(source);
    FFMS_DestroyIndex(index);
    return f;
}

void printRow(const char* who, const Figures& f, bool access) {
    if (access)
        std::printf("  %-12s open+first %8.1f ms | sequential %7.1f fps | random median %7.2f ms p95 %7.2f ms | "
                    "reverse median %7.2f ms | wrong %d/%d\n",
                    who, f.openToFirstMs, f.sequentialFps, f.randomMedianMs, f.randomP95Ms, f.reverseMedianMs, f.wrong,
                    f.checked);
    else
        std::printf("  %-12s open+first %8.1f ms | sequential %7.1f fps | (sequential only) frames %d\n", who,
                    f.openToFirstMs, f.sequentialFps, f.checked);
}

bool makeFile(const std::string& path, const std::vector<std::string>& codec) {
    if (std::filesystem::exists(path)) return true;
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=size=1920x1080:rate=25:duration=12"};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back(path);
    return runChild(argv).status == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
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
        std::printf("%s: %d frames 1920x1080, keyframe every 125 frames\n", path.c_str(), count);
        const Figures engine = benchEngine(path, oracle);
        const Figures plain = benchLibavcodec(path, count);
        const Figures ffms = benchFfms2(path, oracle);
        printRow("engine", engine, true);
        printRow("libavcodec", plain, false);
        printRow("ffms2", ffms, true);
        std::printf("  engine/libavcodec sequential %.0f %%; random median %s FFMS2, p95 %s FFMS2; open+first %s "
                    "FFMS2\n",
                    100.0 * engine.sequentialFps / plain.sequentialFps,
                    engine.randomMedianMs <= ffms.randomMedianMs ? "<=" : ">",
                    engine.randomP95Ms <= ffms.randomP95Ms ? "<=" : ">",
                    engine.openToFirstMs < ffms.openToFirstMs ? "<" : ">=");
        wrong += engine.wrong;
    }
    return wrong == 0 ? 0 : 1;
}
