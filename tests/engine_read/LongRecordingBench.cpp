// Long recordings benchmark: what the engine reads (bytes through the system, /proc/self/io) and
// how long it takes, beside FFMS2, for recordings 320x180 at 25 fps with a keyframe every 2 s and
// sound beside (an hour made by stream copies of a short encode): the open and first picture of a
// Matroska without Duration and Cues (the command line's live Matroska) at 1 min, 10 min and 1 h;
// and a growth step of a recording grown from what it holds minus 3 MB in 1 MB steps: a clip kept
// open on a fragmented MP4, a Matroska without Cues, an MPEG-TS and an FLV reading its newest
// picture, and a fresh open of each of them and of an MXF without an index (written to a pipe)
// while written (ZELKOR_BENCH_ROWS=text: only the growth rows whose name holds it). FFMS2 indexes
// the whole file (its index is what it opens by); its figure for a growth step is that index of
// the grown file. Every picture read is checked against the short encode's as the command line
// decodes it.
// Usage: engine_long_recording_bench <work folder>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <ffms.h>

#include "ReadOracle.h"
#include "engine/open/MediaFile.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

constexpr int loopSeconds = 20;
constexpr int loopFrames = loopSeconds * 25;
constexpr std::int64_t stepBytes = 1 << 20;

struct Cost {
    double ms = 0;
    std::int64_t bytes = 0;
};

template <typename Work>
Cost costOf(Work&& work) {
    const std::int64_t before = zeltest::bytesReadByProcess();
    const auto start = Clock::now();
    work();
    return Cost{msSince(start), zeltest::bytesReadByProcess() - before};
}

bool run(const std::vector<std::string>& args) {
    std::string error;
    const bool ok = readtest::runFfmpeg(args, &error);
    if (!ok) std::fprintf(stderr, "ffmpeg: %s\n", error.c_str());
    return ok;
}

// `seconds` of the short encodes (pictures, and, unless `mpeg2`, AAC sound; MPEG-2 and PCM for MXF)
// stream-copied into `path` with `muxer`.
bool loopInto(const std::string& video, const std::string& sound, int seconds, const std::vector<std::string>& muxer,
              const std::string& path, bool toPipe) {
    const std::string loops = std::to_string(seconds / loopSeconds - 1);
    std::vector<std::string> args = {"-stream_loop", loops, "-i", video, "-stream_loop", loops, "-i", sound,
                                     "-map", "0:v", "-map", "1:a", "-c", "copy"};
    args.insert(args.end(), muxer.begin(), muxer.end());
    if (!toPipe) {
        args.push_back(path);
        return run(args);
    }
    std::string command = "ffmpeg -nostdin -v error -y";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " pipe:1 > '" + path + "'";
    return std::system(command.c_str()) == 0;
}

// The engine's clip as a host opens it: its first video and sound streams.
nr_file* openClip(const std::string& path) {
    nr_file* file = nullptr;
    NrFileStreamList list;
    NrResult result = OpenMediaFileHeaders(&file, &list, path.c_str(), NrOpenOptions{});
    if (result.ok()) result = FindMediaStreamHeaders(file, &list);
    if (result.ok() && !list.videoHeaders.empty()) {
        NrFileHeader header;
        result = OpenMediaStreams(file, &header, list.audioHeaders.empty() ? -1 : list.audioHeaders.front().audioStream,
                                  list.videoHeaders.front().videoStream);
    }
    if (!result.ok() || list.videoHeaders.empty()) readtest::closeFile(file);
    return file;
}

int wrong = 0;

void checkPicture(nr_file* file, int n, const readtest::Oracle& oracle) {
    const readtest::ReadOutcome read = readtest::readDecoded(file, n);
    if (!read.result.ok() || read.md5 != oracle.frames[static_cast<std::size_t>(n % loopFrames)].md5) {
        ++wrong;
        std::printf("    wrong or refused frame %d\n", n);
    }
}

