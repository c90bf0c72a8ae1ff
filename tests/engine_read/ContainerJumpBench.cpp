// Container jump benchmark: one 10-minute 640x360 H.264 stream (keyframe every 50 frames, two
// B-frames, x264 ultrafast; made here with the ffmpeg command line) written as MP4, MPEG-TS,
// MPEG program stream, M2TS, Matroska, MOV, AVI, FLV and MXF, read by the engine beside FFMS2:
// open + first frame, cold reads (a fresh object per read), forward jumps from frame 0 (fresh
// object, frame 0 read first, the jump timed; short ones of 4 and 9.6 s soon after opening and far
// ones) and seeded random reads in one object. Then a drop-out: the MPEG-TS with four seconds of
// bytes lost from inside a picture 300 s in, read cold beside the hole and inside it (checked
// against the command line's constant-rate output, the held picture). Every frame delivered is
// checked against FFmpeg's own sequential decode; only the reads are timed. For the engine it also
// prints how each read was positioned (the planner's decision) and how many frames it decoded.
// Last, the scale rows (runScaleRows): every container from 1 minute to 3 hours and a 12-hour TS,
// open and random reads beside FFMS2 with the bytes the engine read (ZELKOR_BENCH_SCALE=only runs
// them alone, ZELKOR_BENCH_ROWS=text only the rows whose label holds it). The seek memory is switched off so that every fresh object starts knowing nothing of the file.
// Usage: engine_jump_bench <work folder> [runs]
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <ffms.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "ProbeOracle.h"
#include "ReadOracle.h"
#include "engine/read/FrameRead.h"
#include "support/FrameMd5.h"
#include "support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

