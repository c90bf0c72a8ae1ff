// Recordings read while they are written: MPEG-TS, Matroska and fragmented MP4 recordings (with
// and without sound, in the fragment layouts live recorders choose) grow in blocks of 32 KiB, as a
// muxer's buffered output reaches the disk, while clips opened on the way read their last
// described frames. A picture the file does not completely hold yet is refused (the host
// asks again), never answered with a neighbour's picture; once the recording is finished, every
// described frame reads right, through the clips kept open (nothing from the unfinished end kept
// in any cache) and after a quiet. The pictures are compared with FFmpeg's decode of the finished
// file.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "importer_video/LayoutOracle.h"
#include "RecordingWriter.h"
#include "host/SimHost.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using recordingtest::writeInPlace;

namespace {

constexpr std::int64_t kLastFramesRead = 8;
constexpr std::uint32_t kYuv420 = PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709;

struct Case {
    const char* name;
    const char* container;
    const char* extension;
    const char* muxerOptions;
    recordingtest::RecordedSound sound;
    std::size_t block;  // bytes the file grows by in one step
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

struct Box {
    std::size_t at, size;
    bool moof;
};

// The top-level boxes of an MP4 file's bytes (the last one may run past them).
std::vector<Box> topLevelBoxes(const std::string& bytes) {
    std::vector<Box> boxes;
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        const auto byte = [&](std::size_t n) { return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + n])); };
        const std::size_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        if (size < 8) break;
        boxes.push_back({at, size, bytes.compare(at + 4, 4, "moof") == 0});
        at += size;
    }
    return boxes;
}

// Where the header of the mdat after an MP4 recording's first moof ends: before that the file holds
// no byte of a picture. 0 when it has no fragment.
std::size_t firstMediaDataStart(const std::string& bytes) {
    for (const Box& box : topLevelBoxes(bytes))
        if (box.moof) return box.at + box.size + 8;
    return 0;
}

