// MXF files cut before their footer, read through the simulated host: MPEG-2 long GOP with
// B-frames and PCM sound, as a copy interrupted (the head its writer finished, closed, while the
// footer and its index never came) and as a recorder killed while writing (the command line's
// muxer writing to a pipe leaves the header partition open and no footer, as a live recorder does
// until it stops). Cut at points spread over the file, each read at rest and while just written:
// every picture FFmpeg decodes from the cut file reads as it decodes it, forwards and backwards
// (the last ones may be refused, as pictures not whole yet), and no other frame is answered; at
// rest the clip is described as the pictures FFmpeg decodes. A clip opened while the copy is under
// way reads every picture of the whole file once the copy completes, kept open and after a quiet.
// A longer cut file, SD MPEG-2 or H.264 long GOP, at rest and while written, reads every picture as
// FFmpeg decodes it in random order and cold, and its cold reads start from a keyframe near the
// picture, not from the file's start. A complete H.264 MXF, whose index times its pictures in stored order, reads every
// picture as FFmpeg decodes its video stream, in every order, and its sound as FFmpeg decodes it.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "AudioTestSupport.h"
#include "importer_video/LayoutOracle.h"
#include "ProbeOracle.h"
#include "RecordingWriter.h"
#include "host/SimHost.h"
#include "importer/DecodeTelemetryInterface.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMxfYuv420 = PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709;
constexpr int kCutsPerLayout = 12;
constexpr std::uint64_t kColdRequest = 9;

// Four seconds of MPEG-2 (groups of 12, two B-frames) and stereo PCM in MXF OP1a, written by the
// command line's muxer to `target`, or through a pipe when `piped` (no going back to the head).
bool writeMxf(const fs::path& target, bool piped) {
    const std::string command =
        "ffmpeg -nostdin -v error -y -fflags +bitexact -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -f lavfi "
        "-i sine=sample_rate=48000:duration=4 -c:v mpeg2video -g 12 -bf 2 -b:v 2M -pix_fmt yuv420p -c:a pcm_s16le "
        "-ac 2 -f mxf " +
        (piped ? "pipe:1 > '" + target.string() + "'" : "'" + target.string() + "'");
    const ChildOutput child = runChild({"sh", "-c", command});
    EXPECT_EQ(child.status, 0) << child.err;
    return child.status == 0;
}

std::string readPicture(simhost::SimHost& host, simhost::SimClip& clip, std::int64_t frame) {
    const simhost::SimFrame read = clip.readFrame(frame, kMxfYuv420);
    host.clearFrameCache();
    return read.ok() ? read.md5() : "";
}

// The frames to read from a clip that describes `described` and FFmpeg's `held` pictures: all of
// them in order and two past, then backwards from the last.
std::vector<std::int64_t> framesToRead(std::int64_t described, std::int64_t held) {
    std::vector<std::int64_t> frames;
    for (std::int64_t frame = 0; frame < std::min(described, held + 2); ++frame) frames.push_back(frame);
    for (std::int64_t frame : {held - 1, held / 2, held / 2 - 1, std::int64_t{1}, std::int64_t{0}, held - 13})
        if (frame >= 0) frames.push_back(frame);
    return frames;
}

// What is wrong in the clip's reads of a file FFmpeg decodes as `truth`: a picture answered with
// another's, a frame past what the file holds answered, a picture refused before the last
// `refusedAtEnd` (those the file may not hold whole yet).
std::vector<std::string> wrongReads(simhost::SimHost& host, simhost::SimClip& clip, const recordingtest::RecordingFile& file,
                                    const std::vector<std::string>& truth, std::int64_t refusedAtEnd) {
    const std::int64_t held = static_cast<std::int64_t>(truth.size());
    std::vector<std::string> wrong;
    for (const std::int64_t frame : framesToRead(clip.info.frameCount, held)) {
        file.stamp();
        const std::string md5 = readPicture(host, clip, frame);
        const std::string at = "frame " + std::to_string(frame) + " of " + std::to_string(held);
        if (frame >= held && !md5.empty()) wrong.push_back(at + ": answered past the pictures held");
        if (frame < held && !md5.empty() && md5 != truth[static_cast<std::size_t>(frame)])
            wrong.push_back(at + ": another picture");
        if (frame < held - refusedAtEnd && md5.empty()) wrong.push_back(at + ": refused");
    }
    return wrong;
}

