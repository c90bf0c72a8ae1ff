/*
 * Supplies both sides of a frame read comparison: what the ffmpeg and ffprobe command lines find
 * in a file, and what the engine returns for a frame index. The oracle side runs those tools as
 * child processes, parses their framemd5 or JSON text and matches pictures with times by output
 * position. The engine side opens a file, reads one frame and reduces it to an MD5 comparable with
 * those lists. Other functions turn the oracle's times into the picture or frame count to expect.
 * A file from openForRead is to be handed to closeFile once the reads are done.
 */
#include "ReadOracle.h"

#include <algorithm>
#include <mutex>
#include <sstream>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
#include <libavutil/parseutils.h>
}

#include "OracleCache.h"
#include "ProbeOracle.h"
#include "support/TestSupport.h"
#include "engine/read/FrameRead.h"
#include "engine/decode/GlobalFrameCache.h"
#include "engine/open/MediaFile.h"
#include "foundation/PixelFormat.h"

namespace readtest {
namespace {

// Takes a JSON integer or a number written as text. A missing key or a value of another type gives
// the fallback, but text that does not begin with a number makes std::stoll throw.
std::int64_t numberOr(const rapidjson::Value& object, const char* key, std::int64_t fallback) {
    if (!object.HasMember(key)) return fallback;
    const rapidjson::Value& v = object[key];
    if (v.IsInt64()) return v.GetInt64();
    if (v.IsString()) return std::stoll(v.GetString());
    return fallback;
}

// Passthrough neither repeats nor drops pictures to fit a rate, so entry i is the i-th decoded
// picture. loadOracle depends on this when it pairs the hashes with ffprobe's frames.
std::vector<std::string> framemd5Column(const std::string& path, const std::string& pixFmt) {
    const ChildOutput child = runOracleChild({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path, "-map",
                                              "0:v:0", "-fps_mode", "passthrough", "-pix_fmt", pixFmt, "-f", "framemd5", "-"}, path);
    std::vector<std::string> md5s;
    std::istringstream lines(child.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto comma = line.rfind(',');
        std::string md5 = line.substr(comma + 1);
        // The columns are padded with spaces after the comma; left in, they would make equal
        // hashes compare as different.
        md5.erase(0, md5.find_first_not_of(' '));
        md5s.push_back(md5);
    }
    return md5s;
}

}  // namespace

int commandLineFramePeriods(const std::string& path) {
    // framemd5 lines: stream, dts, pts, duration, size, md5; times in frame periods.
    const ChildOutput child = runOracleChild({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path, "-map",
                                              "0:v:0", "-fps_mode", "passthrough", "-f", "framemd5", "-"}, path);
    std::int64_t first = -1, end = -1;
    std::istringstream lines(child.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string stream, dts, pts, duration;
        std::getline(fields, stream, ',');
        std::getline(fields, dts, ',');
        std::getline(fields, pts, ',');
        std::getline(fields, duration, ',');
        const std::int64_t at = std::stoll(pts);
        if (first < 0) first = at;
        // A duration of 0 still counts as one period, and the maximum keeps the furthest end seen.
        // With a first pts of 0 and a last line at pts 9 with duration 0, the end is 10 and the
        // result 10.
        end = std::max(end, at + std::max<std::int64_t>(std::stoll(duration), 1));
    }
    return first < 0 ? 0 : static_cast<int>(end - first);
}

// Joins two separate decodes by index: ffprobe gives times and key flags, ffmpeg the hashes. If
// there are fewer hashes than frames, the remaining frames keep an empty md5; without a "frames"
// array the oracle is returned empty.
Oracle loadOracle(const std::string& path, const std::string& pixFmt) {
    Oracle oracle;
    const rapidjson::Document probe =
        probeJson(path, {"-threads", "1", "-select_streams", "v:0", "-show_frames", "-show_entries",
                         "frame=best_effort_timestamp,pts,pkt_duration,key_frame"});
    const std::vector<std::string> md5s = framemd5Column(path, pixFmt);
    if (!probe.IsObject() || !probe.HasMember("frames")) return oracle;
    const auto& frames = probe["frames"].GetArray();
    for (rapidjson::SizeType i = 0; i < frames.Size(); ++i) {
        OracleFrame frame;
        // The best-effort time comes first because the decoder can still derive one when the
        // picture carries no pts. With neither, the frame is marked AV_NOPTS_VALUE.
        frame.pts = numberOr(frames[i], "best_effort_timestamp", numberOr(frames[i], "pts", AV_NOPTS_VALUE));
        frame.duration = numberOr(frames[i], "pkt_duration", 0);
        frame.keyframe = numberOr(frames[i], "key_frame", 0) != 0;
        if (i < md5s.size()) frame.md5 = md5s[i];
        if (frame.keyframe) oracle.keyframes.push_back(static_cast<int>(i));
        oracle.frames.push_back(frame);
    }
    return oracle;
}

// For pictures at 0, 10 and 20 with no period, startOf gives 5 and 15, so targets 6 to 15 belong
// to picture 1. After a long gap the period matters: for pictures at 0 and 100 the midpoint is 50,
// but a period of 10 moves the start to 100 - 5 - 1 = 94, so picture 0 holds up to 94.
std::vector<int> framesPresenting(const Oracle& oracle, std::int64_t target, std::int64_t period) {
    // Frame i presents (mid(i-1, i), mid(i, i+1)]: the decoder splits the time between two
    // neighbours at the midpoint; the first frame also covers what lies before it and the last
    // frame its duration.
    const auto& f = oracle.frames;
    std::vector<int> found;
    const int n = static_cast<int>(f.size());
    for (int i = 0; i < n; ++i)
        if (f[i].pts == target) found.push_back(i);
    // An exact time wins over the ranges below, and is the one case that can return several
    // indexes.
    if (!found.empty()) return found;
    // The time after which picture i (i > 0) presents: the midpoint from the picture before, or
    // later, half a period ahead of its own time.
    auto startOf = [&](int i) {
        const std::int64_t mid = f[i - 1].pts + (f[i].pts - f[i - 1].pts) / 2;
        return period > 0 ? std::max(mid, f[i].pts - period / 2 - 1) : mid;
    };
    for (int i = 0; i < n; ++i) {
        // The lower bound is exclusive, so picture 0 takes any earlier target except INT64_MIN
        // itself, which is AV_NOPTS_VALUE. startOf must not be called for 0, since it reads the
        // picture before.
        const std::int64_t low = i == 0 ? INT64_MIN : startOf(i);
        // The last picture's range stops one tick before its end: at 20 with duration 10 it
        // presents up to 29, and 30 returns an empty list. A zero duration still covers its own
        // tick.
        const std::int64_t high =
            i + 1 < n ? startOf(i + 1) : f[i].pts + std::max<std::int64_t>(f[i].duration, 1) - 1;
        if (target > low && target <= high) return {i};
    }
    return {};
}

// Reads a 16-bit number, lowest bit in the leftmost band, where a bright band is a 1: bands 0 and
// 2 lit give 5. It reads one byte per sample from the first plane, so it suits 8-bit planar luma.
int burnedInFrameNumber(const AVFrame* frame) {
    if (frame == nullptr || frame->data[0] == nullptr || frame->width < 320 || frame->height < 16) return -1;
    const int band = frame->width / 16;  // 40 pixels at 640 wide, 20 at 320
    int number = 0;
    for (int bit = 0; bit < 16; ++bit) {
        // Samples row 8 at the middle of the band, away from edges blurred by compression. At 640
        // wide, bit 2 is read at x = 2 * 40 + 20 = 100.
        const std::uint8_t luma = frame->data[0][8 * frame->linesize[0] + bit * band + band / 2];
        if (luma > 128) number |= 1 << bit;
    }
    return number;
}

// Each step runs only if the one before succeeded, because it uses the file and stream list that
// step filled in. A file without video is turned into an error here, before
// list.videoHeaders.front() is reached.
nr_file* openForRead(const std::string& path, const NrOpenOptions& options, std::string* error) {
    nr_file* file = nullptr;
    NrFileStreamList list;
    NrResult result = OpenMediaFileHeaders(&file, &list, path.c_str(), options);
    if (result.ok()) result = FindMediaStreamHeaders(file, &list);
    if (result.ok() && list.videoHeaders.empty()) result = NrResult(nrError, "no video stream", "");
    if (result.ok()) {
        NrFileHeader header;
        result = OpenMediaStreams(file, &header, -1, list.videoHeaders.front().videoStream);
    }
    if (!result.ok()) {
        if (error != nullptr) *error = result.message + " " + result.details;
        // closeFile takes the pointer by reference and clears it, which is what makes the return
        // below null on failure.
        closeFile(file);
    }
    return file;
}

// Clearing the caller's pointer makes a second call do nothing, so an explicit close can be
// followed by FileCloser's on the same variable.
void closeFile(nr_file*& file) {
    if (file != nullptr) CloseMediaFile(&file);
    file = nullptr;
}

// The flag and the resize change under one lock, so other holders of the mutex never see one
// without the other. The earlier setting is saved rather than assumed, which lets nested switches
// unwind correctly in reverse order.
FrameCacheSwitch::FrameCacheSwitch(bool enabled) {
    GlobalFrameCache& cache = globalFrameCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    previous_ = cache.enabled;
    cache.enabled = enabled;
    resizeFrameCache();
}

FrameCacheSwitch::~FrameCacheSwitch() {
    GlobalFrameCache& cache = globalFrameCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.enabled = previous_;
    resizeFrameCache();
}

// The hash, burned-in number and pts are filled in only on success, while decodedFrames is taken
// from the file's request state even after a failed read. The frame is freed on both paths.
ReadOutcome readDecoded(nr_file* file, int frameIndex, int strategy) {
    ReadOutcome outcome;
    FrameRequest request;
    request.strategy = strategy;
    AVFrame* frame = av_frame_alloc();
    outcome.result = readNrVideoFrameDecodedImpl(file, &request, frameIndex, frame, nullptr, nullptr);
    outcome.decodedFrames = file->nr_video_stream.request.decodedFrameCount;
    if (outcome.result.ok()) {
        outcome.md5 = frameMd5(frame);
        outcome.burnedIn = burnedInFrameNumber(frame);
        outcome.pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    }
    av_frame_free(&frame);
    return outcome;
}

ReadOutcome readAsYuv420(nr_file* file, int frameIndex, int strategy) {
    const int w = file->header.width, h = file->header.height;
    // Chroma sizes round up so that odd dimensions keep their last column and row. A 5x3 picture
    // has 3x2 chroma planes: 15 + 2 * 6 = 27 bytes, with the planes at offsets 0, 15 and 21.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(w) * h + 2 * static_cast<std::size_t>(cw) * ch);
    FrameRequest request;
    request.strategy = strategy;
    request.width = w;
    request.height = h;
    request.format = static_cast<std::int32_t>(ZelPixelFormat::YUV420P);
    request.planes[0] = image.data();
    request.planes[1] = image.data() + static_cast<std::size_t>(w) * h;
    request.planes[2] = request.planes[1] + static_cast<std::size_t>(cw) * ch;
    // Row sizes equal to the plane widths leave no padding, so hashing the whole buffer matches a
    // hash of packed planes.
    request.rowBytes[0] = w;
    request.rowBytes[1] = request.rowBytes[2] = cw;
    ReadOutcome outcome;
    outcome.result = readNrVideoFrame(file, &request, frameIndex);
    if (outcome.result.ok()) outcome.md5 = zeltest::bytesMd5(image);
    return outcome;
}

bool runFfmpeg(const std::vector<std::string>& args, std::string* error) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ChildOutput child = runChild(argv);
    if (child.status != 0 && error != nullptr) *error = child.err;
    return child.status == 0;
}

