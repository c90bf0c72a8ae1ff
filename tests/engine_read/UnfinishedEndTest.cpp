// Files whose end looks like a recording's still being written: a Matroska file written to a pipe
// (its segment size never filled in), an MPEG-TS and an FLV cut at a byte inside a packet (an
// interrupted copy), a Matroska file and a fragmented MP4 cut short (a recorder that crashed). While such a file has
// just changed, the pictures its end may not hold completely are refused, never answered with a
// neighbour; once it has stayed unchanged for the settle time it is finished, and every frame reads
// to its last picture as FFmpeg's own decode of the file shows it, in the clip already open and
// cold. "At rest" is told by the file's modification time, set back here instead of waiting.
//
// An FLV recording read while it is written (the bytes of the finished file appended in steps of
// 32 KiB): no frame is answered with another picture at any step; once whole, every frame reads.
// A Matroska recording with B-frames cut between a P-frame and its B-frames, read just written from
// the frame at its end first: no neighbour answered either.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ReadOracle.h"
#include "engine/decode/UnfinishedFileEnd.h"
#include "engine/state/FrameRequest.h"
#include "engine/timing/Timestamps.h"
#include "support/TestSupport.h"

using namespace readtest;
namespace fs = std::filesystem;

namespace {

using zeltest::writeBytes;
using zeltest::appendBytes;
using zeltest::dateBack;
using zeltest::markJustWritten;

// H.264 with two B-frames between references and AAC: 30 fps, the same bytes on every run.
std::vector<std::string> recording(int frames) {
    return {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000", "-frames:v", std::to_string(frames), "-shortest", "-c:v",
            "libx264", "-preset", "veryfast", "-bf", "2", "-g", "30", "-threads", "1", "-pix_fmt", "yuv420p",
            "-c:a", "aac", "-b:a", "64k", "-fflags", "+bitexact"};
}

struct EndCase {
    const char* name;
    const char* extension;
    // The file as its writer left it, from a whole recording at `whole`.
    void (*make)(const fs::path& whole, const fs::path& target);
};

std::string wholeRecording(const fs::path& folder, const char* extension, int frames, const char* format) {
    const fs::path whole = folder / (std::string("whole") + extension);
    std::vector<std::string> args = recording(frames);
    args.insert(args.end(), {"-f", format, whole.string()});
    std::string error;
    EXPECT_TRUE(runFfmpeg(args, &error)) << error;
    return zeltest::readFileBytes(whole);
}

const EndCase kEndCases[] = {
    {"piped_matroska", ".mkv",
     [](const fs::path&, const fs::path& target) {
         // A non-seekable output: the segment size and cues are never written, as through a pipe.
         std::vector<std::string> args = recording(200);
         args.insert(args.end(), {"-seekable", "0", "-f", "matroska", target.string()});
         ffmpeg(args);
     }},
    {"transport_stream_cut_inside_a_packet", ".ts",
     [](const fs::path& folder, const fs::path& target) {
         const std::string whole = wholeRecording(folder, ".ts", 360, "mpegts");
         writeBytes(target, whole.substr(0, whole.size() - 100));
     }},
    {"matroska_cut_short", ".mkv",
     [](const fs::path& folder, const fs::path& target) {
         const std::string whole = wholeRecording(folder, ".mkv", 360, "matroska");
         writeBytes(target, whole.substr(0, whole.size() * 9 / 10));
     }},
    {"flv_cut_short", ".flv",
     [](const fs::path& folder, const fs::path& target) {
         const std::string whole = wholeRecording(folder, ".flv", 360, "flv");
         writeBytes(target, whole.substr(0, whole.size() * 8 / 10));
     }},
    {"fragmented_mp4_cut_inside_a_fragment", ".mp4",
     [](const fs::path& folder, const fs::path& target) {
         // A live recorder's fragments (one from each keyframe), cut within the last one's mdat.
         const fs::path whole = folder / "whole.mp4";
         std::vector<std::string> args = recording(360);
         args.insert(args.end(), {"-movflags", "frag_keyframe+empty_moov", "-f", "mp4", whole.string()});
         ffmpeg(args);
         const std::string bytes = zeltest::readFileBytes(whole);
         writeBytes(target, bytes.substr(0, bytes.size() * 8 / 10));
     }},
};

class EndThatOnlyLooksUnfinished : public ::testing::TestWithParam<EndCase> {};

// What a read of frame n must give: FFmpeg's picture at that frame's time, or no picture past the
// last one.
struct Expected {
    std::vector<int> presenting;
    bool picture() const { return !presenting.empty(); }
};

Expected expectedAt(nr_file* file, const Oracle& oracle, int n) {
    return Expected{
        framesPresenting(oracle, frameToTimestamp(file, n), frameToTimestamp(file, 1) - frameToTimestamp(file, 0))};
}

// True when the answer is one of the pictures FFmpeg presents at frame n's time.
bool answersRightPicture(const ReadOutcome& got, const Oracle& oracle, const Expected& expected) {
    for (int index : expected.presenting)
        if (got.md5 == oracle.frames[static_cast<std::size_t>(index)].md5) return true;
    return false;
}

}  // namespace

