// Field-coded H.264 (each field its own picture, top field first, as interlaced camcorders code it)
// in M2TS with sound, MPEG-TS, Matroska and QuickTime, each field its own packet, in presentation
// order, reordered as with B pictures, with frame pictures among the fields, cut inside a frame at
// either end, and all intra (every field a keyframe to the demuxer, the second of a pair too) with
// times as cameras give them: the stream is described at its frame rate with as many
// frames as FFmpeg's decode gives pictures, and every frame is that decode's picture, in sequence,
// in reverse, through the reference path and from a fresh open per read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "ReadOracle.h"
#include "engine/read/FrameRead.h"
#include "support/FieldCodedH264.h"
#include "support/StreamPassReads.h"
#include "support/TestSupport.h"

using namespace readtest;

namespace {

constexpr int kFrames = 50;

struct FieldContainer {
    const char* name;
    std::vector<std::string> muxArgs;  // between the raw stream's input and the output file
    // The reordered stream's times are given in the muxer's time base: ticks per field there.
    int ticksPerField;
    std::vector<std::string> timeBaseArgs{};
    // Times of a stream in presentation order, as setts expressions of the field N in ticks of a
    // field ("" leaves the times to the raw stream's demuxer).
    const char* fieldPts = "";
    const char* fieldDts = "";
    // Made by the command line's copy into Matroska from the file of the container this names.
    const char* remuxedFrom = "";
};

// The sound and the start of a camera's M2TS: AC-3 5.1, the clock 1000 s in.
const std::vector<std::string> kCameraM2ts{"-f",     "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2",
                                           "-c:v",   "copy",  "-c:a", "ac3", "-ac", "6", "-shortest",
                                           "-output_ts_offset", "1000", "-muxdelay", "0",
                                           "-f",     "mpegts", "-mpegts_m2ts_mode", "1"};

const FieldContainer kFieldContainers[] = {
    {"m2ts",
     {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "copy", "-c:a", "ac3", "-shortest"},
     1800},
    {"ts", {"-c", "copy"}, 1800},
    {"mkv", {"-c", "copy"}, 20},
    {"mov", {"-c", "copy"}, 20, {"-video_track_timescale", "1000"}},
    // Each field its own PES with its own time, a field apart, as cameras packetize it: the first
    // field decoded at its presentation time and every later one a field before it (the muxer
    // moves the second field's decode time a tick past the first's); or the first field presented
    // at its decode time and every later one a field after its decode time.
    {"m2tsfieldpts", kCameraM2ts, 1800, {}, "N", "if(N\\,N-1\\,0)"},
    {"m2tsfieldptslate", kCameraM2ts, 1800, {}, "if(N\\,N+1\\,0)", "N"},
    // The same files copied into Matroska by the command line: each field its own block.
    {"mkvfieldpts", {}, 0, {}, "", "", "m2tsfieldpts"},
    {"mkvfieldptslate", {}, 0, {}, "", "", "m2tsfieldptslate"},
    // Or every field decoded at its presentation time (a PES with a presentation time alone): the
    // demuxer takes each field's decode time from the field before it, so a seek by decode time
    // lands on a pair's second field, and the first field has none to land on. Copied into
    // Matroska, its fields start after the sound (the AC-3 encoder's delay), between frame times.
    {"m2tsfieldptsonly", kCameraM2ts, 1800, {}, "N", "N"},
    {"mkvfieldptsonly", {}, 0, {}, "", "", "m2tsfieldptsonly"},
};

// The raw streams: in presentation order or reordered, every third frame a frame picture among the
// field pairs, every field an I field (each packet a keyframe to the demuxer), High profile (where
// QuickTime gives no field order, its sequence parameter set is the sign), at 25 frames a second
// and at 29.97, and reordered in pictures large enough to fill a transport stream's last bytes.
struct Stream {
    const char* name;
    bool reordered = false;
    int framePictureEvery = 0;
    bool intraOnly = false;
    bool highProfile = false;
    int fieldRateNum = 50, fieldRateDen = 1;  // as the stream's timing states it
    const char* frameRate = "25";             // given to the ffmpeg command line for the raw stream
    int width = 64, height = 64;
    int frames = kFrames;
    bool cutFirstField = false, cutLastField = false;
    // The pictures FFmpeg's decode gives: the frames less those cut to a single field.
    int pictures() const { return frames - (cutFirstField ? 1 : 0) - (cutLastField ? 1 : 0); }
};
const Stream kFields{.name = "fields"};
const Stream kReordered{.name = "reordered", .reordered = true};
const Stream kMixed{.name = "mixed", .framePictureEvery = 3};
const Stream kIntra{.name = "intra", .intraOnly = true};
const Stream kHigh{.name = "high", .highProfile = true};
// Reordered fields large enough (CIF) that the last bytes of a transport stream, where FFmpeg looks
// for its end, hold only pictures decoded after the one presented last.
const Stream kReorderedLarge{.name = "reorderedlarge", .reordered = true, .width = 352, .height = 288};
// Cut inside a frame at either end: the stream starts with a lone second field, or ends with a lone
// first field, neither of which the decoder shows.
const Stream kCutFields{.name = "cutfields", .cutFirstField = true, .cutLastField = true};
// All-intra fields of PAL size, as intra-only camera formats code them: so large that FFmpeg's
// stream analysis reads too few of them to learn the decoder's delay, finds no start time in the
// fields' own times and gives the stream the file's (in Matroska the sound's, before the fields).
const Stream kIntraLarge{.name = "intralarge", .intraOnly = true, .width = 720, .height = 576, .frames = 24};
const Stream kFields2997{.name = "fields2997", .fieldRateNum = 60000, .fieldRateDen = 1001, .frameRate = "30000/1001"};

struct Row {
    FieldContainer container;
    Stream stream;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.stream.name << "." << row.container.name; }

std::vector<Row> rows() {
    std::vector<Row> out;
    for (std::size_t i = 0; i < 4; ++i) {
        const FieldContainer& container = kFieldContainers[i];
        out.push_back({container, kFields});
        out.push_back({container, kReordered});
        out.push_back({container, kMixed});
        out.push_back({container, kIntra});
    }
    // A transport stream times fields exactly; QuickTime states the field rate of its samples.
    out.push_back({kFieldContainers[1], kFields2997});
    out.push_back({kFieldContainers[3], kFields2997});
    out.push_back({kFieldContainers[3], kHigh});
    out.push_back({kFieldContainers[0], kReorderedLarge});
    out.push_back({kFieldContainers[1], kReorderedLarge});
    out.push_back({kFieldContainers[0], kCutFields});
    out.push_back({kFieldContainers[1], kCutFields});
    // Times on every field: the all-intra stream, as cameras that packetize fields so code them.
    for (std::size_t i = 4; i < std::size(kFieldContainers); ++i) out.push_back({kFieldContainers[i], kIntra});
    out.push_back({kFieldContainers[8], kIntraLarge});
    out.push_back({kFieldContainers[9], kIntraLarge});
    return out;
}

// The reordered stream's presentation times, in fields, from packet N (two fields to a frame,
// decode order 0, 3, 1, 2, 6, 4, 5, 9, 7, 8 in each group of 10), two fields late so that no
// picture is presented before it is decoded (its decode time is N fields).
constexpr const char* kReorderedPresentation =
    "st(0\\,floor(N/2));st(1\\,mod(N\\,2));st(2\\,mod(ld(0)\\,10));"
    "st(3\\,if(eq(ld(2)\\,0)\\,0\\,if(eq(mod(ld(2)\\,3)\\,1)\\,ld(2)+2\\,ld(2)-1)));"
    "2*(ld(0)-ld(2)+ld(3))+ld(1)+2";

// The raw streams, written once for the test program, and each container made from them.
const std::filesystem::path& mediaFolder() {
    static zeltest::TempDir folder;
    return folder.path();
}

std::string makeFile(const Row& row, std::string* error) {
    const std::string kind = row.stream.name;
    const std::filesystem::path raw = mediaFolder() / (kind + ".h264");
    if (!std::filesystem::exists(raw)) {
        zeltest::FieldCodedH264 spec;
        spec.frames = row.stream.frames;
        spec.width = row.stream.width;
        spec.height = row.stream.height;
        spec.cutFirstField = row.stream.cutFirstField;
        spec.cutLastField = row.stream.cutLastField;
        spec.reordered = row.stream.reordered;
        spec.framePictureEvery = row.stream.framePictureEvery;
        spec.intraOnly = row.stream.intraOnly;
        spec.highProfile = row.stream.highProfile;
        spec.fieldRateNum = row.stream.fieldRateNum;
        spec.fieldRateDen = row.stream.fieldRateDen;
        std::ofstream(raw, std::ios::binary) << zeltest::writeFieldCodedH264(spec);
    }
    const std::string path = (mediaFolder() / (kind + "." + row.container.name)).string();
    if (*row.container.remuxedFrom != 0) {
        for (const FieldContainer& source : kFieldContainers) {
            if (std::string(source.name) != row.container.remuxedFrom) continue;
            const std::string from = makeFile(Row{source, row.stream}, error);
            if (from.empty() || !runFfmpeg({"-i", from, "-c", "copy", path + ".mkv"}, error)) return std::string();
            zeltest::dateBack(path + ".mkv");
            return path + ".mkv";
        }
        return std::string();
    }
    std::vector<std::string> args{"-framerate", row.stream.frameRate, "-i", raw.string()};
    args.insert(args.end(), row.container.muxArgs.begin(), row.container.muxArgs.end());
    if (*row.container.fieldPts != 0) {
        const std::string field = std::to_string(row.container.ticksPerField);
        args.insert(args.end(), {"-bsf:v", std::string("setts=pts=(") + row.container.fieldPts + ")*" + field +
                                               ":dts=(" + row.container.fieldDts + ")*" + field});
    } else if (row.stream.reordered) {
        const std::string field = std::to_string(row.container.ticksPerField);
        args.insert(args.end(), row.container.timeBaseArgs.begin(), row.container.timeBaseArgs.end());
        args.insert(args.end(), {"-bsf:v", std::string("setts=pts=(") + kReorderedPresentation + ")*" + field +
                                               ":dts=N*" + field});
    }
    args.push_back(path);
    if (!runFfmpeg(args, error)) return std::string();
    zeltest::dateBack(path);
    return path;
}

class FieldPictures : public testing::TestWithParam<Row> {};

TEST_P(FieldPictures, EveryFrameIsOnePictureOfTheDecode) {
    FrameCacheSwitch cacheOff(false);
    std::string error;
    const std::string path = makeFile(GetParam(), &error);
    ASSERT_FALSE(path.empty()) << error;
    const Oracle oracle = loadOracle(path, "yuv420p");
    const int pictures = GetParam().stream.pictures();
    ASSERT_EQ(oracle.frames.size(), static_cast<std::size_t>(pictures)) << "FFmpeg decodes one picture per field pair";

    FileCloser opened{openForRead(path, NrOpenOptions{}, &error)};
    ASSERT_NE(opened.file, nullptr) << error;
    const NrFileHeader& header = opened.file->header;
    const double frameRate = 0.5 * GetParam().stream.fieldRateNum / GetParam().stream.fieldRateDen;
    EXPECT_NEAR(static_cast<double>(header.frameRateNum) / header.frameRateDen, frameRate, frameRate * 1e-4)
        << header.frameRateNum << "/" << header.frameRateDen;
    ASSERT_EQ(header.frameCount, pictures);

    {
        // The length read from the packets counts pictures too.
        NrOpenOptions fromPackets;
        fromPackets.accurate_duration = true;
        FileCloser measured{openForRead(path, fromPackets, &error)};
        ASSERT_NE(measured.file, nullptr) << error;
        EXPECT_EQ(measured.file->header.frameCount, pictures) << "length read from the packets";
    }

    int wrong = 0, failed = 0, requests = 0;
    auto check = [&](nr_file* file, int n, FrameReadStrategy strategy, const char* pattern) {
        const ReadOutcome got = readDecoded(file, n, strategy);
        ++requests;
        if (!got.result.ok()) {
            if (++failed <= 5) ADD_FAILURE() << pattern << ": frame " << n << " failed: " << got.result.message;
        } else if (got.md5 != oracle.frames[n].md5) {
            if (++wrong <= 5) ADD_FAILURE() << pattern << ": frame " << n << " is not the decode's picture " << n;
        }
    };
    for (int n = 0; n < pictures; ++n) check(opened.file, n, frameReadAccurate, "sequential");
    for (int n = pictures - 1; n >= 0; --n) check(opened.file, n, frameReadAccurate, "reverse");
    for (int n = 0; n < pictures; ++n) check(opened.file, n, frameReadReferenceAccurate, "reference");
    for (int n = 0; n < pictures; ++n) {
        FileCloser fresh{openForRead(path, NrOpenOptions{}, &error)};
        ASSERT_NE(fresh.file, nullptr) << error;
        check(fresh.file, n, frameReadAccurate, "cold");
    }
    std::printf("%s: %d wrong, %d failed of %d requests\n", std::filesystem::path(path).filename().c_str(), wrong,
                failed, requests);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(failed, 0);
}

// Describing a camera's fields copied into Matroska reads the streams' heads once, on one demuxer,
// for every rule that looks at them (the picture rate of the fields, where the first picture
// belongs on their grid), and the last cluster on the same one: the demuxers the open makes are the
// header's and the passes'.
constexpr std::int64_t kDescriptionDemuxers = 2;

TEST(FieldPictureHead, DescriptionReadsTheHeadsOnce) {
    std::string error;
    const std::string path = makeFile(Row{kFieldContainers[6], kIntra}, &error);
    ASSERT_FALSE(path.empty()) << error;
    const std::int64_t before = HeldMediaFile::demuxersOpened();
    FileCloser opened{openForRead(path, NrOpenOptions{}, &error)};
    ASSERT_NE(opened.file, nullptr) << error;
    EXPECT_LE(HeldMediaFile::demuxersOpened() - before, kDescriptionDemuxers);
    ASSERT_NE(opened.file->facts, nullptr);
    EXPECT_TRUE(opened.file->facts->headRead());
    EXPECT_TRUE(opened.file->facts->tailRead());
    EXPECT_EQ(zeltest::streamPassesReadOtherThanOnce(opened.file, {opened.file->header.videoStream}), "");
}

INSTANTIATE_TEST_SUITE_P(Containers, FieldPictures, testing::ValuesIn(rows()), [](const testing::TestParamInfo<Row>& info) {
    return std::string(info.param.container.name) + "_" + info.param.stream.name;
});

}  // namespace