struct Layout {
    const char* name;
    bool piped;
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class MxfWithoutIndex : public ::testing::TestWithParam<Layout> {};

}  // namespace

TEST_P(MxfWithoutIndex, EveryPictureACutFileHoldsReadsAsFfmpegDecodesItAtRestAndWhileWritten) {
    ASSERT_TRUE(simhost::coreEntryAvailable());
    simhost::SimHost host(simhost::coreEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    zeltest::TempDir dir;
    const fs::path whole = dir.path() / "whole.mxf";
    ASSERT_TRUE(writeMxf(whole, GetParam().piped));
    const std::string bytes = zeltest::readFileBytes(whole);
    ASSERT_GT(bytes.size(), 1000000u);

    int cuts = 0;
    for (int n = 1; n <= kCutsPerLayout; ++n) {
        // From 7 % to 95 % of the bytes, the repro's 32 % among them.
        const std::size_t size = bytes.size() * static_cast<std::size_t>(n == 4 ? 32 : 8 * n - 1) / 100;
        const fs::path cut = dir.path() / ("cut" + std::to_string(n) + ".mxf");
        { std::ofstream(cut, std::ios::binary) << bytes.substr(0, size); }
        const std::vector<std::string> truth = videotest::convertedFrameMd5s(cut.string(), ZelPixelFormat::YUV420P, 320, 240);
        ASSERT_GT(truth.size(), 2u) << size;
        for (const bool atRest : {true, false}) {
            SCOPED_TRACE(std::string(atRest ? "at rest" : "while written") + ", cut at " + std::to_string(size) + " bytes");
            recordingtest::RecordingFile file(cut, atRest);
            auto clip = host.openClip(cut.string());
            ASSERT_TRUE(clip->opened()) << (host.messages().empty() ? "" : host.messages()[0].text);
            const std::int32_t described = clip->info.frameCount;  // a packed field: copied before comparing
            EXPECT_GE(described, static_cast<std::int32_t>(truth.size()) - 1);
            // At rest the file is described as the pictures it holds, not as its header's length.
            if (atRest) EXPECT_EQ(described, static_cast<std::int32_t>(truth.size()));
            // At rest the last picture may be cut; while written, those whose later reference is
            // not written yet wait too.
            const std::vector<std::string> wrong = wrongReads(host, *clip, file, truth, atRest ? 1 : 3);
            EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, first: " << wrong[0];
            EXPECT_EQ(clip->close(), imNoErr);
            // Frames asked for past the data are told so; nothing else is.
            for (const simhost::HostMessage& message : host.messages())
                EXPECT_EQ(message.title, "Frame not found") << message.text;
            host.clearMessages();
        }
        cuts += 1;
    }
    EXPECT_EQ(cuts, kCutsPerLayout);
    host.clearFrameCache();
    EXPECT_EQ(host.balance().describe(), "");
}

INSTANTIATE_TEST_SUITE_P(Writers, MxfWithoutIndex,
                         ::testing::Values(Layout{"copy_interrupted", false}, Layout{"recorder_killed", true}),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// A copy under way: the clip opened on the first third reads every picture of the whole file once
// the copy has completed (its footer and index written), kept open and after a quiet.
TEST(MxfWithoutIndexCopy, AClipOpenedDuringTheCopyReadsTheWholeFileOnceItCompletes) {
    ASSERT_TRUE(simhost::coreEntryAvailable());
    simhost::SimHost host(simhost::coreEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    zeltest::TempDir dir;
    const fs::path whole = dir.path() / "whole.mxf";
    ASSERT_TRUE(writeMxf(whole, false));
    const std::string bytes = zeltest::readFileBytes(whole);
    const std::vector<std::string> truth = videotest::convertedFrameMd5s(whole.string(), ZelPixelFormat::YUV420P, 320, 240);
    ASSERT_EQ(truth.size(), 100u);

    const fs::path copy = dir.path() / "copy.mxf";
    { std::ofstream(copy, std::ios::binary) << bytes.substr(0, bytes.size() * 32 / 100); }
    recordingtest::RecordingFile file(copy);
    auto clip = host.openClip(copy.string());
    ASSERT_TRUE(clip->opened());
    for (std::int64_t frame : {0, 1, 2, 20}) EXPECT_EQ(readPicture(host, *clip, frame), truth[frame]) << frame;

    recordingtest::writeInPlace(copy, bytes);
    file.setAtRest();
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "after a quiet" : "kept open");
        if (quiet) ASSERT_EQ(clip->quiet(), imNoErr);
        std::vector<std::string> read;
        for (std::int64_t frame = 0; frame < 100; ++frame) read.push_back(readPicture(host, *clip, frame));
        EXPECT_EQ(read, truth);
        for (std::int64_t frame : {97, 50, 13, 0}) EXPECT_EQ(readPicture(host, *clip, frame), truth[frame]) << frame;
    }
    EXPECT_TRUE(host.messages().empty()) << host.messages()[0].title;
    EXPECT_EQ(clip->close(), imNoErr);
    host.clearFrameCache();
    EXPECT_EQ(host.balance().describe(), "");
}

namespace {

struct RandomReadCodec {
    const char* name;
    std::vector<std::string> video;
    // Cut where a video packet starts rather than inside one: FFmpeg's own decodes with one thread
    // and with several conceal an H.264 picture cut short differently, so it has no one answer.
    bool cutAtPacket;
    int gop;
};

void PrintTo(const RandomReadCodec& codec, std::ostream* out) { *out << codec.name; }

const RandomReadCodec kRandomReadCodecs[] = {
    {"mpeg2_long_gop", {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "5M"}, false, 12},
    {"h264_long_gop", {"-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-bf", "3", "-threads", "1"}, true, 25},
};

// Sixteen seconds of SD pictures (groups of 12 or 25 with B-frames) and stereo PCM in MXF OP1a.
bool writeLongMxf(const fs::path& target, const RandomReadCodec& codec) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-fflags", "+bitexact", "-f", "lavfi",
                                     "-i", "testsrc2=size=720x576:rate=25:duration=16", "-f", "lavfi", "-i",
                                     "sine=sample_rate=48000:duration=16", "-pix_fmt", "yuv420p"};
    argv.insert(argv.end(), codec.video.begin(), codec.video.end());
    argv.insert(argv.end(), {"-c:a", "pcm_s16le", "-ac", "2", "-f", "mxf", target.string()});
    const ChildOutput child = runChild(argv);
    EXPECT_EQ(child.status, 0) << child.err;
    return child.status == 0;
}

