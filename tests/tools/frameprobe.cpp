// zelkor-frameprobe: opens a media file through the engine's public calls, prints the opened
// stream's header as JSON, then reads frames by number and prints one line per frame:
//   frame=<n> code=<result> md5=<MD5 of the planes packed without padding> ms=<read time>
// and a totals line. Frames: numbers, "seq" (all), "rev" (all, last first) or "rand N SEED".
// Options: --format native|bgra32|yuv420p, --strategy accurate|fast|reference_accurate,
// --no-seeking-table, --no-frame-cache, --count-demuxers (a last line with the demuxers the open
// and the reads opened); --help prints the usage.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
#include <libavutil/pixdesc.h>
}

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "engine/read/FrameRead.h"
#include "engine/decode/GlobalFrameCache.h"
#include "engine/state/FrameRequest.h"
#include "engine/open/MediaFile.h"
#include "foundation/PixelFormat.h"

namespace {

// Filled by parse; the defaults describe a run with only a file named: no conversion, accurate
// reads, seeking table and frame cache on. With `frames` left empty, main prints the header and a
// totals line of zero frames.
struct Options {
    std::string path;
    std::string format = "native";
    int strategy = frameReadAccurate;
    bool seekingTable = true;
    bool frameCache = true;
    bool countDemuxers = false;
    std::vector<std::string> frames;
    bool help = false;
};

// Both the usage text and strategyNamed walk this array, so a strategy added here is offered and
// accepted together.
const FrameReadStrategy kStrategies[] = {frameReadAccurate, frameReadFast, frameReadReferenceAccurate};

// Hands `code` back so that main can print and exit in one statement: 0 on stdout for --help, 2 on
// stderr for bad arguments.
int usage(FILE* to, int code) {
    std::string strategies;
    for (FrameReadStrategy s : kStrategies) strategies += std::string(strategies.empty() ? "" : "|") + frameReadStrategyName(s);
    std::fprintf(to, "usage: zelkor-frameprobe FILE [--format native|bgra32|yuv420p] [--strategy %s] "
                     "[--no-seeking-table] [--no-frame-cache] [--count-demuxers] (N... | seq | rev | rand COUNT SEED)\n",
                 strategies.c_str());
    return code;
}

// The strategy a name stands for; false for a word that names none.
bool strategyNamed(const std::string& name, std::int32_t& strategy) {
    for (FrameReadStrategy s : kStrategies)
        if (name == frameReadStrategyName(s)) {
            strategy = s;
            return true;
        }
    return false;
}

// The first word that is no option becomes the path and the later ones become frame words, which
// stay unparsed here because "seq", "rev" and "rand" need the frame count of the opened file.
// False makes main print the usage.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            // Returns before the checks below, so --help works without a path. main therefore has
            // to test `help` before it uses the path.
            o.help = true;
            return true;
        }
        // An option that is the last word has no value to take; it fails this test, falls through
        // to the '-' check and is reported as unknown.
        if (a == "--format" && i + 1 < argc) o.format = argv[++i];
        else if (a == "--strategy" && i + 1 < argc) {
            if (!strategyNamed(argv[++i], o.strategy)) {
                std::fprintf(stderr, "unknown strategy: %s\n", argv[i]);
                return false;
            }
        } else if (a == "--no-seeking-table") o.seekingTable = false;
        else if (a == "--no-frame-cache") o.frameCache = false;
        else if (a == "--count-demuxers") o.countDemuxers = true;
        else if (a.size() > 1 && a[0] == '-' && a.find_first_not_of("0123456789", 1) != std::string::npos) {
            std::fprintf(stderr, "unknown option: %s\n", a.c_str());
            return false;
        } else if (o.path.empty()) o.path = a;
        else o.frames.push_back(a);
    }
    if (o.path.empty() || (o.format != "native" && o.format != "bgra32" && o.format != "yuv420p")) return false;
    // The reference path always converts: it hands out no decoded frame.
    if (o.strategy == frameReadReferenceAccurate && o.format == "native") {
        std::fprintf(stderr, "--strategy reference_accurate needs --format bgra32 or yuv420p\n");
        return false;
    }
    return true;
}