// The failure recorded here does not stop the test; a caller that needs the output has to look at
// the return value.
bool ffmpeg(const std::vector<std::string>& args) {
    std::string error;
    if (runFfmpeg(args, &error)) return true;
    ADD_FAILURE() << "ffmpeg failed: " << error;
    return false;
}

bool ffmpegWhole(const std::vector<std::string>& args) {
    if (!ffmpeg(args)) return false;
    // Only reached once ffmpeg has succeeded. The output path must be the last argument, since
    // that is the file dated back.
    zeltest::dateBack(args.back());
    return true;
}

std::vector<std::string> constantRateFrames(const std::string& path, const std::string& rate,
                                            const std::string& pixFmt) {
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path, "-map", "0:v:0",
                                  "-fps_mode", "cfr"};
    // Placed after the input, -r sets the output rate; before -i it would restamp the input
    // instead. With an empty rate ffmpeg picks the output rate itself.
    if (!rate.empty()) args.insert(args.end(), {"-r", rate});
    args.insert(args.end(), {"-pix_fmt", pixFmt, "-f", "framemd5", "-"});
    const ChildOutput child = runOracleChild(args, path);
    std::vector<std::string> md5s;
    if (child.status != 0) return md5s;
    std::istringstream lines(child.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::string md5 = line.substr(line.rfind(',') + 1);
        md5.erase(0, md5.find_first_not_of(' '));
        md5s.push_back(md5);
    }
    return md5s;
}