// Where the file is cut: 83 % of its bytes in, or the start of the first video packet from there.
std::size_t cutPoint(const fs::path& whole, std::size_t size, bool atPacket) {
    const std::size_t from = size * 83 / 100;
    if (!atPacket) return from;
    const rapidjson::Document probe =
        probeJson(whole.string(), {"-select_streams", "v:0", "-show_entries", "packet=pos"});
    for (const auto& packet : probe["packets"].GetArray()) {
        const std::size_t position = static_cast<std::size_t>(std::atoll(packet["pos"].GetString()));
        if (position >= from) return position;
    }
    return 0;
}

// What a read that cannot seek takes: FFmpeg's decoder (its own choice of threads) opened on the
// file's video and fed from the first packet until it gives picture `frame`. Milliseconds; -1 when
// it gives no such picture.
double msToDecodeFromStart(const std::string& path, std::int64_t frame) {
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return -1;
    const AVCodec* codec = nullptr;
    const int stream = avformat_find_stream_info(input, nullptr) >= 0
                           ? av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)
                           : -1;
    const auto start = std::chrono::steady_clock::now();
    AVCodecContext* decoder = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    std::int64_t given = 0;
    if (decoder != nullptr && avcodec_parameters_to_context(decoder, input->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(decoder, codec, nullptr) >= 0) {
        while (given <= frame && av_read_frame(input, packet) >= 0) {
            if (packet->stream_index == stream && avcodec_send_packet(decoder, packet) >= 0)
                while (given <= frame && avcodec_receive_frame(decoder, picture) >= 0) ++given;
            av_packet_unref(packet);
        }
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    return given > frame ? ms : -1;
}

// Seeded random frames of the first `held`.
std::vector<std::int64_t> randomFrames(std::int64_t held, int count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::int64_t> pick(0, held - 1);
    std::vector<std::int64_t> frames;
    for (int n = 0; n < count; ++n) frames.push_back(pick(random));
    return frames;
}

class MxfWithoutIndexRandomReads : public ::testing::TestWithParam<RandomReadCodec> {};

}  // namespace

