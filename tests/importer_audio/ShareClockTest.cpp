// Files on a share whose clock differs from this machine's: their modification times lag or lead
// the clock. A recording whose times lag by two minutes, read while it grows, never has a picture
// answered other than FFmpeg decodes it from the bytes present: the engine, having seen the file
// change, waits for it to stay unchanged for the settle time whatever its times say. A finished
// file dated ahead of the clock answers its last pictures once it has been seen unchanged for the
// settle time, through every clip of it and after a quiet: what was watched of a file is the file's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "importer_video/LayoutOracle.h"
#include "RecordingWriter.h"
#include "engine/file/WrittenEnd.h"
#include "host/SimHost.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using recordingtest::writeInPlace;

namespace {

constexpr std::int64_t kEndFramesRead = 8;
constexpr std::uint32_t kYuv420Planar = PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709;
constexpr std::chrono::seconds kShareBehind{120};

struct LagCase {
    const char* name;
    const char* source;  // the fixture whose packets are recorded
    const char* container;
    const char* extension;
    const char* muxerOptions;
    recordingtest::RecordedSound sound;
    std::size_t block;  // bytes the file grows by in one step
};

void PrintTo(const LagCase& c, std::ostream* out) { *out << c.name; }

// FFmpeg's decode of `bytes`, as the clip's pictures are delivered, one MD5 a frame.
std::vector<std::string> decodeOf(const fs::path& scratch, const std::string& bytes, int width, int height) {
    zeltest::writeBytes(scratch, bytes);
    return videotest::convertedFrameMd5s(scratch.string(), ZelPixelFormat::YUV420P, width, height);
}

// An MP4 file's bytes up to the end of its last whole top-level box, a moof without its media data
// left out: what the engine reads of a recording that ends within a box (FFmpeg refuses the file).
std::string wholeMp4Boxes(const std::string& bytes) {
    std::size_t end = 0;
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        const auto byte = [&](std::size_t n) { return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + n])); };
        const std::size_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        if (size < 8 || size > bytes.size() - at) break;
        if (bytes.compare(at + 4, 4, "moof") != 0) end = at + size;
        at += size;
    }
    return bytes.substr(0, end);
}

struct LagTally {
    int answered = 0;
    int refused = 0;
    int unlikeFinished = 0;  // answered as the bytes present decode, which the finished file does not
    std::vector<std::string> wrong;  // "frame N at S bytes"
};

void readEndFrames(simhost::SimHost& host, simhost::SimClip& clip, const recordingtest::RecordingFile& file,
                   const std::vector<std::string>& present, const std::vector<std::string>& finished,
                   std::size_t size, LagTally& tally) {
    const std::int64_t described = clip.info.frameCount;  // a packed field: copied before use
    for (std::int64_t frame = std::max<std::int64_t>(0, described - kEndFramesRead); frame < described; ++frame) {
        file.stamp();
        const simhost::SimFrame read = clip.readFrame(frame, kYuv420Planar);
        host.clearFrameCache();
        if (!read.ok()) {
            tally.refused += 1;
            continue;
        }
        tally.answered += 1;
        const auto at = static_cast<std::size_t>(frame);
        if (at >= present.size() || read.md5() != present[at])
            tally.wrong.push_back("frame " + std::to_string(frame) + " at " + std::to_string(size) + " bytes");
        else if (at >= finished.size() || present[at] != finished[at])
            tally.unlikeFinished += 1;
    }
}

class ShareClockBehind : public ::testing::TestWithParam<LagCase> {};

}  // namespace