constexpr int jumpTargets[] = {100, 240, 7000, 13500};
constexpr int randomReads = 30;
constexpr unsigned randomSeed = 41;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The figures of one contender on one file; each a median over the runs (random: the mean time
// per read of a run, then the median of the runs).
struct Figures {
    std::vector<double> openFirst, random;
    std::map<int, std::vector<double>> cold, jump;
    int wrong = 0, checked = 0;
};

// One read of a contender: the read's time; check() compares what the read left behind.
struct Contender {
    virtual ~Contender() = default;
    virtual bool open() = 0;  // a fresh object
    virtual void close() = 0;
    virtual double read(int n) = 0;
    virtual bool check(int n) = 0;
    virtual std::string describe() { return ""; }  // how the last read went
};

class EngineContender : public Contender {
public:
    EngineContender(const std::string& path, const readtest::Oracle& oracle) : path_(path), oracle_(oracle) {
        frame_ = av_frame_alloc();
    }
    ~EngineContender() override {
        close();
        av_frame_free(&frame_);
    }
    bool open() override {
        file_ = readtest::openForRead(path_, NrOpenOptions{}, nullptr);
        return file_ != nullptr;
    }
    void close() override { readtest::closeFile(file_); }
    // The bytes the open object has read from its file so far.
    std::int64_t bytesRead() const { return file_ != nullptr ? bytesReadFromFile(*file_) : 0; }
    double read(int n) override {
        FrameRequest request;
        const std::int64_t packetsBefore = file_->nr_video_stream.run.videoPacketsRead;
        const std::int64_t sentBefore = file_->nr_video_stream.run.videoPacketsSent;
        const auto start = Clock::now();
        result_ = readNrVideoFrameDecodedImpl(file_, &request, n, frame_, nullptr, nullptr);
        const double ms = msSince(start);
        packets_ = file_->nr_video_stream.run.videoPacketsRead - packetsBefore;
        sent_ = file_->nr_video_stream.run.videoPacketsSent - sentBefore;
        return ms;
    }
    bool check(int n) override {
        return result_.ok() && n < static_cast<int>(oracle_.frames.size()) &&
               readtest::frameMd5(frame_) == oracle_.frames[n].md5;
    }
    std::string describe() override {
        const VideoDecoderState& state = file_->nr_video_stream;
        return state.request.positionDecision + " decoded " + std::to_string(state.request.decodedFrameCount) + " frames, " +
               std::to_string(packets_) + " packets read, " + std::to_string(sent_) + " sent to the decoder";
    }

private:
    std::string path_;
    const readtest::Oracle& oracle_;
    nr_file* file_ = nullptr;
    AVFrame* frame_ = nullptr;
    NrResult result_;
    std::int64_t packets_ = 0;
    std::int64_t sent_ = 0;
};

// FFMS2 indexes the file once (timed as part of its first open); every fresh object is a new
// video source on that index.
class FfmsContender : public Contender {
public:
    FfmsContender(const std::string& path, const readtest::Oracle& oracle) : path_(path), oracle_(oracle) {}
    ~FfmsContender() override {
        close();
        if (index_ != nullptr) FFMS_DestroyIndex(index_);
    }
    bool open() override {
        if (index_ == nullptr) {
            FFMS_Indexer* indexer = FFMS_CreateIndexer(path_.c_str(), &error_);
            if (indexer == nullptr) return false;
            index_ = FFMS_DoIndexing2(indexer, FFMS_IEH_ABORT, &error_);
            if (index_ == nullptr) return false;
        }
        const int track = FFMS_GetFirstTrackOfType(index_, FFMS_TYPE_VIDEO, &error_);
        source_ = FFMS_CreateVideoSource(path_.c_str(), track, index_, 0, FFMS_SEEK_NORMAL, &error_);
        return source_ != nullptr;
    }
    void close() override {
        if (source_ != nullptr) FFMS_DestroyVideoSource(source_);
        source_ = nullptr;
    }
    double read(int n) override {
        const auto start = Clock::now();
        frame_ = FFMS_GetFrame(source_, n, &error_);
        return msSince(start);
    }
    bool check(int n) override {
        return frame_ != nullptr && n < static_cast<int>(oracle_.frames.size()) &&
               zeltest::planesMd5(frame_->Data, frame_->Linesize, frame_->EncodedPixelFormat, frame_->EncodedWidth,
                           frame_->EncodedHeight) == oracle_.frames[n].md5;
    }
    // Drops the index so that the next open indexes again (the open + first frame figure).
    void forgetIndex() {
        close();
        if (index_ != nullptr) FFMS_DestroyIndex(index_);
        index_ = nullptr;
    }

private:
    std::string path_;
    const readtest::Oracle& oracle_;
    char message_[1024] = {};
    FFMS_ErrorInfo error_{FFMS_ERROR_SUCCESS, FFMS_ERROR_SUCCESS, static_cast<int>(sizeof message_), message_};
    FFMS_Index* index_ = nullptr;
    FFMS_VideoSource* source_ = nullptr;
    const FFMS_Frame* frame_ = nullptr;
};

// Plain libavcodec: open, find the stream and decode the first frame, nothing else.
double libavcodecOpenFirst(const std::string& path) {
    const auto start = Clock::now();
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return 0;
    avformat_find_stream_info(format, nullptr);
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, format->streams[stream]->codecpar);
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool got = false;
    while (!got && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream) avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        got = avcodec_receive_frame(context, frame) == 0;
    }
    const double ms = msSince(start);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return ms;
}

void count(Figures& f, Contender& c, int n) {
    ++f.checked;
    if (!c.check(n)) {
        ++f.wrong;
        std::printf("    wrong frame %d\n", n);
    }
}

// One run of the access patterns of one contender; verbose prints how the engine's reads went.
void runOnce(Contender& c, Figures& f, int frameCount, bool verbose) {
    auto start = Clock::now();
    if (!c.open()) return;
    c.read(0);
    f.openFirst.push_back(msSince(start));
    count(f, c, 0);
    c.close();
    for (int target : jumpTargets) {
        if (!c.open()) return;
        f.cold[target].push_back(c.read(target));
        count(f, c, target);
        if (verbose) std::printf("    cold %d: %s\n", target, c.describe().c_str());
        c.close();
        if (!c.open()) return;
        c.read(0);
        f.jump[target].push_back(c.read(target));
        count(f, c, target);
        if (verbose) std::printf("    jump 0 -> %d: %s\n", target, c.describe().c_str());
        c.close();
    }
    if (!c.open()) return;
    std::mt19937 random(randomSeed);
    std::uniform_int_distribution<int> pick(0, frameCount - 1);
    double total = 0;
    for (int i = 0; i < randomReads; ++i) {
        const int n = pick(random);
        total += c.read(n);
        count(f, c, n);
        if (verbose) std::printf("    random %d: %s\n", n, c.describe().c_str());
    }
    f.random.push_back(total / randomReads);
    c.close();
}