TEST_P(EndThatOnlyLooksUnfinished, RefusedWhileJustChangedThenReadToTheLastPictureOnceAtRest) {
    const EndCase& param = GetParam();
    zeltest::TempDir folder;
    const fs::path path = folder.path() / (std::string("file") + param.extension);
    param.make(folder.path(), path);
    ASSERT_FALSE(HasFatalFailure());
    const Oracle oracle = loadOracle(path.string(), "yuv420p");
    ASSERT_GT(oracle.frames.size(), 100u);
    const int pictures = static_cast<int>(oracle.frames.size());

    // Just written: the end may still grow. Nothing is answered with another picture, and the last
    // pictures (those the end may not hold completely) are refused.
    markJustWritten(path);
    std::string error;
    nr_file* file = openForRead(path.string(), NrOpenOptions{}, &error);
    ASSERT_NE(file, nullptr) << error;
    const int declared = file->header.frameCount;
    ASSERT_GE(declared, pictures - 1);
    const int from = pictures - 12;
    int refused = 0;
    for (int n = from; n < declared; ++n) {
        markJustWritten(path);  // however slow the machine, just changed
        const ReadOutcome got = readDecoded(file, n);
        const Expected expected = expectedAt(file, oracle, n);
        if (got.result.code == nrSkipped) ++refused;
        if (got.result.ok()) {
            EXPECT_TRUE(answersRightPicture(got, oracle, expected)) << "frame " << n << " while just changed";
        }
    }
    EXPECT_GE(refused, 2) << "the end that may still grow was answered";

    // At rest: the same open clip reads every frame to the last picture.
    dateBack(path);
    auto readAll = [&](nr_file* reader, int first, const char* how) {
        for (int n = first; n < declared; ++n) {
            const ReadOutcome got = readDecoded(reader, n);
            const Expected expected = expectedAt(reader, oracle, n);
            if (!expected.picture()) {
                EXPECT_FALSE(got.result.ok()) << how << ": frame " << n << " past the last picture answered";
                continue;
            }
            ASSERT_TRUE(got.result.ok()) << how << ": frame " << n << " code " << got.result.code;
            EXPECT_TRUE(answersRightPicture(got, oracle, expected)) << how << ": frame " << n;
        }
    };
    readAll(file, from, "clip open while it was just changed, at rest");
    closeFile(file);

    // A fresh open: every frame in order, then the last pictures cold.
    file = openForRead(path.string(), NrOpenOptions{}, &error);
    ASSERT_NE(file, nullptr) << error;
    readAll(file, 0, "sequential");
    closeFile(file);
    for (int n = pictures - 3; n < pictures; ++n) {
        nr_file* cold = openForRead(path.string(), NrOpenOptions{}, &error);
        ASSERT_NE(cold, nullptr) << error;
        const ReadOutcome got = readDecoded(cold, n);
        ASSERT_TRUE(got.result.ok()) << "cold frame " << n << " code " << got.result.code;
        EXPECT_TRUE(answersRightPicture(got, oracle, expectedAt(cold, oracle, n))) << "cold frame " << n;
        closeFile(cold);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, EndThatOnlyLooksUnfinished, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST(GrowingFlvRecording, NoFrameAnsweredWithAnotherPictureWhileItGrowsAndEveryFrameOnceWhole) {
    zeltest::TempDir folder;
    const std::string whole = wholeRecording(folder.path(), ".flv", 360, "flv");
    ASSERT_GT(whole.size(), 8u * 32 * 1024);
    const Oracle oracle = loadOracle((folder.path() / "whole.flv").string(), "yuv420p");
    ASSERT_EQ(oracle.frames.size(), 360u);

    // The recording as its writer has got to, 32 KiB at a time; the head is the finished file's
    // (the rest appended later keeps it).
    constexpr std::size_t block = 32 * 1024;
    const fs::path path = folder.path() / "growing.flv";
    writeBytes(path, whole.substr(0, 3 * block));
    std::string error;
    nr_file* first = openForRead(path.string(), NrOpenOptions{}, &error);
    ASSERT_NE(first, nullptr) << error;
    int answered = 0, refused = 0, wrong = 0, steps = 0;
    for (std::size_t size = 4 * block; size < whole.size(); size += block) {
        appendBytes(path, whole.substr(size - block, block));
        ASSERT_EQ(fs::file_size(path), size);
        const Oracle cut = loadOracle(path.string(), "yuv420p");
        const int written = static_cast<int>(cut.frames.size());
        nr_file* fresh = openForRead(path.string(), NrOpenOptions{}, &error);
        ASSERT_NE(fresh, nullptr) << error;
        for (nr_file* file : {fresh, first})
            for (int n = std::max(0, written - 8); n < written + 3; ++n) {
                markJustWritten(path);  // the writer is still at it
                const ReadOutcome got = readDecoded(file, n);
                if (got.result.code == nrSkipped) ++refused;
                if (!got.result.ok()) continue;
                ++answered;
                const bool right = answersRightPicture(got, oracle, expectedAt(file, oracle, n));
                wrong += right ? 0 : 1;
                EXPECT_TRUE(right) << "frame " << n << " at " << size << " bytes";
            }
        closeFile(fresh);
        ++steps;
    }
    std::printf("flv grown in %d steps: %d answered, %d refused, %d wrong\n", steps, answered, refused, wrong);
    EXPECT_GT(answered, 0);
    EXPECT_GT(refused, 0) << "no read met the unfinished end";

    // Whole (the file as it was just finished, not at rest): every frame, in the clip open since
    // the start and cold.
    appendBytes(path, whole.substr(fs::file_size(path)));
    ASSERT_EQ(zeltest::readFileBytes(path), whole);
    nr_file* fresh = openForRead(path.string(), NrOpenOptions{}, &error);
    ASSERT_NE(fresh, nullptr) << error;
    for (nr_file* file : {first, fresh}) {
        ASSERT_EQ(file->header.frameCount, 360);
        for (int n = 0; n < 360; ++n) {
            const ReadOutcome got = readDecoded(file, n);
            ASSERT_TRUE(got.result.ok()) << "frame " << n << " code " << got.result.code;
            EXPECT_EQ(got.md5, oracle.frames[static_cast<std::size_t>(n)].md5) << "frame " << n;
        }
    }
    closeFile(fresh);
    closeFile(first);
}

// A Matroska recording with B-frames cut where its writer got to: a keyframe and the P-frame after
// it written, the B-frames between them not yet. Read just written, whatever frame is asked first
// (right after a seek the demuxer knows the packets' presentation times only), each frame across
// the end is refused or answered with FFmpeg's picture of the finished file, never a neighbour.
TEST(UnfinishedMatroskaWithBFrames, NeighbourPicturesNeverAnsweredForThoseNotYetWritten) {
    zeltest::TempDir folder;
    const fs::path whole = folder.path() / "whole.mkv";
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=6", "-f", "lavfi", "-i",
            "aevalsrc=0.3*sin(2*PI*(220+20*t)*t)|0.3*sin(2*PI*(330+15*t)*t):s=48000:c=stereo:d=6", "-c:v",
            "libx264", "-preset", "veryfast", "-g", "25", "-bf", "2", "-pix_fmt", "yuv420p", "-threads", "1",
            "-c:a", "aac", "-fflags", "+bitexact", "-f", "matroska", whole.string()});
    ASSERT_FALSE(HasFatalFailure());
    const Oracle oracle = loadOracle(whole.string(), "yuv420p");
    ASSERT_EQ(oracle.frames.size(), 150u);
    const std::string bytes = zeltest::readFileBytes(whole);
    // Just past the P-frame after the keyframes of frames 75 and 100.
    const std::pair<std::size_t, std::vector<int>> cuts[] = {{166038, {75, 76, 77, 78}}, {224100, {100, 101, 102, 103}}};
    const fs::path path = folder.path() / "cut.mkv";
    for (const auto& [size, order] : cuts)
        for (const int strategy : {frameReadAccurate, frameReadFast, frameReadReferenceAccurate}) {
            SCOPED_TRACE(testing::Message() << "cut at " << size << ", " << frameReadStrategyName(strategy));
            writeBytes(path, bytes.substr(0, size));
            markJustWritten(path);
            std::string error;
            nr_file* file = openForRead(path.string(), NrOpenOptions{}, &error);
            ASSERT_NE(file, nullptr) << error;
            for (const int n : order) {
                markJustWritten(path);
                const ReadOutcome got = readAsYuv420(file, n, strategy);
                if (got.result.ok())
                    EXPECT_EQ(got.md5, oracle.frames[static_cast<std::size_t>(n)].md5) << "frame " << n;
                else
                    EXPECT_EQ(got.result.code, nrSkipped) << "frame " << n;
            }
            closeFile(file);
        }
}