TEST_P(MxfWithoutIndexRandomReads, EveryPictureReadsAsFfmpegDecodesItAndColdReadsDoNotDecodeFromTheStart) {
    ASSERT_TRUE(simhost::coreEntryAvailable());
    simhost::SimHost host(simhost::coreEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    zeltest::TempDir dir;
    const fs::path whole = dir.path() / "whole.mxf";
    ASSERT_TRUE(writeLongMxf(whole, GetParam()));
    const std::string bytes = zeltest::readFileBytes(whole);
    const std::size_t size = cutPoint(whole, bytes.size(), GetParam().cutAtPacket);
    ASSERT_GT(size, 0u);
    const fs::path cut = dir.path() / "cut.mxf";
    zeltest::writeBytes(cut, bytes.substr(0, size));
    const std::vector<std::string> truth =
        videotest::convertedFrameMd5s(cut.string(), ZelPixelFormat::YUV420P, 720, 576);
    const std::int64_t held = static_cast<std::int64_t>(truth.size());
    ASSERT_GT(held, 300);

    // At rest, then as a recording still written (a copy of its own, so that nothing learned of
    // the file at rest helps).
    for (const bool atRest : {true, false}) {
        SCOPED_TRACE(atRest ? "at rest" : "while written");
        const fs::path path = dir.path() / (atRest ? "cut.mxf" : "written.mxf");
        if (!atRest) zeltest::writeBytes(path, bytes.substr(0, size));
        recordingtest::RecordingFile file(path, atRest);
        // The last picture may be cut short: refused, or answered as FFmpeg conceals it; while
        // written, those whose later reference is not written yet wait too.
        const std::int64_t mayWait = atRest ? 1 : 3;
        auto wrongAnswer = [&](std::int64_t frame, const std::string& md5) {
            if (md5.empty()) return frame < held - mayWait ? "refused" : "";
            return md5 != truth[static_cast<std::size_t>(frame)] ? "another picture" : "";
        };

        auto clip = host.openClip(path.string());
        ASSERT_TRUE(clip->opened());
        const std::int64_t described = clip->info.frameCount;  // a packed field: copied before comparing
        if (atRest) EXPECT_EQ(described, held);
        for (const std::int64_t frame : randomFrames(held, 40, 1)) {
            file.stamp();
            EXPECT_STREQ(wrongAnswer(frame, readPicture(host, *clip, frame)), "") << "frame " << frame << " in one clip";
        }
        EXPECT_EQ(clip->close(), imNoErr);

        // Each cold read's decode record counts the pictures its decoder gave: from a keyframe near
        // the picture, that is at most two groups and the reordering, whatever the machine's load
        // (the times are printed for comparison only).
        double coldMs = 0, fromStartMs = 0;
        std::int64_t coldPictures = 0, fromStartPictures = 0;
        for (const std::int64_t frame : randomFrames(held, 10, 2)) {
            file.stamp();
            auto cold = host.openClip(path.string());
            ASSERT_TRUE(cold->opened());
            const auto start = std::chrono::steady_clock::now();
            ZelkorVHostBeginDecodeRequest(kColdRequest, true, decodeIntentUnknown, ZelPixelFormat::NONE);
            const std::string md5 = readPicture(host, *cold, frame);
            ZelkorVHostEndDecodeRequest();
            coldMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            EXPECT_STREQ(wrongAnswer(frame, md5), "") << "frame " << frame << " cold";
            ZelkorFrameDecodeTelemetry record;
            ASSERT_TRUE(ZelkorVHostTakeDecodeMetadata(kColdRequest, &record, frameDecodeTelemetryAbiVersion,
                                                      frameDecodeTelemetryAbiSize));
            EXPECT_LE(record.decoded_frame_count, 2 * GetParam().gop + 8)
                << "frame " << frame << " cold: decoded from far before it";
            coldPictures += record.decoded_frame_count;
            fromStartPictures += frame + 1;
            EXPECT_EQ(cold->close(), imNoErr);
            const double decoded = msToDecodeFromStart(cut.string(), frame);
            ASSERT_GE(decoded, 0) << "frame " << frame;
            fromStartMs += decoded;
        }
        std::printf("%s %s: cold reads %.1f ms decoding %lld pictures, FFmpeg decoding from the start %.1f ms, %lld\n",
                    GetParam().name, atRest ? "at rest" : "while written", coldMs,
                    static_cast<long long>(coldPictures), fromStartMs, static_cast<long long>(fromStartPictures));
    }
    for (const simhost::HostMessage& message : host.messages()) ADD_FAILURE() << message.title << ": " << message.text;
    host.clearFrameCache();
    EXPECT_EQ(host.balance().describe(), "");
}

INSTANTIATE_TEST_SUITE_P(Codecs, MxfWithoutIndexRandomReads, ::testing::ValuesIn(kRandomReadCodecs),
                         [](const ::testing::TestParamInfo<RandomReadCodec>& info) { return std::string(info.param.name); });

// A complete H.264 MXF as FFmpeg's muxer writes it: its index carries no temporal offsets, so
// FFmpeg's demuxer gives every picture its place in stored order as its time, although the codec
// reorders (two B-frames). Read at rest and just written, sequentially, backwards, in seeded
// random order and with a fresh clip per read, every picture reads as FFmpeg decodes the video
// copied out as an elementary stream (its pictures in output order, the index's misleading times
// left behind), the clip is described as those pictures, and its sound as FFmpeg decodes it, on
// the pictures' time line.
namespace {

// Six seconds of 320x240 H.264 (groups of 12, two B-frames) and stereo PCM in MXF OP1a.
bool writeCompleteH264Mxf(const fs::path& target) {
    const ChildOutput child = runChild(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-fflags", "+bitexact", "-f", "lavfi", "-i",
         "testsrc2=size=320x240:rate=25:duration=6", "-f", "lavfi", "-i", "sine=sample_rate=48000:duration=6",
         "-c:v", "libx264", "-preset", "veryfast", "-g", "12", "-bf", "2", "-threads", "1", "-pix_fmt", "yuv420p",
         "-c:a", "pcm_s16le", "-ac", "2", "-f", "mxf", target.string()});
    EXPECT_EQ(child.status, 0) << child.err;
    return child.status == 0;
}

// FFmpeg's decode of the file's video copied out as an H.264 elementary stream: every picture in
// the decoder's output order.
std::vector<std::string> elementaryStreamPictures(const fs::path& mxf, const fs::path& folder) {
    const fs::path stream = folder / "video.h264";
    const ChildOutput copied = runChild({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", mxf.string(), "-map", "0:v",
                                         "-c", "copy", "-f", "h264", stream.string()});
    EXPECT_EQ(copied.status, 0) << copied.err;
    return videotest::convertedFrameMd5s(stream.string(), ZelPixelFormat::YUV420P, 320, 240);
}

struct CompleteMxfState {
    const char* name;
    bool atRest;
};

void PrintTo(const CompleteMxfState& state, std::ostream* out) { *out << state.name; }

class CompleteH264Mxf : public ::testing::TestWithParam<CompleteMxfState> {};

}  // namespace