void printFigures(const char* who, const Figures& f) {
    std::printf("  %-8s open+first %8.1f ms | random %7.1f ms/read | wrong %d/%d\n", who, median(f.openFirst),
                median(f.random), f.wrong, f.checked);
    for (int target : jumpTargets)
        std::printf("  %-8s cold %5d %7.1f ms | jump 0->%-5d %7.1f ms\n", who, target, median(f.cold.at(target)), target,
                    median(f.jump.at(target)));
}

bool run(const std::vector<std::string>& argv) { return runChild(argv).status == 0; }

// The MPEG-TS with the bytes from inside the first non-key picture 300 s in to inside the one
// 304 s in cut out, as a receiver loses a signal: the packet after the hole is corrupt.
bool makeDropOut(const std::string& ts, const std::string& out) {
    if (std::filesystem::exists(out)) return true;
    const ChildOutput probe = runChild({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "packet=pts_time,pos,flags", "-of", "csv=p=0", ts});
    if (probe.status != 0) return false;
    double first = -1;
    std::int64_t cut[2] = {-1, -1};
    const double at[2] = {300.0, 304.0};
    std::size_t from = 0;
    while (from < probe.out.size() && cut[1] < 0) {
        const std::size_t end = std::min(probe.out.find('\n', from), probe.out.size());
        const std::string line = probe.out.substr(from, end - from);
        from = end + 1;
        if (line.empty()) continue;
        const double pts = std::stod(line);
        const std::int64_t pos = std::stoll(line.substr(line.find(',') + 1));
        const bool key = line.find('K') != std::string::npos;
        if (first < 0) first = pts;
        for (int i = 0; i < 2; ++i)
            if (cut[i] < 0 && (i == 0 || cut[0] >= 0) && !key && pts >= first + at[i]) cut[i] = pos / 188 * 188 + 188 * (3 - i);
    }
    if (cut[1] < 0) return false;
    const std::string bytes = zeltest::readFileBytes(ts);
    std::ofstream file(out, std::ios::binary);
    file << bytes.substr(0, static_cast<std::size_t>(cut[0])) << bytes.substr(static_cast<std::size_t>(cut[1]));
    return static_cast<bool>(file);
}

// Cold reads of the drop-out file beside the hole and inside it: the engine's checked against the
// constant-rate output, FFMS2's timed beside them (its frame numbers do not hold the picture).
int runDropOut(const std::string& path, int runs) {
    const std::vector<std::string> expected = readtest::constantRateFrames(path);
    readtest::Oracle oracle;
    for (const std::string& md5 : expected) oracle.frames.push_back(readtest::OracleFrame{AV_NOPTS_VALUE, 0, false, md5});
    std::printf("drop-out (%s): 4 s lost from inside a picture 300 s in, %zu frames on the constant-rate grid\n",
                path.c_str(), expected.size());
    const int before = 7490, inside[] = {7510, 7550, 7590}, after = 7660;
    EngineContender engine(path, oracle);
    FfmsContender ffms(path, oracle);
    int wrong = 0;
    auto cold = [&](Contender& c, int n, bool check, bool verbose) {
        std::vector<double> ms;
        for (int r = 0; r < runs; ++r) {
            if (!c.open()) return 0.0;
            ms.push_back(c.read(n));
            if (check && !c.check(n)) {
                ++wrong;
                std::printf("    wrong frame %d\n", n);
            }
            if (verbose && r == 0) std::printf("    cold %d: %s\n", n, c.describe().c_str());
            c.close();
        }
        return median(ms);
    };
    std::vector<int> frames{before};
    frames.insert(frames.end(), std::begin(inside), std::end(inside));
    frames.push_back(after);
    for (int n : frames) {
        const double e = cold(engine, n, true, true), f = cold(ffms, n, false, false);
        std::printf("  cold %d (%s): engine %7.1f ms, ffms2 %7.1f ms\n", n,
                    n == before ? "before the hole" : n == after ? "after the hole" : "inside the hole", e, f);
    }
    return wrong;
}