TEST_P(ShareClockBehind, GrowingRecordingNeverAnswersAPictureTheBytesPresentDoNotHold) {
    ASSERT_TRUE(simhost::coreEntryAvailable());
    const LagCase& c = GetParam();
    simhost::SimHost host(simhost::coreEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    zeltest::TempDir dir;
    recordingtest::RecordedBytes bytes;
    ASSERT_TRUE(recordingtest::recordWhole(zeltest::fixturePath(c.source),
                                           dir.path() / (std::string("scratch") + c.extension),
                                           {c.container, c.sound, 440, c.muxerOptions}, bytes));
    ASSERT_GT(bytes.live.size(), 5 * c.block);

    int width = 0, height = 0;
    {
        const fs::path finishedCopy = dir.path() / (std::string("finished") + c.extension);
        zeltest::writeBytes(finishedCopy, bytes.finished);
        auto clip = host.openClip(finishedCopy.string());
        ASSERT_TRUE(clip->opened());
        width = clip->info.imageWidth;
        height = clip->info.imageHeight;
        EXPECT_EQ(clip->close(), imNoErr);
    }
    const std::vector<std::string> finished =
        decodeOf(dir.path() / (std::string("oracle") + c.extension), bytes.finished, width, height);
    ASSERT_FALSE(finished.empty());

    // The recorder's writes reach the file with times two minutes behind this machine's clock.
    const fs::path growing = dir.path() / (std::string("growing") + c.extension);
    std::ofstream(growing, std::ios::binary).flush();
    recordingtest::RecordingFile recording(growing, false, -kShareBehind);
    std::vector<std::unique_ptr<simhost::SimClip>> clips;
    LagTally tally;
    int steps = 0;
    for (std::size_t size = 3 * c.block; size < bytes.live.size() + c.block; size += c.block) {
        size = std::min(size, bytes.live.size());
        writeInPlace(growing, bytes.live.substr(0, size));
        recording.stamp();
        steps += 1;
        const fs::path presentCopy = dir.path() / (std::string("present") + c.extension);
        std::vector<std::string> present = decodeOf(presentCopy, bytes.live.substr(0, size), width, height);
        if (present.empty() && std::string(c.extension) == ".mp4")
            present = decodeOf(presentCopy, wholeMp4Boxes(bytes.live.substr(0, size)), width, height);
        auto clip = host.openClip(growing.string());
        if (!clip->opened()) {
            // Only before the file holds a picture (a fragmented MP4's first fragment unwritten).
            ASSERT_TRUE(clips.empty()) << "not opened at " << size << " bytes";
            host.clearMessages();
            continue;
        }
        clips.push_back(std::move(clip));
        // The newest clip and the first one, at the ends they described.
        for (simhost::SimClip* reader : {clips.back().get(), clips.front().get()})
            readEndFrames(host, *reader, recording, present, finished, size, tally);
    }
    std::printf("%s grown in %d steps, times %llds behind: %d answered (%d as only the bytes present decode), %d "
                "refused, %zu wrong\n",
                c.name, steps, static_cast<long long>(kShareBehind.count()), tally.answered, tally.unlikeFinished,
                tally.refused, tally.wrong.size());
    EXPECT_TRUE(tally.wrong.empty()) << tally.wrong.size() << " wrong, first: " << tally.wrong[0];
    EXPECT_GT(tally.answered, 0);
    EXPECT_GT(tally.refused, 0) << "no read met the unfinished end";
    for (auto& clip : clips) EXPECT_EQ(clip->close(), imNoErr);
    host.clearFrameCache();
}

using recordingtest::RecordedSound;
INSTANTIATE_TEST_SUITE_P(
    Containers, ShareClockBehind,
    ::testing::Values(LagCase{"mpegts", "h264_aac.mp4", "mpegts", ".ts", "", RecordedSound::copied, 32 * 1024},
                      // The program stream muxer takes H.264 as the transport stream carries it.
                      LagCase{"program_stream", "h264_aac.ts", "mpeg", ".mpg", "", RecordedSound::none, 16 * 1024},
                      LagCase{"matroska", "h264_aac.mp4", "matroska", ".mkv", "", RecordedSound::copied, 32 * 1024},
                      LagCase{"flv", "h264_aac.mp4", "flv", ".flv", "", RecordedSound::copied, 32 * 1024},
                      LagCase{"fragmented_mp4", "h264_aac.mp4", "mp4", ".mp4", "movflags=frag_keyframe+empty_moov",
                              RecordedSound::copied, 16 * 1024}),
    [](const ::testing::TestParamInfo<LagCase>& info) { return std::string(info.param.name); });

// A finished transport stream (no mark of its finish: at rest by time alone) whose time lies an hour
// ahead of the clock. Its last pictures wait until the file has been seen unchanged for the settle
// time; from then on they are answered by the clip that waited, by a clip opened later and after a
// quiet of both, each as FFmpeg decodes the file.
TEST(ShareClockAhead, LastPicturesAnswerOnceTheFileWasSeenUnchangedForTheSettleTimeByEveryClipAndAfterAQuiet) {
    ASSERT_TRUE(simhost::coreEntryAvailable());
    simhost::SimHost host(simhost::coreEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    zeltest::TempDir dir;
    recordingtest::RecordedBytes bytes;
    ASSERT_TRUE(recordingtest::recordWhole(zeltest::fixturePath("h264_aac.mp4"), dir.path() / "scratch.ts",
                                           {"mpegts", RecordedSound::copied, 440, ""}, bytes));
    const fs::path file = dir.path() / "ahead.ts";
    zeltest::writeBytes(file, bytes.finished);
    zeltest::setChangedAgo(file, -std::chrono::hours(1));

    const auto beforeOpen = std::chrono::steady_clock::now();
    auto first = host.openClip(file.string());
    const auto firstSeen = std::chrono::steady_clock::now();  // at the latest
    ASSERT_TRUE(first->opened());
    const std::int64_t described = first->info.frameCount;
    const std::vector<std::string> truth = videotest::convertedFrameMd5s(
        file.string(), ZelPixelFormat::YUV420P, first->info.imageWidth, first->info.imageHeight);
    ASSERT_EQ(static_cast<std::int64_t>(truth.size()), described);

    // What a clip answers of the last frames: the MD5s, "refused" where it refuses.
    const auto endFrames = [&](simhost::SimClip& clip) {
        std::vector<std::string> answers;
        for (std::int64_t frame = described - kEndFramesRead; frame < described; ++frame) {
            const simhost::SimFrame read = clip.readFrame(frame, kYuv420Planar);
            host.clearFrameCache();
            answers.push_back(read.ok() ? read.md5() : "refused");
        }
        return answers;
    };
    const std::vector<std::string> expected(truth.end() - kEndFramesRead, truth.end());
    const std::vector<std::string> beforeSettled = endFrames(*first);
    ASSERT_LT(std::chrono::steady_clock::now() - beforeOpen, unfinishedEndSettleTime) << "too slow to tell";
    EXPECT_EQ(beforeSettled.back(), "refused") << "the last picture answered before the file was seen settled";
    for (std::size_t n = 0; n < beforeSettled.size(); ++n) {
        if (beforeSettled[n] != "refused") {
            EXPECT_EQ(beforeSettled[n], expected[n]) << "frame " << described - kEndFramesRead + n;
        }
    }

    std::this_thread::sleep_until(firstSeen + unfinishedEndSettleTime + std::chrono::milliseconds(200));
    EXPECT_EQ(endFrames(*first), expected) << "the clip that waited";
    auto second = host.openClip(file.string());
    ASSERT_TRUE(second->opened());
    EXPECT_EQ(endFrames(*second), expected) << "a clip opened after the wait";
    ASSERT_EQ(first->quiet(), imNoErr);
    ASSERT_EQ(second->quiet(), imNoErr);
    EXPECT_EQ(endFrames(*first), expected) << "the first clip after a quiet";
    EXPECT_EQ(endFrames(*second), expected) << "the second clip after a quiet";
    EXPECT_EQ(first->close(), imNoErr);
    EXPECT_EQ(second->close(), imNoErr);
    host.clearFrameCache();
    EXPECT_TRUE(host.messages().empty()) << host.messages()[0].title;
}