// Expands the words in order and keeps duplicates: with count 3, "1 rev" gives 1 2 1 0. Plain
// numbers aren't checked against `count`; an out-of-range one goes to the engine, whose result
// code is printed.
bool frameList(const std::vector<std::string>& words, int count, std::vector<int>& out) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "seq") {
            for (int n = 0; n < count; ++n) out.push_back(n);
        } else if (words[i] == "rev") {
            for (int n = count - 1; n >= 0; --n) out.push_back(n);
        } else if (words[i] == "rand" && i + 2 < words.size()) {
            const int n = std::stoi(words[i + 1]);
            // Seeding from the command line makes a run repeatable. The standard leaves the
            // distribution's algorithm open, so another standard library may pick other frames for
            // the same seed.
            std::mt19937 random(static_cast<unsigned>(std::stoul(words[i + 2])));
            // The distribution requires its lower bound not to exceed the upper. With a count of 0
            // the bound would be -1, so it is raised to 0.
            std::uniform_int_distribution<int> pick(0, std::max(0, count - 1));
            for (int k = 0; k < n; ++k) out.push_back(pick(random));
            // Steps over COUNT and SEED, which would otherwise be read again as frame numbers; the
            // loop's own ++i passes "rand".
            i += 2;
        } else {
            // stoi throws both for a word that starts with no number and for one too large for
            // int; either makes main print the usage and exit with 2.
            try {
                out.push_back(std::stoi(words[i]));
            } catch (...) {
                return false;
            }
        }
    }
    return true;
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string md5Hex(const std::uint8_t* data, std::size_t size) {
    std::uint8_t digest[16];
    av_md5_sum(digest, data, size);
    char text[33];
    // Each call writes two digits and a terminator that the next call overwrites. The last starts
    // at 30 and ends the string at text[32], hence the 33 bytes.
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

std::string printHeaderJson(const std::string& path, const NrFileHeader& h) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("path"); w.String(path.c_str());
    w.Key("video_stream"); w.Int(h.videoStream);
    w.Key("codec"); w.String(h.videoCodecName.c_str());
    w.Key("pixel_format"); w.String(h.pixelFormatName.c_str());
    w.Key("width"); w.Int(h.width);
    w.Key("height"); w.Int(h.height);
    w.Key("frame_rate_num"); w.Int64(h.frameRateNum);
    w.Key("frame_rate_den"); w.Int64(h.frameRateDen);
    w.Key("frame_count"); w.Int(h.frameCount);
    w.Key("duration_us"); w.Int64(h.durationMicros);
    w.Key("first_timestamp"); w.Int64(h.firstTimestamp);
    w.Key("rotation"); w.Int(h.rotation);
    w.EndObject();
    return buffer.GetString();
}