// Every container kind the stream is read from, with the command line's options that write it (the
// AVI at the stream's rate: copied from its 1/90000 time base, the muxer would count 50 chunks a
// second, every other one empty, and the file would state 50 pictures a second).
struct JumpContainer {
    const char* name;
    const char* extension;
    std::vector<std::string> format;
};

const JumpContainer containerKinds[] = {
    {"MP4", ".mp4", {}},
    {"MPEG-TS", ".ts", {"-f", "mpegts"}},
    {"PS", ".mpg", {"-f", "mpeg"}},
    {"M2TS", ".m2ts", {"-mpegts_m2ts_mode", "1", "-f", "mpegts"}},
    {"Matroska", ".mkv", {}},
    {"MOV", ".mov", {}},
    {"AVI", ".avi", {"-r", "25"}},
    {"FLV", ".flv", {}},
    {"MXF", ".mxf", {"-f", "mxf"}},
};

// The stream once as MPEG-TS, then copied into the other containers.
bool makeFiles(const std::string& folder, std::map<std::string, std::string>& files) {
    files.clear();
    for (const JumpContainer& kind : containerKinds) files[kind.name] = folder + "/jump_640x360" + kind.extension;
    const std::string& ts = files["MPEG-TS"];
    if (!std::filesystem::exists(ts) &&
        !run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
              "testsrc2=size=640x360:rate=25:duration=600", "-c:v", "libx264", "-preset", "ultrafast", "-g", "50",
              "-bf", "2", "-pix_fmt", "yuv420p", "-f", "mpegts", ts}))
        return false;
    for (const JumpContainer& kind : containerKinds) {
        if (std::filesystem::exists(files[kind.name])) continue;
        std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", ts, "-c", "copy"};
        argv.insert(argv.end(), kind.format.begin(), kind.format.end());
        argv.push_back(files[kind.name]);
        if (!run(argv)) return false;
    }
    return true;
}

// The scale rows: one 10-second stream repeated by the concat demuxer (or -stream_loop) into long
// files. Frame n of a copy is frame n mod the segment's pictures, so the command line's decode of
// the segment is the oracle of the whole file.
struct ScaleFile {
    std::string label, path;
    const readtest::Oracle* segment = nullptr;
    int frames = 0;
};

// The segment's oracle repeated over the file's pictures.
readtest::Oracle repeatedOracle(const readtest::Oracle& segment, int frames) {
    readtest::Oracle whole;
    whole.frames.reserve(static_cast<std::size_t>(frames));
    for (int n = 0; n < frames; ++n) whole.frames.push_back(segment.frames[static_cast<std::size_t>(n) % segment.frames.size()]);
    return whole;
}

