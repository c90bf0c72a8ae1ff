// Files whose container leaves no mark of a finished end, read where their writer has got to: a
// transport stream cut at a whole 188-byte packet (a writer between two writes), MPEG program
// streams and VOBs with B-frames being recorded, an AVI being recorded. While such a file has just
// changed, no picture is answered with another (by the fast reads and the reference path alike)
// and the last pictures are refused; once at rest, every frame reads as FFmpeg's own decode of the
// file shows it, in the clip already open and cold. A modification time ahead of the clock keeps
// the pictures and the sound alike unanswered at the end; "at rest" is told by the modification
// time, set back here instead of waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

extern "C" {
#include <libavutil/md5.h>
}

#include "ReadOracle.h"
#include "engine/audio/AudioRead.h"
#include "engine/decode/UnfinishedFileEnd.h"
#include "engine/open/MediaFile.h"
#include "engine/read/FrameRead.h"
#include "engine/timing/Timestamps.h"
#include "foundation/PixelFormat.h"
#include "support/FrameMd5.h"
#include "support/TestSupport.h"

using namespace readtest;
namespace fs = std::filesystem;

namespace {

using zeltest::dateBack;
using zeltest::markJustWritten;

// A recording of `frames` pictures at 25 fps with a 440 Hz tone, the same bytes on every run,
// written whole into `whole` and then cut to `keep(size)` bytes into `target`.
struct WrittenCase {
    const char* name;
    const char* extension;
    std::vector<std::string> codecs;
    const char* format;
    std::size_t (*keep)(std::size_t size);
};

std::size_t atWholeTransportPacket(std::size_t size) { return size * 7 / 10 / 188 * 188; }
std::size_t atAnyByte(std::size_t size) { return size * 7 / 10 + 3; }

const std::vector<std::string> kH264Aac = {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "25",
                                           "-threads", "1", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k"};
const std::vector<std::string> kMpeg2Mp2 = {"-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-b:v", "800k",
                                            "-pix_fmt", "yuv420p", "-c:a", "mp2", "-b:a", "128k"};
const std::vector<std::string> kMpeg4Pcm = {"-c:v", "mpeg4", "-g", "25", "-q:v", "4", "-pix_fmt", "yuv420p",
                                            "-c:a", "pcm_s16le"};

const WrittenCase kWrittenCases[] = {
    {"transport_stream_at_a_whole_packet", ".ts", kH264Aac, "mpegts", atWholeTransportPacket},
    {"program_stream_being_recorded", ".mpg", kMpeg2Mp2, "mpeg", atAnyByte},
    {"vob_being_recorded", ".vob", kMpeg2Mp2, "vob", atAnyByte},
    {"avi_being_recorded", ".avi", kMpeg4Pcm, "avi", atAnyByte},
};

void writeRecording(const WrittenCase& c, const fs::path& folder, const fs::path& target) {
    const fs::path whole = folder / (std::string("whole") + c.extension);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=48000", "-frames:v", "300", "-shortest"};
    args.insert(args.end(), c.codecs.begin(), c.codecs.end());
    args.insert(args.end(), {"-fflags", "+bitexact", "-f", c.format, whole.string()});
    std::string error;
    ASSERT_TRUE(runFfmpeg(args, &error)) << error;
    const std::string bytes = zeltest::readFileBytes(whole);
    std::ofstream(target, std::ios::binary) << bytes.substr(0, c.keep(bytes.size()));
}

// True when the answer is the picture FFmpeg presents at frame n's time; where FFmpeg's decode has
// no picture of that time (the B-frames a cut took away leave a gap), the picture on either side.
bool answersRightPicture(nr_file* file, const Oracle& oracle, int n, const std::string& md5) {
    const std::int64_t target = frameToTimestamp(file, n);
    std::vector<int> accepted;
    for (int i = 0; i < static_cast<int>(oracle.frames.size()); ++i)
        if (oracle.frames[static_cast<std::size_t>(i)].pts == target) accepted.push_back(i);
    if (accepted.empty()) {
        accepted = framesPresenting(oracle, target);
        for (int i = 0; i + 1 < static_cast<int>(oracle.frames.size()); ++i)
            if (oracle.frames[static_cast<std::size_t>(i)].pts < target &&
                oracle.frames[static_cast<std::size_t>(i) + 1].pts > target)
                accepted.insert(accepted.end(), {i, i + 1});
    }
    for (int index : accepted)
        if (md5 == oracle.frames[static_cast<std::size_t>(index)].md5) return true;
    return false;
}

bool picturePresented(nr_file* file, const Oracle& oracle, int n) {
    return !framesPresenting(oracle, frameToTimestamp(file, n)).empty();
}

class WrittenEndWithoutMark : public ::testing::TestWithParam<WrittenCase> {};

}  // namespace

TEST_P(WrittenEndWithoutMark, RefusedWhileJustWrittenAndEveryPictureOnceAtRest) {
    const WrittenCase& c = GetParam();
    zeltest::TempDir folder;
    const fs::path path = folder.path() / (std::string("recording") + c.extension);
    writeRecording(c, folder.path(), path);
    ASSERT_FALSE(HasFatalFailure());
    const Oracle oracle = loadOracle(path.string(), "yuv420p");
    ASSERT_GT(oracle.frames.size(), 100u);
    const int pictures = static_cast<int>(oracle.frames.size());

    markJustWritten(path);
    std::string error;
    nr_file* file = openForRead(path.string(), NrOpenOptions{}, &error);
    ASSERT_NE(file, nullptr) << error;
    nr_file* reference = openForRead(path.string(), NrOpenOptions{}, &error);
    ASSERT_NE(reference, nullptr) << error;
    const int declared = std::max<int>(file->header.frameCount, pictures);
    const int from = pictures - 12;

    // Just written: nothing answered with another picture, by either path; the end is refused.
    int refused = 0, referenceRefused = 0;
    for (int n = from; n < declared; ++n) {
        markJustWritten(path);  // however slow the machine, just changed
        const ReadOutcome got = readDecoded(file, n);
        if (got.result.code == nrSkipped) ++refused;
        if (got.result.ok()) EXPECT_TRUE(answersRightPicture(file, oracle, n, got.md5)) << "frame " << n << " just written";
        const ReadOutcome ref = readAsYuv420(reference, n, frameReadReferenceAccurate);
        if (ref.result.code == nrSkipped) ++referenceRefused;
        if (ref.result.ok())
            EXPECT_TRUE(answersRightPicture(reference, oracle, n, ref.md5)) << "reference frame " << n << " just written";
    }
    EXPECT_GE(refused, 1) << "the end that may still grow was answered";
    EXPECT_GE(referenceRefused, 1) << "the reference path answered the end that may still grow";

    // At rest: the clips open since then read every frame to the last picture, as does a cold one.
    dateBack(path);
    for (int n = from; n < declared; ++n) {
        const ReadOutcome got = readDecoded(file, n);
        if (!picturePresented(file, oracle, n)) {
            EXPECT_FALSE(got.result.ok()) << "frame " << n << " past the last picture answered";
            continue;
        }
        ASSERT_TRUE(got.result.ok()) << "frame " << n << " at rest: code " << got.result.code;
        EXPECT_TRUE(answersRightPicture(file, oracle, n, got.md5)) << "frame " << n << " at rest";
    }
    const ReadOutcome lastReference = readAsYuv420(reference, pictures - 1, frameReadReferenceAccurate);
    ASSERT_TRUE(lastReference.result.ok()) << "reference: code " << lastReference.result.code;
    EXPECT_TRUE(answersRightPicture(reference, oracle, pictures - 1, lastReference.md5));
    closeFile(reference);
    closeFile(file);
    for (int n = pictures - 3; n < pictures; ++n) {
        nr_file* cold = openForRead(path.string(), NrOpenOptions{}, &error);
        ASSERT_NE(cold, nullptr) << error;
        const ReadOutcome got = readDecoded(cold, n);
        ASSERT_TRUE(got.result.ok()) << "cold frame " << n << " code " << got.result.code;
        EXPECT_TRUE(answersRightPicture(cold, oracle, n, got.md5)) << "cold frame " << n;
        closeFile(cold);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, WrittenEndWithoutMark, ::testing::ValuesIn(kWrittenCases),
                         [](const ::testing::TestParamInfo<WrittenCase>& info) { return std::string(info.param.name); });

// A file whose modification time lies ahead of this machine's clock (written on another machine,
// a clock set back since): the pictures and the sound take one view of its end. Not at rest by its
// time, both are refused at the end; with the time set back into the past, both read to the end.
TEST(WrittenEndAheadOfTheClock, PicturesAndSoundRefusedAlikeThenBothReadOnceAtRest) {
    zeltest::TempDir folder;
    const fs::path path = folder.path() / "recording.ts";
    writeRecording(kWrittenCases[0], folder.path(), path);
    ASSERT_FALSE(HasFatalFailure());
    const Oracle oracle = loadOracle(path.string(), "yuv420p");
    const int pictures = static_cast<int>(oracle.frames.size());

    auto openBoth = [&](AudioOutputFormat& format) {
        nr_file* file = nullptr;
        NrFileStreamList list;
        NrResult result = OpenMediaFileHeaders(&file, &list, path.c_str(), NrOpenOptions{});
        if (result.ok()) result = FindMediaStreamHeaders(file, &list);
        EXPECT_TRUE(result.ok() && !list.audioHeaders.empty() && !list.videoHeaders.empty()) << result.details;
        NrFileHeader header;
        if (result.ok())
            result = OpenMediaStreams(file, &header, list.audioHeaders.front().audioStream,
                                      list.videoHeaders.front().videoStream);
        EXPECT_TRUE(result.ok()) << result.message << " " << result.details;
        format = header.output;
        return file;
    };
    // Reads the sound in blocks from the start: the code of the block that reaches the end.
    auto soundEnd = [](nr_file* file, const AudioOutputFormat& format) {
        constexpr std::int64_t block = 48000;
        const int channels = format.layout.nb_channels;
        std::vector<std::vector<float>> planes(static_cast<std::size_t>(channels), std::vector<float>(block));
        std::vector<float*> pointers;
        for (auto& plane : planes) pointers.push_back(plane.data());
        AudioChannelBuffers dest{pointers.data(), block, channels};
        for (std::int64_t first = 0;; first += block) {
            AudioReadOutcome outcome;
            const NrResult result = readNrAudioFrame(file, &outcome, &dest, first, block, &format);
            if (!result.ok() || outcome.samplesDelivered < block) return result.code;
        }
    };

    fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::hours(1));
    AudioOutputFormat format{};
    nr_file* file = openBoth(format);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(readDecoded(file, pictures - 1).result.code, nrSkipped) << "last picture";
    EXPECT_EQ(soundEnd(file, format), nrSkipped) << "the sound's end";

    dateBack(path);
    const ReadOutcome last = readDecoded(file, pictures - 1);
    ASSERT_TRUE(last.result.ok()) << "code " << last.result.code;
    EXPECT_TRUE(answersRightPicture(file, oracle, pictures - 1, last.md5));
    EXPECT_EQ(soundEnd(file, format), nrOk) << "the sound's end at rest";
    CloseMediaFile(&file);
}
