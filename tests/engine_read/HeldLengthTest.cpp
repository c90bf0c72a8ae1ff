// Files whose container states a length the packets do not bear out, at rest: an FLV whose
// metadata gives the writer's estimate and was cut by a crash, fragmented MP4s cut inside the last
// fragment's media or right after its header, a screen recorder's fragmented MP4 (60 fps, long
// groups of pictures, sound) killed between two of its writes, an FLV finished without duration or file size, an AVI
// written to a pipe (no index, no frame count), an ASF whose pictures start after time 0, an AVI
// whose capture wrote empty chunks for the frames it dropped after the first, and program streams
// of a second or less (whole, or killed after the writer's first write) or cut in the PES of a P
// picture, before or after its header. Each is described as far as its pictures run in FFmpeg's
// own decode; every described frame answers with the picture FFmpeg presents there, and the frames
// after the last picture answer "not found".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "ProbeOracle.h"
#include "ReadOracle.h"
#include "engine/timing/Timestamps.h"
#include "support/TestSupport.h"

using namespace readtest;
namespace fs = std::filesystem;

namespace {

using zeltest::writeBytes;

// 25 fps pictures and sound, the same bytes on every run.
std::vector<std::string> source(int frames) {
    return {"-f",      "lavfi", "-i",       "testsrc2=size=160x90:rate=25",
            "-f",      "lavfi", "-i",       "sine=frequency=440:sample_rate=44100",
            "-frames:v", std::to_string(frames), "-shortest", "-threads", "1", "-pix_fmt", "yuv420p",
            "-fflags", "+bitexact"};
}

std::vector<std::string> withH264AndAac(std::vector<std::string> args) {
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "25", "-c:a", "aac", "-b:a",
                             "64k"});
    return args;
}

// The bytes a finished recording written to `whole` leaves after the cut `keep` chooses.
void cutRecording(const fs::path& whole, const fs::path& target, std::size_t (*keep)(const std::string& bytes)) {
    const std::string bytes = zeltest::readFileBytes(whole);
    writeBytes(target, bytes.substr(0, keep(bytes)));
}

std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

// Where the last top-level moof of an MP4 starts and ends (0, 0 when there is none).
std::pair<std::size_t, std::size_t> lastMovieFragment(const std::string& bytes) {
    std::pair<std::size_t, std::size_t> last{0, 0};
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        const std::size_t size = bigEndian32(bytes, at);
        if (size < 8) break;
        if (bytes.compare(at + 4, 4, "moof") == 0) last = {at, at + size};
        at += size;
    }
    return last;
}

void fragmentedMp4(const fs::path& folder, const fs::path& target, std::size_t (*keep)(const std::string&)) {
    const fs::path whole = folder / "whole.mp4";
    std::vector<std::string> args = withH264AndAac(source(250));
    args.insert(args.end(), {"-movflags", "frag_keyframe+empty_moov", "-f", "mp4", whole.string()});
    ffmpeg(args);
    cutRecording(whole, target, keep);
}

// A screen recorder's fragmented MP4: 60 fps, a keyframe every 2 s, B-frames, 48 kHz sound; 6 s.
void screenRecorderFragments(const fs::path& whole) {
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=60", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000", "-t", "6", "-threads", "1", "-pix_fmt", "yuv420p", "-fflags",
            "+bitexact", "-c:v", "libx264", "-preset", "veryfast", "-g", "120", "-bf", "2", "-c:a", "aac", "-b:a",
            "64k", "-movflags", "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4", whole.string()});
}