// Reads one frame and returns the MD5 of its packed planes ("-" when the read failed); `ms` is the
// time of the engine's read alone (not the preparing of the buffer nor the hashing).
std::string readOne(nr_file* file, const Options& o, int n, NrResult& result, std::vector<std::uint8_t>& image,
                    double& ms) {
    FrameRequest request;
    request.strategy = o.strategy;
    if (o.format == "native") {
        AVFrame* frame = av_frame_alloc();
        const auto start = std::chrono::steady_clock::now();
        result = readNrVideoFrameDecodedImpl(file, &request, n, frame, nullptr, nullptr);
        ms = msSince(start);
        std::string md5 = "-";
        if (result.ok()) {
            const AVPixelFormat format = static_cast<AVPixelFormat>(frame->format);
            // Alignment 1 packs the rows without padding, so the hash doesn't depend on the
            // decoder's line sizes. Format and dimensions come from the frame itself, not from the
            // file header.
            const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
            // The size is a negative error code on failure, which would turn into a huge size_t
            // without the max.
            image.resize(static_cast<std::size_t>(std::max(size, 0)));
            av_image_copy_to_buffer(image.data(), size, frame->data, frame->linesize, format, frame->width,
                                    frame->height, 1);
            md5 = md5Hex(image.data(), image.size());
        }
        av_frame_free(&frame);
        return md5;
    }
    const int w = file->header.width, h = file->header.height;
    request.width = w;
    request.height = h;
    if (o.format == "bgra32") {
        request.format = static_cast<std::int32_t>(ZelPixelFormat::BGRA_32);
        // `image` is reused from frame to frame, so assign clears it: bytes a read leaves
        // unwritten hash as zero and not as the previous picture.
        image.assign(static_cast<std::size_t>(w) * h * 4, 0);
        request.planes[0] = image.data();
        request.rowBytes[0] = w * 4;
    } else {
        request.format = static_cast<std::int32_t>(ZelPixelFormat::YUV420P);
        // Chroma sizes round up so odd dimensions keep their last column and row. A 5x3 picture
        // has 3x2 chroma planes: 15 + 2 * 6 = 27 bytes, with the planes at 0, 15 and 21.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        image.assign(static_cast<std::size_t>(w) * h + 2 * static_cast<std::size_t>(cw) * ch, 0);
        request.planes[0] = image.data();
        request.planes[1] = image.data() + static_cast<std::size_t>(w) * h;
        request.planes[2] = request.planes[1] + static_cast<std::size_t>(cw) * ch;
        request.rowBytes[0] = w;
        request.rowBytes[1] = request.rowBytes[2] = cw;
    }
    const auto start = std::chrono::steady_clock::now();
    result = readNrVideoFrame(file, &request, n);
    ms = msSince(start);
    return result.ok() ? md5Hex(image.data(), image.size()) : "-";
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return usage(stderr, 2);
    if (o.help) return usage(stdout, 0);
    // Done before the file is opened, so the open and all reads run with the cache off. One lock
    // covers both the flag and the resize, so no other holder of the mutex sees one without the
    // other.
    if (!o.frameCache) {
        GlobalFrameCache& cache = globalFrameCache();
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.enabled = false;
        resizeFrameCache();
    }
    NrOpenOptions options;
    if (!o.seekingTable) options.seeking_table = false;
    const auto openStart = std::chrono::steady_clock::now();
    nr_file* file = nullptr;
    NrFileStreamList list;
    NrResult result = OpenMediaFileHeaders(&file, &list, o.path.c_str(), options);
    // Each step runs only if the one before succeeded, so `result` keeps the first error for the
    // message below.
    if (result.ok()) result = FindMediaStreamHeaders(file, &list);
    // Must come before the open of the streams, which takes front() of this list; that is
    // undefined on an empty vector.
    if (result.ok() && list.videoHeaders.empty()) result = NrResult(nrError, "no video stream", "");
    NrFileHeader header;
    if (result.ok()) result = OpenMediaStreams(file, &header, -1, list.videoHeaders.front().videoStream);
    const double openMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - openStart).count();
    if (!result.ok()) {
        std::fprintf(stderr, "open failed: %s %s\n", result.message.c_str(), result.details.c_str());
        if (file != nullptr) CloseMediaFile(&file);
        return 1;
    }
    std::printf("%s\n", printHeaderJson(o.path, header).c_str());
    std::vector<int> frames;
    // Runs after the header is printed, so a bad frame word still leaves the JSON line on stdout
    // before the exit with 2.
    if (!frameList(o.frames, header.frameCount, frames)) {
        CloseMediaFile(&file);
        return usage(stderr, 2);
    }
    std::vector<std::uint8_t> image;
    int failures = 0;
    double totalMs = 0;
    for (int n : frames) {
        NrResult read;
        double ms = 0;
        const std::string md5 = readOne(file, o, n, read, image, ms);
        totalMs += ms;
        // A failed read is counted and the loop goes on; its time is in the total too.
        if (!read.ok()) ++failures;
        std::printf("frame=%d code=%d md5=%s ms=%.3f\n", n, read.code, md5.c_str(), ms);
    }
    std::printf("total frames=%zu failed=%d open_ms=%.3f read_ms=%.3f\n", frames.size(), failures, openMs, totalMs);
    if (o.countDemuxers)
        std::printf("demuxers_opened=%lld\n", static_cast<long long>(HeldMediaFile::demuxersOpened()));
    CloseMediaFile(&file);
    // Failed reads don't change the exit code: a script has to look at failed= in the totals line.
    // 1 means the open failed, 2 bad arguments.
    return 0;
}