Cost ffmsIndexAndFirst(const std::string& path) {
    return costOf([&] {
        char message[1024] = {};
        FFMS_ErrorInfo error{FFMS_ERROR_SUCCESS, FFMS_ERROR_SUCCESS, static_cast<int>(sizeof message), message};
        FFMS_Indexer* indexer = FFMS_CreateIndexer(path.c_str(), &error);
        FFMS_Index* index = indexer != nullptr ? FFMS_DoIndexing2(indexer, FFMS_IEH_ABORT, &error) : nullptr;
        if (index == nullptr) return;
        const int track = FFMS_GetFirstTrackOfType(index, FFMS_TYPE_VIDEO, &error);
        FFMS_VideoSource* source = FFMS_CreateVideoSource(path.c_str(), track, index, 0, FFMS_SEEK_NORMAL, &error);
        if (source != nullptr) FFMS_GetFrame(source, 0, &error);
        if (source != nullptr) FFMS_DestroyVideoSource(source);
        FFMS_DestroyIndex(index);
    });
}

void printRow(const char* what, const std::string& length, std::int64_t size, const Cost& engine, const Cost* ffms) {
    std::printf("  %-34s %-6s file %6.1f MB  engine %8.1f ms %7.1f MB", what, length.c_str(), size / 1e6, engine.ms,
                engine.bytes / 1e6);
    if (ffms != nullptr)
        std::printf("  ffms2 %8.1f ms %7.1f MB  ratio %.2fx time %.2fx bytes", ffms->ms, ffms->bytes / 1e6,
                    engine.ms / ffms->ms, static_cast<double>(engine.bytes) / static_cast<double>(ffms->bytes));
    std::printf("\n");
}

// The file's first `size` bytes, just written (a recording under way).
void writeHead(const std::string& whole, const std::string& growing, std::int64_t size) {
    std::ifstream in(whole, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), size);
    zeltest::writeBytes(growing, bytes);
}