// Open + first picture, then 30 seeded random pictures in the same object, for the engine (with
// the bytes it read) and for FFMS2 (its open includes indexing the file).
int runScaleRow(const ScaleFile& file) {
    // ZELKOR_BENCH_ROWS=text: only the rows whose label holds it.
    const char* only = std::getenv("ZELKOR_BENCH_ROWS");
    if (only != nullptr && file.label.find(only) == std::string::npos) return 0;
    const readtest::Oracle oracle = repeatedOracle(*file.segment, file.frames);
    EngineContender engine(file.path, oracle);
    FfmsContender ffms(file.path, oracle);
    Figures e, f;
    double engineOpen = 0, ffmsOpen = 0, engineRandom = 0, ffmsRandom = 0;
    std::int64_t openBytes = 0, randomBytes = 0;
    for (Contender* c : {static_cast<Contender*>(&engine), static_cast<Contender*>(&ffms)}) {
        Figures& fig = c == &engine ? e : f;
        const auto start = Clock::now();
        if (!c->open()) {
            std::printf("  %s: open failed\n", file.label.c_str());
            return 1;
        }
        c->read(0);
        (c == &engine ? engineOpen : ffmsOpen) = msSince(start);
        count(fig, *c, 0);
        if (c == &engine) openBytes = engine.bytesRead();
        std::mt19937 random(randomSeed);
        std::uniform_int_distribution<int> pick(0, file.frames - 1);
        double total = 0;
        for (int i = 0; i < randomReads; ++i) {
            const int n = pick(random);
            total += c->read(n);
            count(fig, *c, n);
        }
        (c == &engine ? engineRandom : ffmsRandom) = total / randomReads;
        if (c == &engine) randomBytes = engine.bytesRead() - openBytes;
        c->close();
    }
    const double mb = 1024.0 * 1024.0;
    std::printf("  %-26s open+first %8.1f ms (ffms2 index+open %8.1f ms, %5.2fx), read %7.1f MB of %7.1f MB | "
                "random %7.1f ms/read (ffms2 %6.1f ms, %5.2fx), read %7.1f MB | wrong %d/%d (ffms2 %d)\n",
                file.label.c_str(), engineOpen, ffmsOpen, engineOpen / ffmsOpen, static_cast<double>(openBytes) / mb,
                static_cast<double>(std::filesystem::file_size(file.path)) / mb, engineRandom, ffmsRandom,
                engineRandom / ffmsRandom, static_cast<double>(randomBytes) / mb, e.wrong, e.checked, f.wrong);
    return e.wrong;
}

// The 10-second segment list of the concat demuxer, `times` entries.
std::string segmentList(const std::string& folder, const std::string& segment, int times) {
    const std::string list = folder + "/scale_list_" + std::to_string(times) + ".txt";
    std::ofstream file(list);
    for (int i = 0; i < times; ++i) file << "file '" << segment << "'\n";
    return list;
}

// The containers a 20-second H.264 encode (320x180 at 25 fps, a keyframe every 2 s, x264
// ultrafast) is looped into by stream copy with its AAC sound, as recorders and exports write it:
// the muxer's options after "-c copy", and options before the loop's pictures.
struct H264Container {
    const char* label;
    const char* extension;
    std::vector<std::string> muxer;
    std::vector<std::string> input = {};
};

const H264Container h264Containers[] = {
    {"MP4", ".mp4", {"-f", "mp4"}},
    {"MP4 faststart", ".mp4", {"-movflags", "+faststart", "-f", "mp4"}},
    {"fragmented MP4", ".mp4", {"-movflags", "frag_keyframe+empty_moov", "-f", "mp4"}},
    {"Matroska", ".mkv", {"-f", "matroska"}},
    {"Matroska no Cues", ".mkv", {"-f", "matroska", "-live", "1"}},
    {"FLV", ".flv", {"-f", "flv"}},
    // At a stated rate with PCM sound, as capture software writes AVI: a plain copy keeps H.264's
    // 1/50 time base with an empty chunk after each picture (described at 50 fps, its average
    // rate, each picture twice), and AAC's priming moves the pictures after the first by a frame.
    {"AVI", ".avi", {"-c:a", "pcm_s16le", "-f", "avi"}, {"-r", "25"}},
};

// The H.264 loop's short encode and its sound, made once.
bool makeH264Loop(const std::string& folder, std::string& video, std::string& sound) {
    video = folder + "/scale_h264_20s.mp4";
    sound = folder + "/scale_aac_20s.m4a";
    return (std::filesystem::exists(video) ||
            run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                 "testsrc2=size=320x180:rate=25:duration=20", "-c:v", "libx264", "-preset", "ultrafast", "-g", "50",
                 "-threads", "1", "-pix_fmt", "yuv420p", "-fflags", "+bitexact", video})) &&
           (std::filesystem::exists(sound) ||
            run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=48000:duration=20", "-c:a", "aac", "-ac", "1", "-b:a", "32k",
                 "-fflags", "+bitexact", sound}));
}