// The sizes the file is written to: every block from the third, and in an MP4 file also within
// and right after the header of a fragment's moof (the first, and sixteen more spread over the
// file), where a clip may find an index of pictures not written yet.
std::vector<std::size_t> cutPoints(const std::string& bytes, std::size_t block, bool mp4) {
    std::vector<std::size_t> sizes;
    for (std::size_t size = 3 * block; size < bytes.size(); size += block) sizes.push_back(size);
    std::vector<Box> fragments;
    if (mp4)
        for (const Box& box : topLevelBoxes(bytes))
            if (box.moof) fragments.push_back(box);
    const std::size_t stride = fragments.size() / 16 + 1;
    for (std::size_t n = 0; n < fragments.size(); n = n == 0 ? 1 : n + stride) {
        const auto [at, size, moof] = fragments[n];
        sizes.insert(sizes.end(), {at + 4, at + size / 2, at + size + 4});
    }
    sizes.push_back(bytes.size());
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

struct Tally {
    int answered = 0;
    int refused = 0;
    std::vector<std::string> wrong;  // "frame N at size S"
};

void readFrames(simhost::SimHost& host, simhost::SimClip& clip, const recordingtest::RecordingFile& file,
                std::int64_t from, std::int64_t to, const std::vector<std::string>& truth, const std::string& when,
                Tally& tally) {
    for (std::int64_t frame = std::max<std::int64_t>(0, from); frame < to; ++frame) {
        file.stamp();
        const simhost::SimFrame read = clip.readFrame(frame, kYuv420);
        host.clearFrameCache();
        if (!read.ok()) {
            tally.refused += 1;
            continue;
        }
        tally.answered += 1;
        if (frame >= static_cast<std::int64_t>(truth.size()) || read.md5() != truth[frame])
            tally.wrong.push_back("frame " + std::to_string(frame) + " " + when);
    }
}

class GrowingRecording : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(GrowingRecording, NoPictureIsAnsweredForAnotherWhileItGrowsAndEveryDescribedFrameReadsOnceFinished) {
    ASSERT_TRUE(simhost::coreEntryAvailable());
    const Case& c = GetParam();
    const std::string extension = c.extension;
    simhost::SimHost host(simhost::coreEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    zeltest::TempDir dir;
    recordingtest::RecordedBytes bytes;
    ASSERT_TRUE(recordingtest::recordWhole(zeltest::fixturePath("h264_aac.mp4"), dir.path() / ("scratch" + extension),
                                           {c.container, c.sound, 440, c.muxerOptions}, bytes));
    ASSERT_GT(bytes.live.size(), 6 * c.block);

    // What every frame is: FFmpeg's decode of the finished recording, which a clip of it describes.
    const fs::path finishedCopy = dir.path() / ("finished" + extension);
    { std::ofstream(finishedCopy, std::ios::binary) << bytes.finished; }
    std::vector<std::string> truth;
    {
        auto clip = host.openClip(finishedCopy.string());
        ASSERT_TRUE(clip->opened());
        truth = videotest::convertedFrameMd5s(finishedCopy.string(), ZelPixelFormat::YUV420P, clip->info.imageWidth,
                                              clip->info.imageHeight);
        const std::int64_t described = clip->info.frameCount;  // a packed field: copied before comparing
        ASSERT_EQ(static_cast<std::int64_t>(truth.size()), described);
        EXPECT_EQ(clip->close(), imNoErr);
    }

    const fs::path growing = dir.path() / ("growing" + extension);
    std::ofstream(growing, std::ios::binary).flush();
    recordingtest::RecordingFile recording(growing);
    std::vector<std::unique_ptr<simhost::SimClip>> clips;
    Tally whileGrowing;
    int refusedOpens = 0;
    const bool mp4 = extension == ".mp4";
    const std::size_t noPictureBefore = mp4 ? firstMediaDataStart(bytes.live) : 0;
    if (mp4) {
        ASSERT_GT(noPictureBefore, 0u);
    }
    for (const std::size_t size : cutPoints(bytes.live, c.block, mp4)) {
        writeInPlace(growing, bytes.live.substr(0, size));
        recording.stamp();
        auto clip = host.openClip(growing.string());
        // Refused where the file cannot hold a picture yet, and only while it holds none, and then
        // in so many words.
        if (size < noPictureBefore) {
            EXPECT_FALSE(clip->opened()) << "opened at " << size << " bytes, before any picture";
        }
        if (!clip->opened() && !clips.empty()) FAIL() << "not opened at " << size << " bytes";
        if (!clip->opened()) {
            const std::vector<simhost::HostMessage> told = host.messages();
            ASSERT_EQ(told.size(), 1u) << size;
            EXPECT_NE(told[0].text.find("holds no picture yet"), std::string::npos) << told[0].text;
            host.clearMessages();
            refusedOpens += 1;
            continue;
        }
        clips.push_back(std::move(clip));
        const std::string when = "at " + std::to_string(size) + " bytes";
        // The newest clip and the first one, at the ends they described.
        for (simhost::SimClip* clip : {clips.back().get(), clips.front().get()}) {
            const std::int64_t described = clip->info.frameCount;
            readFrames(host, *clip, recording, described - kLastFramesRead, described, truth, when, whileGrowing);
        }
    }
    std::printf("%s grown in %zu steps (%d before its first picture, not opened): %d answered, %d refused, %zu "
                "wrong\n",
                c.name, clips.size() + refusedOpens, refusedOpens, whileGrowing.answered, whileGrowing.refused,
                whileGrowing.wrong.size());
    EXPECT_TRUE(whileGrowing.wrong.empty()) << whileGrowing.wrong.size() << " wrong, first: " << whileGrowing.wrong[0];
    EXPECT_GT(whileGrowing.answered, 0);
    EXPECT_GT(whileGrowing.refused, 0) << "no read met the unfinished end";
    if (mp4) {
        EXPECT_GT(refusedOpens, 0) << "no open met the recording before its first picture";
    }

    // The recorder stops: the clips read on, then once more after a quiet. A transport stream keeps
    // no mark of its finish: it is finished once left alone for the settle time (its time set back
    // instead of waiting); the others are finished by their marks however recently written.
    writeInPlace(growing, bytes.finished);
    if (std::string(c.container) == "mpegts") recording.setAtRest();
    for (const bool quiet : {false, true}) {
        Tally finished;
        for (auto& clip : clips) {
            if (quiet) ASSERT_EQ(clip->quiet(), imNoErr);
            const std::int64_t described = clip->info.frameCount;
            ASSERT_LE(described, static_cast<std::int64_t>(truth.size()));
            readFrames(host, *clip, recording, described - 3 * kLastFramesRead, described, truth,
                       quiet ? "finished, after a quiet" : "finished", finished);
        }
        SCOPED_TRACE(quiet ? "after a quiet" : "kept open");
        EXPECT_EQ(finished.refused, 0);
        EXPECT_TRUE(finished.wrong.empty()) << finished.wrong.size() << " wrong, first: " << finished.wrong[0];
    }
    EXPECT_TRUE(host.messages().empty()) << host.messages()[0].title;
    for (auto& clip : clips) EXPECT_EQ(clip->close(), imNoErr);
    host.clearFrameCache();
    EXPECT_EQ(host.balance().describe(), "");
}

using recordingtest::RecordedSound;
INSTANTIATE_TEST_SUITE_P(
    Containers, GrowingRecording,
    ::testing::Values(Case{"mpegts", "mpegts", ".ts", "", RecordedSound::copied, 32 * 1024},
                      Case{"matroska", "matroska", ".mkv", "", RecordedSound::copied, 32 * 1024},
                      Case{"fragmented_mp4", "mp4", ".mp4", "movflags=frag_keyframe+empty_moov", RecordedSound::copied,
                           8 * 1024},
                      Case{"fragmented_mp4_pictures_base_moof", "mp4", ".mp4",
                           "movflags=frag_keyframe+empty_moov+default_base_moof", RecordedSound::none, 8 * 1024},
                      Case{"fragmented_mp4_every_frame", "mp4", ".mp4", "movflags=frag_every_frame+empty_moov",
                           RecordedSound::copied, 8 * 1024},
                      Case{"fragmented_mp4_delay_moov", "mp4", ".mp4", "movflags=+frag_keyframe+empty_moov+delay_moov",
                           RecordedSound::copied, 8 * 1024}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