// Where the last packet (of any stream) that ends within the first `percent` of the file's bytes
// ends: the recorder killed there, between two of its writes. 0 when none does.
std::size_t lastPacketEndWithin(const fs::path& whole, int percent) {
    const std::int64_t limit = static_cast<std::int64_t>(fs::file_size(whole)) * percent / 100;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, whole.string().c_str(), nullptr, nullptr) < 0) return 0;
    std::int64_t end = 0;
    AVPacket* packet = av_packet_alloc();
    while (packet != nullptr && av_read_frame(context, packet) >= 0) {
        if (packet->pos >= 0 && packet->pos + packet->size <= limit) end = std::max(end, packet->pos + packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return static_cast<std::size_t>(end);
}

// The screen recorder's file killed at `percent` of its bytes. At 60 % the sound of the last
// fragment lies past the cut, a second before the last pictures the file holds.
void killedScreenRecorder(const fs::path& folder, const fs::path& target, int percent) {
    const fs::path whole = folder / "whole.mp4";
    screenRecorderFragments(whole);
    const std::size_t end = lastPacketEndWithin(whole, percent);
    ASSERT_GT(end, 0u);
    writeBytes(target, zeltest::readFileBytes(whole).substr(0, end));
}

struct LengthCase {
    const char* name;
    const char* extension;
    void (*make)(const fs::path& folder, const fs::path& target);
};

const LengthCase kLengthCases[] = {
    {"flv_stating_ten_seconds_cut_at_forty_percent", ".flv",
     [](const fs::path& folder, const fs::path& target) {
         const fs::path whole = folder / "whole.flv";
         std::vector<std::string> args = withH264AndAac(source(250));
         args.insert(args.end(), {"-f", "flv", whole.string()});
         ffmpeg(args);
         cutRecording(whole, target, [](const std::string& bytes) { return bytes.size() * 4 / 10; });
     }},
    {"fragmented_mp4_cut_inside_the_last_mdat", ".mp4",
     [](const fs::path& folder, const fs::path& target) {
         fragmentedMp4(folder, target, [](const std::string& bytes) {
             const std::size_t mdat = lastMovieFragment(bytes).second;
             return mdat + (bytes.size() - mdat) / 2;
         });
     }},
    {"fragmented_mp4_cut_after_a_moof", ".mp4",
     [](const fs::path& folder, const fs::path& target) {
         fragmentedMp4(folder, target, [](const std::string& bytes) { return lastMovieFragment(bytes).second; });
     }},
    {"screen_recorder_mp4_killed_at_60_percent", ".mp4",
     [](const fs::path& folder, const fs::path& target) { killedScreenRecorder(folder, target, 60); }},
    {"screen_recorder_mp4_killed_at_70_percent", ".mp4",
     [](const fs::path& folder, const fs::path& target) { killedScreenRecorder(folder, target, 70); }},
    {"screen_recorder_mp4_killed_at_80_percent", ".mp4",
     [](const fs::path& folder, const fs::path& target) { killedScreenRecorder(folder, target, 80); }},
    {"flv_without_duration_or_size", ".flv",
     [](const fs::path&, const fs::path& target) {
         std::vector<std::string> args = withH264AndAac(source(200));
         args.insert(args.end(), {"-flvflags", "no_duration_filesize", "-f", "flv", target.string()});
         ffmpeg(args);
     }},
    {"avi_written_to_a_pipe", ".avi",
     [](const fs::path&, const fs::path& target) {
         // A non-seekable output: neither the index nor the header's frame counts are written.
         std::vector<std::string> args = withH264AndAac(source(200));
         args.insert(args.end(), {"-f", "avi", "pipe:1"});
         std::vector<std::string> command{"ffmpeg", "-nostdin", "-v", "error", "-y"};
         command.insert(command.end(), args.begin(), args.end());
         const ChildOutput written = runChild(command);
         ASSERT_EQ(written.status, 0) << written.err;
         writeBytes(target, written.out);
     }},
    {"asf_starting_after_time_zero", ".wmv",
     [](const fs::path&, const fs::path& target) {
         // ASF's pictures start after its preroll-shifted time 0; its play duration counts that in.
         std::vector<std::string> args = source(200);
         args.insert(args.end(), {"-c:v", "wmv2", "-c:a", "wmav2", "-f", "asf", target.string()});
         ffmpeg(args);
     }},
    {"avi_with_empty_chunks_after_the_first_frame", ".avi",
     [](const fs::path&, const fs::path& target) {
         // Frames 1-3 dropped, times kept: the AVI writer fills the gap with empty chunks, and the
         // B-frames make the decoder hand the first picture out with the first packet after them.
         ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-frames:v", "201", "-vf",
                 "select='not(between(n\\,1\\,3))'", "-fps_mode", "passthrough", "-c:v", "mpeg4", "-bf", "2",
                 "-vtag", "xvid", "-threads", "1", "-fflags", "+bitexact", target.string()});
     }},
};