TEST_P(CompleteH264Mxf, EveryPictureReadsAsTheElementaryStreamDecodesAndTheSoundAsFfmpegDecodesIt) {
    ASSERT_TRUE(simhost::coreEntryAvailable());
    simhost::SimHost host(simhost::coreEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    zeltest::TempDir dir;
    const fs::path path = dir.path() / "h264.mxf";
    ASSERT_TRUE(writeCompleteH264Mxf(path));
    const std::vector<std::string> truth = elementaryStreamPictures(path, dir.path());
    const std::int64_t pictures = static_cast<std::int64_t>(truth.size());
    ASSERT_EQ(pictures, 150);
    const std::vector<float> sound = audiotest::ffmpegSamplesOnPictureTime(path.string());
    ASSERT_FALSE(sound.empty());
    recordingtest::RecordingFile file(path, GetParam().atRest);
    // Just written, the last pictures, decoded only once the stream's end is met, may wait.
    const std::int64_t mayWait = GetParam().atRest ? 0 : 3;
    std::vector<std::string> wrong;
    auto check = [&](simhost::SimClip& clip, std::int64_t frame, const std::string& how) {
        file.stamp();
        const std::string md5 = readPicture(host, clip, frame);
        if (md5.empty() ? frame < pictures - mayWait : md5 != truth[static_cast<std::size_t>(frame)])
            wrong.push_back(how + " frame " + std::to_string(frame) + (md5.empty() ? ": refused" : ": another picture"));
    };

    auto clip = host.openClip(path.string());
    ASSERT_TRUE(clip->opened());
    const std::int64_t described = clip->info.frameCount;  // a packed field: copied before comparing
    EXPECT_EQ(described, pictures);
    for (std::int64_t frame = 0; frame < pictures; ++frame) check(*clip, frame, "sequential");
    for (std::int64_t frame = pictures - 1; frame >= 0; --frame) check(*clip, frame, "reverse");
    for (const std::int64_t frame : randomFrames(pictures, 40, 1)) check(*clip, frame, "random");

    // The sound, block by block from the start, and a few blocks far apart.
    ASSERT_EQ(clip->info.hasAudio, 1);
    const int channels = clip->info.audioChannels;
    const std::int64_t samples = static_cast<std::int64_t>(sound.size()) / channels;
    constexpr std::int64_t block = 4800;
    for (const std::int64_t start : {std::int64_t{0}, block, 141 * block / 7, std::int64_t{9}, 50 * block + 123}) {
        if (start + block > samples) continue;
        const simhost::AudioRead read = clip->readAudio(start, block);
        ASSERT_EQ(read.result, imNoErr) << "sound from " << start;
        const std::vector<float> expected(sound.begin() + start * channels, sound.begin() + (start + block) * channels);
        EXPECT_EQ(audiotest::firstDifference(read.interleaved(), expected), -1) << "sound from " << start;
    }
    EXPECT_EQ(clip->close(), imNoErr);

    for (const std::int64_t frame : randomFrames(pictures, 10, 2)) {
        auto cold = host.openClip(path.string());
        ASSERT_TRUE(cold->opened());
        check(*cold, frame, "cold");
        EXPECT_EQ(cold->close(), imNoErr);
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, first: " << wrong[0];
    for (const simhost::HostMessage& message : host.messages())
        EXPECT_EQ(message.title, "Frame not found") << message.text;
    host.clearFrameCache();
    EXPECT_EQ(host.balance().describe(), "");
}

INSTANTIATE_TEST_SUITE_P(States, CompleteH264Mxf,
                         ::testing::Values(CompleteMxfState{"at_rest", true}, CompleteMxfState{"just_written", false}),
                         [](const ::testing::TestParamInfo<CompleteMxfState>& info) {
                             return std::string(info.param.name);
                         });