std::vector<std::string> heldGridFrames(const std::string& path, const std::string& rate, const std::string& pixFmt) {
    const std::size_t count = constantRateFrames(path, rate, pixFmt).size();
    const Oracle oracle = loadOracle(path, pixFmt);
    const rapidjson::Document probe =
        probeJson(path, {"-select_streams", "v:0", "-show_entries", "stream=time_base"});
    // The zero numerators mark "not parsed": if the probe yields no stream, the check below
    // returns an empty list before any rescaling divides by them.
    AVRational timeBase{0, 1}, frameRate{0, 1};
    if (probe.IsObject() && probe.HasMember("streams") && !probe["streams"].GetArray().Empty())
        av_parse_ratio(&timeBase, probe["streams"][0]["time_base"].GetString(), 1 << 30, 0, nullptr);
    av_parse_ratio(&frameRate, rate.c_str(), 1 << 30, 0, nullptr);
    std::vector<std::string> held;
    if (oracle.frames.empty() || timeBase.num <= 0 || frameRate.num <= 0) return held;
    const std::int64_t first = oracle.frames.front().pts;
    std::size_t next = 0;
    std::string latest = oracle.frames.front().md5;
    // Each picture's frame is its distance from the first one, rescaled to the rate. On a 1/600
    // clock at 60 fps a picture 600 ticks in lands on frame 60, so frames 0 to 59 hold the one
    // before. When two pictures land on the same frame, the later one in output order is kept.
    for (std::size_t n = 0; n < count; ++n) {
        // Pictures are taken in decode output order; each lands on its nearest frame.
        while (next < oracle.frames.size() &&
               av_rescale_rnd(oracle.frames[next].pts - first, std::int64_t{frameRate.num} * timeBase.num,
                              std::int64_t{frameRate.den} * timeBase.den, AV_ROUND_NEAR_INF) <=
                   static_cast<std::int64_t>(n))
            latest = oracle.frames[next++].md5;
        held.push_back(latest);
    }
    return held;
}

// Needs a non-empty oracle and a file with an open video stream. At 25 fps on a 1/1000 clock, with
// the first picture at 0 and the last at 40 lasting 10, the end rounds from 1.25 to 1, but the
// picture starts frame 1, so the result is 2.
int framesToLastPictureEnd(const Oracle& oracle, const nr_file* file) {
    const AVStream* stream = file->nr_video_stream.handles.stream;
    const OracleFrame& last = oracle.frames.back();
    const std::int64_t num = file->header.frameRateNum * stream->time_base.num;
    const std::int64_t den = file->header.frameRateDen * stream->time_base.den;
    const std::int64_t toEnd = av_rescale_rnd(last.pts + last.duration - oracle.frames.front().pts, num, den, AV_ROUND_NEAR_INF);
    // A last picture cut shorter than a frame period still shows for the frame it starts.
    const std::int64_t toStart = av_rescale_rnd(last.pts - oracle.frames.front().pts, num, den, AV_ROUND_NEAR_INF);
    return static_cast<int>(std::max(toEnd, toStart + 1));
}

}  // namespace readtest