class HeldLength : public ::testing::TestWithParam<LengthCase> {};

// One frame period in the first video stream's time base, from the time base and frame rate
// libavformat gives the stream; 0 without both.
std::int64_t demuxerFramePeriod(const std::string& path) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return 0;
    std::int64_t period = 0;
    if (avformat_find_stream_info(context, nullptr) >= 0)
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            const AVStream* stream = context->streams[i];
            if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
            if (stream->time_base.num > 0 && stream->r_frame_rate.num > 0 && stream->r_frame_rate.den > 0)
                period = av_rescale_q(1, av_inv_q(stream->r_frame_rate), stream->time_base);
            break;
        }
    avformat_close_input(&context);
    return period;
}

// Where the container carries decode times only (AVI), FFmpeg gives the pictures the decoder
// hands out after the last packet no time: each follows the one before by a frame period.
void timeUntimedPictures(Oracle& oracle, const std::string& path) {
    std::int64_t period = 0;
    for (std::size_t i = 1; i < oracle.frames.size(); ++i) {
        if (oracle.frames[i].pts != AV_NOPTS_VALUE || oracle.frames[i - 1].pts == AV_NOPTS_VALUE) continue;
        if (period == 0) period = demuxerFramePeriod(path);
        ASSERT_GT(period, 0) << "libavformat gives the stream no frame period for picture " << i << "'s time";
        oracle.frames[i].pts = oracle.frames[i - 1].pts + period;
    }
}

// FFmpeg's decode of the file, every picture timed.
void loadTimedOracle(const fs::path& path, Oracle& oracle) {
    oracle = loadOracle(path.string(), "yuv420p");
    ASSERT_GT(oracle.frames.size(), 50u);
    timeUntimedPictures(oracle, path.string());
}

bool answersRightPicture(const ReadOutcome& got, const Oracle& oracle, const std::vector<int>& presenting) {
    for (int index : presenting)
        if (got.md5 == oracle.frames[static_cast<std::size_t>(index)].md5) return true;
    return false;
}

}  // namespace

TEST_P(HeldLength, DescribedToTheLastPictureAndEveryDescribedFrameAnswers) {
    const LengthCase& param = GetParam();
    zeltest::TempDir folder;
    const fs::path path = folder.path() / (std::string("file") + param.extension);
    param.make(folder.path(), path);
    ASSERT_FALSE(HasFatalFailure());
    zeltest::dateBack(path);
    Oracle oracle;
    ASSERT_NO_FATAL_FAILURE(loadTimedOracle(path, oracle));

    std::string error;
    nr_file* file = openForRead(path.string(), NrOpenOptions{}, &error);
    ASSERT_NE(file, nullptr) << error;
    const OracleFrame& last = oracle.frames.back();
    const int pictures = static_cast<int>(timestampToFrame(file, last.pts)) + 1;
    EXPECT_EQ(file->header.frameCount, pictures) << "FFmpeg decodes " << oracle.frames.size() << " pictures";
    const int described = file->header.frameCount;
    for (int n = 0; n < described + 2; ++n) {
        const ReadOutcome got = readDecoded(file, n);
        const std::vector<int> presenting =
            framesPresenting(oracle, frameToTimestamp(file, n), frameToTimestamp(file, 1) - frameToTimestamp(file, 0));
        if (n >= pictures) {
            EXPECT_EQ(got.result.code, nrEof) << "frame " << n << " past the last picture";
            continue;
        }
        ASSERT_TRUE(got.result.ok()) << "frame " << n << " of " << described << " code " << got.result.code;
        EXPECT_TRUE(answersRightPicture(got, oracle, presenting)) << "frame " << n;
    }
    closeFile(file);

    // The last described frame cold, as a host exporting to the clip's end asks it.
    file = openForRead(path.string(), NrOpenOptions{}, &error);
    ASSERT_NE(file, nullptr) << error;
    const ReadOutcome got = readDecoded(file, described - 1);
    EXPECT_TRUE(got.result.ok()) << "cold last frame code " << got.result.code;
    closeFile(file);
}