// `seconds` of the loop in `container` (a multiple of 20 s), made once.
bool makeH264Copy(const std::string& video, const std::string& sound, const H264Container& container, int seconds,
                  const std::string& path) {
    if (std::filesystem::exists(path)) return true;
    const std::string loops = std::to_string(seconds / 20 - 1);
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", loops};
    argv.insert(argv.end(), container.input.begin(), container.input.end());
    for (const std::string& arg : {std::string("-i"), video, std::string("-stream_loop"), loops, std::string("-i"),
                                   sound, std::string("-map"), std::string("0:v"), std::string("-map"),
                                   std::string("1:a"), std::string("-c"), std::string("copy")})
        argv.push_back(arg);
    argv.insert(argv.end(), container.muxer.begin(), container.muxer.end());
    argv.push_back(path);
    return run(argv);
}

// MPEG-2 (320x180 at 25 fps, a keyframe every 2 s, two B-frames, closed groups) in MXF OP1a with PCM
// sound and copied from it into MPEG-TS and MPEG-PS with MPEG audio, and the H.264 loop in the
// containers above, at 1 minute, 10 minutes, 1 hour and 3 hours; a 12-hour H.264 TS at 2 pictures
// a second cut at 11.2 and 11.4 hours.
int runScaleRows(const std::string& folder) {
    const std::string segment = folder + "/scale_seg.ts";
    if (!std::filesystem::exists(segment) &&
        !run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=10",
              "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "mpeg2video", "-g", "50",
              "-bf", "2", "-flags", "+cgop", "-sc_threshold", "1000000000", "-b:v", "400k", "-c:a", "mp2", "-threads",
              "1", "-f", "mpegts", segment}))
        return 1;
    const readtest::Oracle segmentOracle = readtest::loadOracle(segment, "yuv420p");
    const int segmentFrames = static_cast<int>(segmentOracle.frames.size());
    std::string loopVideo, loopSound;
    if (!makeH264Loop(folder, loopVideo, loopSound)) return 1;
    const readtest::Oracle loopOracle = readtest::loadOracle(loopVideo, "yuv420p");
    const int loopFrames = static_cast<int>(loopOracle.frames.size());
    std::printf("scale: %d-picture MPEG-2 segment repeated; open+first and %d random pictures (seed %u)\n",
                segmentFrames, randomReads, randomSeed);
    int wrong = 0;
    const struct {
        const char* name;
        int segments;
    } lengths[] = {{"1 min", 6}, {"10 min", 60}, {"1 h", 360}, {"3 h", 1080}};
    for (const auto& length : lengths) {
        const std::string list = segmentList(folder, segment, length.segments);
        const std::string base = folder + "/scale_" + std::to_string(length.segments);
        const std::string mxf = base + ".mxf", ts = base + ".ts", ps = base + ".mpg";
        if (!std::filesystem::exists(mxf) &&
            !run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", list, "-c:v", "copy",
                  "-c:a", "pcm_s16le", "-r", "25", "-f", "mxf", mxf}))
            return 1;
        // From the MXF copy, whose pictures follow one another without a gap: the concat demuxer
        // would leave the sound's excess over each segment's pictures between them.
        if (!std::filesystem::exists(ts) &&
            !run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", mxf, "-c:v", "copy", "-c:a", "mp2", "-f", "mpegts",
                  ts}))
            return 1;
        if (!std::filesystem::exists(ps) &&
            !run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", mxf, "-c:v", "copy", "-c:a", "mp2", "-f", "mpeg", ps}))
            return 1;
        const int frames = segmentFrames * length.segments;
        wrong += runScaleRow({std::string("MXF ") + length.name, mxf, &segmentOracle, frames});
        wrong += runScaleRow({std::string("MPEG-TS ") + length.name, ts, &segmentOracle, frames});
        wrong += runScaleRow({std::string("MPEG-PS ") + length.name, ps, &segmentOracle, frames});
        const int seconds = length.segments * 10;
        for (const H264Container& container : h264Containers) {
            std::string name = container.label;
            for (char& c : name) c = c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const std::string path = base + "_" + name + container.extension;
            if (!makeH264Copy(loopVideo, loopSound, container, seconds, path)) return 1;
            wrong += runScaleRow({std::string(container.label) + " " + length.name, path, &loopOracle,
                                  loopFrames * seconds / 20});
        }
    }
    // Twelve hours at 2 pictures a second: a minute looped.
    const std::string minute = folder + "/scale_2fps_60s.ts", day = folder + "/scale_2fps_12h.ts";
    if (!std::filesystem::exists(minute) &&
        !run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=2:duration=60",
              "-c:v", "libx264", "-preset", "ultrafast", "-g", "4", "-threads", "1", "-f", "mpegts", minute}))
        return 1;
    if (!std::filesystem::exists(day) &&
        !run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", "719", "-i", minute, "-c", "copy", "-f",
              "mpegts", day}))
        return 1;
    const readtest::Oracle minuteOracle = readtest::loadOracle(minute, "yuv420p");
    for (const auto& [label, seconds] : {std::pair<const char*, int>{"11.2 h", 40320}, {"11.4 h", 41040}}) {
        const std::string cut = folder + "/scale_2fps_" + std::to_string(seconds) + ".ts";
        if (!std::filesystem::exists(cut) &&
            !run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", day, "-t", std::to_string(seconds), "-c", "copy",
                  "-f", "mpegts", cut}))
            return 1;
        wrong += runScaleRow({std::string("MPEG-TS 2 fps ") + label, cut, &minuteOracle, 2 * seconds});
    }
    return wrong;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    setenv("ZELKOR_SEEK_MEMORY", "0", 1);
    const std::string folder = argc > 1 ? argv[1] : ".";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::filesystem::create_directories(folder);
    FFMS_Init(0, 0);
    // ZELKOR_BENCH_SCALE=only: the scale rows alone.
    const char* scale = std::getenv("ZELKOR_BENCH_SCALE");
    if (scale != nullptr && std::string(scale) == "only") return runScaleRows(folder) == 0 ? 0 : 1;
    std::map<std::string, std::string> files;
    if (!makeFiles(folder, files)) {
        std::fprintf(stderr, "could not make the benchmark files\n");
        return 1;
    }
    // The same stream in every container: one oracle.
    const readtest::Oracle oracle = readtest::loadOracle(files["MPEG-TS"], "yuv420p");
    const int frameCount = static_cast<int>(oracle.frames.size());
    std::printf("one stream, %d frames 640x360 at 25 fps, keyframe every 50 frames, 2 B-frames; %d runs (medians)\n",
                frameCount, runs);
    int wrong = 0;
    std::map<std::string, double> engineRandom;
    for (const JumpContainer& kind : containerKinds) {
        const std::string name = kind.name;
        const std::string& path = files[name];
        std::printf("%s (%s)\n", name.c_str(), path.c_str());
        Figures engine, ffms;
        std::vector<double> plain;
        EngineContender engineReads(path, oracle);
        FfmsContender ffmsReads(path, oracle);
        for (int r = 0; r < runs; ++r) {
            runOnce(engineReads, engine, frameCount, r == 0);
            ffmsReads.forgetIndex();
            runOnce(ffmsReads, ffms, frameCount, false);
            plain.push_back(libavcodecOpenFirst(path));
        }
        printFigures("engine", engine);
        printFigures("ffms2", ffms);
        std::printf("  %-8s open+first %8.1f ms\n", "libavcodec", median(plain));
        std::printf("  engine jump/cold");
        for (int target : jumpTargets)
            std::printf(" %d %.2fx", target, median(engine.jump.at(target)) / median(engine.cold.at(target)));
        std::printf("; random engine/ffms2 %.2fx\n", median(engine.random) / median(ffms.random));
        wrong += engine.wrong;
        engineRandom[name] = median(engine.random);
    }
    std::printf("engine random reads against the MP4 copy:");
    for (const JumpContainer& kind : containerKinds)
        if (kind.name != std::string("MP4"))
            std::printf(" %s %.2fx", kind.name, engineRandom[kind.name] / engineRandom["MP4"]);
    std::printf("\n");
    const std::string dropOut = folder + "/jump_640x360_dropout.ts";
    if (!makeDropOut(files["MPEG-TS"], dropOut)) {
        std::fprintf(stderr, "could not make the drop-out file\n");
        return 1;
    }
    wrong += runDropOut(dropOut, runs);
    wrong += runScaleRows(folder);
    return wrong == 0 ? 0 : 1;
}