void appendStep(const std::string& whole, const std::string& growing, std::int64_t from) {
    std::ifstream in(whole, std::ios::binary);
    in.seekg(from);
    std::string bytes(static_cast<std::size_t>(stepBytes), '\0');
    in.read(bytes.data(), stepBytes);
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    zeltest::appendBytes(growing, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    setenv("ZELKOR_SEEK_MEMORY", "0", 1);
    const fs::path folder = argc > 1 ? argv[1] : ".";
    fs::create_directories(folder);
    FFMS_Init(0, 0);
    const std::string video = (folder / "short.mp4").string(), sound = (folder / "short.m4a").string();
    const std::string mpeg2 = (folder / "short_mpeg2.mxf").string();
    const std::string t = std::to_string(loopSeconds);
    if (!run({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", t, "-c:v", "libx264", "-preset", "ultrafast",
              "-crf", "45", "-g", "50", "-pix_fmt", "yuv420p", video}) ||
        !run({"-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", t, "-c:a", "aac", "-ac", "1", "-b:a", "16k", sound}) ||
        !run({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000",
              "-t", t, "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "300k", "-pix_fmt", "yuv420p", "-c:a",
              "pcm_s16le", "-ac", "1", "-f", "mxf", mpeg2}))
        return 1;
    const readtest::Oracle oracle = readtest::loadOracle(video, "yuv420p");
    const readtest::Oracle mpeg2Oracle = readtest::loadOracle(mpeg2, "yuv420p");
    std::printf("Long recordings: 320x180 at 25 fps, keyframe every 2 s, sound beside; growth steps of %lld bytes\n",
                static_cast<long long>(stepBytes));

    std::printf("Matroska without Duration and Cues: open and first picture\n");
    for (const auto& [seconds, length] : std::vector<std::pair<int, std::string>>{{60, "1 min"}, {600, "10 min"}, {3600, "1 h"}}) {
        const std::string path = (folder / ("live_" + std::to_string(seconds) + ".mkv")).string();
        if (!loopInto(video, sound, seconds, {"-f", "matroska", "-live", "1"}, path, false)) return 1;
        zeltest::dateBack(path);
        nr_file* file = nullptr;
        const Cost engine = costOf([&] {
            file = openClip(path);
            if (file != nullptr) checkPicture(file, 0, oracle);
        });
        if (file != nullptr) checkPicture(file, seconds * 25 - loopFrames / 2, oracle);
        readtest::closeFile(file);
        const Cost ffms = ffmsIndexAndFirst(path);
        printRow("open+first", length, static_cast<std::int64_t>(fs::file_size(path)), engine, &ffms);
    }

    struct Growth {
        const char* name;
        std::vector<std::string> muxer;
        bool pipe;
        bool keptOpen;
        const std::string* pictures;
        const readtest::Oracle* truth;
    };
    const Growth growths[] = {
        {"fragmented MP4, clip kept open", {"-f", "mp4", "-movflags", "frag_keyframe+empty_moov"}, false, true, &video, &oracle},
        {"fragmented MP4, fresh open", {"-f", "mp4", "-movflags", "frag_keyframe+empty_moov"}, false, false, &video, &oracle},
        {"Matroska without Cues, fresh open", {"-f", "matroska", "-live", "1"}, false, false, &video, &oracle},
        {"Matroska without Cues, clip kept open", {"-f", "matroska", "-live", "1"}, false, true, &video, &oracle},
        {"MXF without index, fresh open", {"-f", "mxf"}, true, false, &mpeg2, &mpeg2Oracle},
        {"MPEG-TS, clip kept open", {"-f", "mpegts"}, false, true, &video, &oracle},
        {"MPEG-TS, fresh open", {"-f", "mpegts"}, false, false, &video, &oracle},
        {"FLV, clip kept open", {"-f", "flv"}, false, true, &video, &oracle},
        {"FLV, fresh open", {"-f", "flv"}, false, false, &video, &oracle},
    };
    // ZELKOR_BENCH_ROWS=text: only the growth rows whose name holds it.
    const char* only = std::getenv("ZELKOR_BENCH_ROWS");
    std::printf("Growth step (the newest picture a step holds read after it)\n");
    for (const Growth& growth : growths) {
        if (only != nullptr && std::string(growth.name).find(only) == std::string::npos) continue;
        for (const auto& [seconds, length] : std::vector<std::pair<int, std::string>>{{600, "10 min"}, {3600, "1 h"}}) {
            const std::string whole = (folder / ("grown_" + std::to_string(seconds))).string();
            const bool mxf = growth.pictures == &mpeg2;
            if (!loopInto(*growth.pictures, mxf ? mpeg2 : sound, seconds, growth.muxer, whole, growth.pipe)) return 1;
            const std::int64_t size = static_cast<std::int64_t>(fs::file_size(whole));
            const std::string growing = whole + ".growing";
            std::int64_t held = size - 3 * stepBytes;
            writeHead(whole, growing, held);
            nr_file* kept = growth.keptOpen ? openClip(growing) : nullptr;
            // The newest picture two seconds inside what the file holds, by its share of the bytes.
            const auto newest = [&](std::int64_t bytes) {
                return static_cast<int>(static_cast<double>(bytes) / static_cast<double>(size) * seconds * 25) - 50;
            };
            if (kept != nullptr) checkPicture(kept, newest(held), *growth.truth);
            for (int step = 0; step < 2; ++step) {
                appendStep(whole, growing, held);
                held += stepBytes;
                zeltest::markJustWritten(growing);
                const Cost engine = costOf([&] {
                    nr_file* file = kept != nullptr ? kept : openClip(growing);
                    if (file != nullptr) checkPicture(file, newest(held), *growth.truth);
                    if (file != kept) readtest::closeFile(file);
                });
                const Cost ffms = step == 0 ? ffmsIndexAndFirst(growing) : Cost{};
                printRow(growth.name, length, held, engine, step == 0 ? &ffms : nullptr);
            }
            readtest::closeFile(kept);
            fs::remove(whole);
            fs::remove(growing);
        }
    }
    std::printf("%d wrong or refused pictures\n", wrong);
    return wrong == 0 ? 0 : 1;
}