INSTANTIATE_TEST_SUITE_P(Files, HeldLength, ::testing::ValuesIn(kLengthCases),
                         [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

namespace {

constexpr std::size_t tsPacketBytes = 188;
// The PIDs FFmpeg's MPEG-TS muxer gives the first video and the first audio stream.
constexpr int tsVideoPid = 0x100;

// One recording of the kind a broadcast recorder writes: 25 fps H.264 with B-frames, a keyframe a
// second, AAC sound; `source` tells the two recordings' pictures apart.
void broadcastRecording(const std::string& source, int seconds, const fs::path& target) {
    ffmpeg({"-f", "lavfi", "-i", source + "=size=160x90:rate=25", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000", "-t", std::to_string(seconds), "-threads", "1", "-pix_fmt",
            "yuv420p", "-fflags", "+bitexact", "-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-bf", "2",
            "-c:a", "aac", "-b:a", "64k", "-f", "mpegts", target.string()});
}

int tsPid(const std::string& bytes, std::size_t at) {
    return ((std::uint8_t(bytes[at + 1]) & 0x1F) << 8) | std::uint8_t(bytes[at + 2]);
}

// A transport packet that starts a keyframe's PES: payload start and random access flagged.
bool startsVideoKeyframe(const std::string& bytes, std::size_t at) {
    const bool payloadStart = std::uint8_t(bytes[at + 1]) & 0x40;
    const bool adaptation = std::uint8_t(bytes[at + 3]) & 0x20;
    return tsPid(bytes, at) == tsVideoPid && payloadStart && adaptation && std::uint8_t(bytes[at + 4]) > 0 &&
           (std::uint8_t(bytes[at + 5]) & 0x40);
}

// The first packet at or after `percent` of the recording that is not video and that a keyframe's
// first packet follows: a crash there cuts no picture short, every group of pictures before it is
// whole.
std::size_t packetBeforeKeyframe(const std::string& bytes, int percent) {
    const std::size_t from = bytes.size() * static_cast<std::size_t>(percent) / 100 / tsPacketBytes * tsPacketBytes;
    for (std::size_t at = from; at + 2 * tsPacketBytes <= bytes.size(); at += tsPacketBytes)
        if (tsPid(bytes, at) != tsVideoPid && startsVideoKeyframe(bytes, at + tsPacketBytes)) return at;
    return 0;
}

struct AppendedJoinCase {
    const char* name;
    int percent;        // where the first recording's recorder crashed
    bool insidePacket;  // inside a transport packet, or between two
};

const AppendedJoinCase kAppendedJoinCases[] = {
    {"cut_inside_a_packet_at_20_percent", 20, true},  {"cut_inside_a_packet_at_50_percent", 50, true},
    {"cut_inside_a_packet_at_80_percent", 80, true},  {"cut_between_packets_at_50_percent", 50, false},
};

class CrashedThenAppended : public ::testing::TestWithParam<AppendedJoinCase> {};

}  // namespace

// A recorder crashed and restarted on the same file: the first recording cut where the crash left
// it, the second appended with its times starting again. The file is described as the pictures
// FFmpeg decodes from it, and every frame answers with FFmpeg's picture of the same number, cold
// at the join and at the end too.
TEST_P(CrashedThenAppended, DescribedAsBothRecordingsAndEveryFrameAnswers) {
    const AppendedJoinCase& param = GetParam();
    zeltest::TempDir folder;
    const fs::path first = folder.path() / "first.ts", second = folder.path() / "second.ts";
    broadcastRecording("testsrc2", 8, first);
    broadcastRecording("testsrc", 4, second);
    const std::string firstBytes = zeltest::readFileBytes(first);
    const std::size_t crash = packetBeforeKeyframe(firstBytes, param.percent);
    ASSERT_GT(crash, 0u);
    const std::size_t kept = crash + (param.insidePacket ? tsPacketBytes / 2 : 0);
    const fs::path path = folder.path() / "joined.ts";
    writeBytes(path, firstBytes.substr(0, kept) + zeltest::readFileBytes(second));
    zeltest::dateBack(path);
    const Oracle oracle = loadOracle(path.string(), "yuv420p");
    ASSERT_GT(oracle.frames.size(), 100u);

    std::string error;
    nr_file* file = openForRead(path.string(), NrOpenOptions{}, &error);
    ASSERT_NE(file, nullptr) << error;
    const int pictures = static_cast<int>(oracle.frames.size());
    EXPECT_EQ(file->header.frameCount, pictures);
    int join = 0;
    for (int n = 0; n < pictures; ++n) {
        const ReadOutcome got = readDecoded(file, n);
        ASSERT_TRUE(got.result.ok()) << "frame " << n << " of " << file->header.frameCount << " code "
                                     << got.result.code;
        EXPECT_EQ(got.md5, oracle.frames[static_cast<std::size_t>(n)].md5) << "frame " << n;
        if (n > 0 && oracle.frames[static_cast<std::size_t>(n)].pts < oracle.frames[static_cast<std::size_t>(n) - 1].pts)
            join = n;
    }
    closeFile(file);
    ASSERT_GT(join, 0) << "FFmpeg's decode shows no join";

    for (int n : {join - 1, join, pictures - 1}) {
        file = openForRead(path.string(), NrOpenOptions{}, &error);
        ASSERT_NE(file, nullptr) << error;
        const ReadOutcome got = readDecoded(file, n);
        ASSERT_TRUE(got.result.ok()) << "cold frame " << n << " code " << got.result.code;
        EXPECT_EQ(got.md5, oracle.frames[static_cast<std::size_t>(n)].md5) << "cold frame " << n;
        closeFile(file);
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, CrashedThenAppended, ::testing::ValuesIn(kAppendedJoinCases),
                         [](const ::testing::TestParamInfo<AppendedJoinCase>& info) {
                             return std::string(info.param.name);
                         });

namespace {

// A recorder's file at `percent` of its bytes (plus a few, so that the cuts fall at varied places
// inside packets), as a crash leaves it: 8 s of 25 fps H.264 with B-frames and sound.
struct CrashCutCase {
    const char* name;
    const char* format;   // the muxer
    const char* sound;    // its sound codec
    int percent;
    int extraBytes;
};

// AVI: the picture the cut shortens is one the decoder still shows. Program stream: the B-frames
// the cut took lie before the last picture, whose frame follows its predecessor when read.
const CrashCutCase kCrashCutCases[] = {
    {"avi_at_32_percent", "avi", "mp3", 32, 37},
    {"avi_at_45_percent", "avi", "mp3", 45, 37},
    {"avi_at_60_percent", "avi", "mp3", 60, 777},
    {"program_stream_at_30_percent", "mpeg", "mp2", 30, 37},
    {"program_stream_at_40_percent", "mpeg", "mp2", 40, 518},
    {"program_stream_at_50_percent", "mpeg", "mp2", 50, 111},
};

class CrashCut : public ::testing::TestWithParam<CrashCutCase> {};

bool amongPictures(const Oracle& oracle, const std::string& md5) {
    return std::any_of(oracle.frames.begin(), oracle.frames.end(),
                       [&](const OracleFrame& frame) { return frame.md5 == md5; });
}

}  // namespace

// Every described frame answers with one of the pictures FFmpeg decodes from the file (the last
// few may show the picture the cut damaged, whose damage depends on the decoder's threads), the
// frame after them answers "not found", and the last described frame answers cold.
TEST_P(CrashCut, EveryDescribedFrameAnswersAndNoneAfter) {
    const CrashCutCase& param = GetParam();
    zeltest::TempDir folder;
    const fs::path whole = folder.path() / (std::string("whole.") + param.format);
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000", "-t", "8", "-threads", "1", "-pix_fmt", "yuv420p", "-fflags",
            "+bitexact", "-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "25", "-c:a", param.sound, "-b:a",
            "64k", "-f", param.format, whole.string()});
    const std::string bytes = zeltest::readFileBytes(whole);
    const fs::path path = folder.path() / (std::string("crashed.") + param.format);
    writeBytes(path, bytes.substr(0, bytes.size() * static_cast<std::size_t>(param.percent) / 100 +
                                         static_cast<std::size_t>(param.extraBytes)));
    zeltest::dateBack(path);
    const Oracle oracle = loadOracle(path.string(), "yuv420p");
    ASSERT_GT(oracle.frames.size(), 50u);

    std::string error;
    nr_file* file = openForRead(path.string(), NrOpenOptions{}, &error);
    ASSERT_NE(file, nullptr) << error;
    const int described = file->header.frameCount;
    // AVI gives FFmpeg's pictures one frame each; a program stream's first pictures that cannot be
    // decoded have no frame, and FFmpeg's decode shows them.
    if (std::string(param.format) == "avi") EXPECT_EQ(described, static_cast<int>(oracle.frames.size()));
    for (int n = 0; n < described; ++n) {
        const ReadOutcome got = readDecoded(file, n);
        ASSERT_TRUE(got.result.ok()) << "frame " << n << " of " << described << " code " << got.result.code;
        if (n < described - 3) EXPECT_TRUE(amongPictures(oracle, got.md5)) << "frame " << n << " of " << described;
    }
    EXPECT_EQ(readDecoded(file, described).result.code, nrEof) << "frame " << described << " after the last";
    closeFile(file);

    file = openForRead(path.string(), NrOpenOptions{}, &error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_TRUE(readDecoded(file, described - 1).result.ok()) << "cold last frame";
    EXPECT_EQ(readDecoded(file, described).result.code, nrEof) << "frame " << described << " after the last";
    closeFile(file);
}

INSTANTIATE_TEST_SUITE_P(Cuts, CrashCut, ::testing::ValuesIn(kCrashCutCases),
                         [](const ::testing::TestParamInfo<CrashCutCase>& info) { return std::string(info.param.name); });

namespace {

struct VideoPacket {
    std::int64_t position;  // where its PES starts
    bool keyframe;
    bool reordered;  // a reference picture presented after the B-frames that follow it
};

// The video packets of the file's bytes from `percent` on, as FFmpeg's demuxer reads them.
std::vector<VideoPacket> videoPacketsFrom(const fs::path& whole, int percent) {
    const std::int64_t from = static_cast<std::int64_t>(fs::file_size(whole)) * percent / 100;
    std::vector<VideoPacket> packets;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, whole.string().c_str(), nullptr, nullptr) < 0) return packets;
    AVPacket* packet = av_packet_alloc();
    while (packet != nullptr && av_read_frame(context, packet) >= 0) {
        const bool video = context->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        if (video && packet->pos >= from)
            packets.push_back({packet->pos, (packet->flags & AV_PKT_FLAG_KEY) != 0,
                               packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE && packet->pts > packet->dts});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return packets;
}

// Where the PES of the first P picture from 60 % of the file on starts; 0 when there is none.
std::size_t firstPPicturePes(const fs::path& whole) {
    for (const VideoPacket& packet : videoPacketsFrom(whole, 60))
        if (packet.reordered && !packet.keyframe) return static_cast<std::size_t>(packet.position);
    return 0;
}

// A few bytes into that PES, before the picture's start code.
std::size_t insidePPicture(const fs::path& whole) {
    const std::size_t pes = firstPPicturePes(whole);
    return pes > 0 ? pes + 100 : 0;
}

// A few bytes past that picture's start code: its header is held, none of its slices.
std::size_t afterPPictureHeader(const fs::path& whole) {
    const std::size_t pes = firstPPicturePes(whole);
    if (pes == 0) return 0;
    const std::size_t pictureStart = zeltest::readFileBytes(whole).find(std::string("\0\0\1\0", 4), pes);
    return pictureStart == std::string::npos ? 0 : pictureStart + 12;
}

// A few bytes into the PES of the second B-frame after the first keyframe from 60 % of the file on:
// the keyframe, presented after both, is the last picture; 0 when there is none.
std::size_t insideBFrameAfterKeyframe(const fs::path& whole) {
    const std::vector<VideoPacket> packets = videoPacketsFrom(whole, 60);
    for (std::size_t i = 0; i + 2 < packets.size(); ++i)
        if (packets[i].keyframe && packets[i].reordered) return static_cast<std::size_t>(packets[i + 2].position) + 40;
    return 0;
}

// A program stream of MPEG-2 pictures and MP2 sound, at rest, whole or as its writer's crash left
// it: a second of pictures or less, or a few seconds cut inside the last picture's PES, whose time
// stamp FFmpeg's length estimate takes.
struct ProgramStreamEndCase {
    const char* name;
    int frames;  // the pictures written
    int bFrames;
    const char* videoRate;                       // "" for the encoder's own
    std::size_t (*kept)(const fs::path& whole);  // the bytes the crash left; null: all of them
};

const ProgramStreamEndCase kProgramStreamEndCases[] = {
    // A second or less: its last PES starts with the end of the picture before the one it times;
    // read from a seek into it, that end comes out as a picture of its own.
    {"twenty_frames", 20, 0, "", nullptr},
    {"twenty_frames_with_b_frames", 20, 2, "", nullptr},
    // Killed after its first 32 KiB write: seven frames, the last a reference picture whose
    // B-frames the cut took.
    {"killed_after_its_first_write", 30, 2, "", [](const fs::path&) -> std::size_t { return 32768; }},
    // Cut a few bytes into the PES of a P picture, before the picture: the demuxer drops that PES,
// whose time is three frames past the last picture.
    {"cut_inside_the_pes_of_a_p_picture", 75, 2, "1M", insidePPicture},
    // Cut after a P picture's header: the demuxer hands out what the file holds of it, which gives
    // no picture.
    {"cut_after_the_header_of_a_p_picture", 75, 2, "1M", afterPPictureHeader},
    // The last PES holds a picture decoded after the last one presented, which ends the stream.
    {"cut_inside_the_pes_of_a_b_frame_after_a_keyframe", 75, 2, "1M", insideBFrameAfterKeyframe},
};

class ProgramStreamEnd : public ::testing::TestWithParam<ProgramStreamEndCase> {};

// The picture FFmpeg presents at the time; inside a gap the cut left (B-frames it took), the
// pictures on either side of it.
std::vector<int> picturesAtOrAround(const Oracle& oracle, std::int64_t target) {
    const auto after = std::find_if(oracle.frames.begin(), oracle.frames.end(),
                                    [&](const OracleFrame& frame) { return frame.pts >= target; });
    const int index = static_cast<int>(after - oracle.frames.begin());
    if (after != oracle.frames.end() && after->pts == target) return {index};
    std::vector<int> around;
    if (index > 0) around.push_back(index - 1);
    if (after != oracle.frames.end()) around.push_back(index);
    return around;
}

}  // namespace

// Described as far as its pictures run in FFmpeg's decode, every described frame answers with the
// picture FFmpeg presents there (or one beside the gap it falls in), the frame after them answers
// "not found", and the last answers cold.
TEST_P(ProgramStreamEnd, DescribedToTheLastPictureAndNoFurther) {
    const ProgramStreamEndCase& param = GetParam();
    zeltest::TempDir folder;
    const fs::path path = folder.path() / "recording.mpg";
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=48000", "-frames:v", std::to_string(param.frames),
                                  "-shortest", "-threads", "1", "-fflags", "+bitexact", "-c:v", "mpeg2video", "-bf",
                                  std::to_string(param.bFrames), "-g", "12"};
    if (*param.videoRate != '\0') args.insert(args.end(), {"-b:v", param.videoRate});
    args.insert(args.end(), {"-c:a", "mp2", "-f", "mpeg", path.string()});
    ffmpeg(args);
    if (param.kept != nullptr) {
        const std::size_t kept = param.kept(path);
        const std::string bytes = zeltest::readFileBytes(path);
        ASSERT_GT(kept, 0u);
        ASSERT_GT(bytes.size(), kept);
        writeBytes(path, bytes.substr(0, kept));
    }
    zeltest::dateBack(path);
    const Oracle oracle = loadOracle(path.string(), "yuv420p");
    ASSERT_GT(oracle.frames.size(), 3u);

    std::string error;
    nr_file* file = openForRead(path.string(), NrOpenOptions{}, &error);
    ASSERT_NE(file, nullptr) << error;
    const int pictures = static_cast<int>(timestampToFrame(file, oracle.frames.back().pts)) + 1;
    EXPECT_EQ(file->header.frameCount, pictures) << "FFmpeg decodes " << oracle.frames.size() << " pictures";
    const int described = file->header.frameCount;
    for (int n = 0; n < described; ++n) {
        const ReadOutcome got = readDecoded(file, n);
        ASSERT_TRUE(got.result.ok()) << "frame " << n << " of " << described << " code " << got.result.code;
        EXPECT_TRUE(answersRightPicture(got, oracle, picturesAtOrAround(oracle, frameToTimestamp(file, n))))
            << "frame " << n;
    }
    EXPECT_EQ(readDecoded(file, described).result.code, nrEof) << "frame " << described << " after the last";
    closeFile(file);

    file = openForRead(path.string(), NrOpenOptions{}, &error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_TRUE(readDecoded(file, described - 1).result.ok()) << "cold last frame";
    closeFile(file);
}

INSTANTIATE_TEST_SUITE_P(Files, ProgramStreamEnd, ::testing::ValuesIn(kProgramStreamEndCases),
                         [](const ::testing::TestParamInfo<ProgramStreamEndCase>& info) {
                             return std::string(info.param.name);
                         });

// An AVI written to a pipe states no length at all (its counts are placeholders; FFmpeg guesses
// hours from the bit rate): just written, before it is at rest, it is described as far as its
// pictures run already, not as the guess.
TEST(HeldLengthWhileWritten, AviWrittenToAPipeIsDescribedAsItsPicturesRun) {
    const auto pipeCase = std::find_if(std::begin(kLengthCases), std::end(kLengthCases), [](const LengthCase& c) {
        return std::string(c.name) == "avi_written_to_a_pipe";
    });
    ASSERT_NE(pipeCase, std::end(kLengthCases));
    zeltest::TempDir folder;
    const fs::path path = folder.path() / "file.avi";
    pipeCase->make(folder.path(), path);
    ASSERT_FALSE(HasFatalFailure());
    Oracle oracle;
    ASSERT_NO_FATAL_FAILURE(loadTimedOracle(path, oracle));

    std::string error;
    nr_file* file = openForRead(path.string(), NrOpenOptions{}, &error);
    ASSERT_NE(file, nullptr) << error;
    const int pictures = static_cast<int>(timestampToFrame(file, oracle.frames.back().pts)) + 1;
    EXPECT_EQ(file->header.frameCount, pictures) << "FFmpeg decodes " << oracle.frames.size() << " pictures";
    const ReadOutcome first = readDecoded(file, 0);
    ASSERT_TRUE(first.result.ok()) << first.result.code;
    EXPECT_EQ(first.md5, oracle.frames.front().md5);
    closeFile(file);
}
