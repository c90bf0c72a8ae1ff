// A recording paused past the settle time, or a copy interrupted: the file at rest is read as it
// ends, and the range that runs past the end of its sound is answered with silence there; a range
// that ends inside a last frame the pause cut is answered as FFmpeg decodes that frame, damaged.
// The host asks that range again and again; once the file has grown (the recording goes on, the
// copy is resumed), finished, been left quiet and read on, the range answers the sound the file
// holds now, as FFmpeg decodes the finished file, never the silence or damage kept from before.
#include <algorithm>
#include <filesystem>
#include <iterator>

#include <gtest/gtest.h>

#include "AudioTestSupport.h"
#include "ProbeOracle.h"
#include "host/SimHost.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

struct PausedContainer {
    const char* name;
    const char* extension;
    std::vector<std::string> codecs;  // the ffmpeg output options
    // Bytes past the pause point of 11/20 of the file: an odd count cuts a sample block of LPCM.
    std::size_t pausedPast = 0;
    // The range asked ends inside the damaged tail of the last frame the pause cut, short of the
    // paused end, instead of running past it.
    bool rangeEndsInCutFrame = false;
};

const std::vector<std::string> h264Aac{"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "25",
                                       "-threads", "1", "-c:a", "aac", "-b:a", "96k"};

std::vector<std::string> with(std::vector<std::string> base, std::initializer_list<const char*> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

const PausedContainer pausedContainers[] = {
    {"fragmented_mp4", ".mp4", with(h264Aac, {"-movflags", "frag_keyframe+empty_moov", "-f", "mp4"})},
    {"fragmented_mov", ".mov", with(h264Aac, {"-movflags", "frag_keyframe+empty_moov", "-f", "mov"})},
    {"mkv", ".mkv", with(h264Aac, {"-f", "matroska"})},
    {"webm", ".webm",
     {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-threads", "1", "-c:a", "libopus", "-f", "webm"}},
    {"flv", ".flv", with(h264Aac, {"-f", "flv"})},
    {"ts", ".ts", with(h264Aac, {"-f", "mpegts"})},
    {"ps", ".mpg", {"-c:v", "mpeg2video", "-c:a", "mp2", "-b:a", "192k", "-f", "mpeg"}},
    // A DVD recorder's LPCM, paused inside a sample block of an audio packet.
    {"ps_lpcm", ".vob", {"-c:v", "mpeg2video", "-c:a", "pcm_s16be", "-f", "vob"}, 1},
    {"ps_range_in_cut_frame", ".mpg", {"-c:v", "mpeg2video", "-c:a", "mp2", "-b:a", "192k", "-f", "mpeg"}, 0, true},
};

constexpr std::uint32_t kRange = 4800;

// Channel 0 of `all` (interleaved) from `from` on, `count` samples; zeros past its end.
std::vector<float> channel0(const std::vector<float>& all, int channels, std::int64_t from, std::int64_t count) {
    std::vector<float> out(static_cast<std::size_t>(count), 0.0f);
    for (std::int64_t i = 0; i < count; ++i) {
        const std::size_t at = static_cast<std::size_t>((from + i) * channels);
        if (from + i >= 0 && at < all.size()) out[static_cast<std::size_t>(i)] = all[at];
    }
    return out;
}

// How many samples at the end of the paused file's sound (channel 0) differ from the finished
// file's: the tail of a frame the pause cut.
std::int64_t damagedTail(const std::vector<float>& held, const std::vector<float>& finished, int channels) {
    std::int64_t n = 0;
    for (std::size_t at = held.size() / channels; at-- > 0 && at * channels < finished.size(); ++n) {
        if (held[at * channels] == finished[at * channels]) break;
    }
    return n;
}

}  // namespace

class SilenceAfterFileChange : public ::testing::TestWithParam<int> {};

TEST_P(SilenceAfterFileChange, RepeatedRangeAtThePausedEndAnswersTheSoundOnceTheFileChanged) {
    ASSERT_TRUE(simhost::coreEntryAvailable());
    const PausedContainer& container = pausedContainers[GetParam()];
    zeltest::TempDir dir;
    const fs::path finished = dir.path() / (std::string("finished") + container.extension);
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=size=160x90:rate=25", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=48000", "-t", "6", "-pix_fmt", "yuv420p",
                                  "-fflags", "+bitexact"};
    argv.insert(argv.end(), container.codecs.begin(), container.codecs.end());
    argv.push_back(finished.string());
    const ChildOutput made = runChild(argv);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string bytes = zeltest::readFileBytes(finished);
    const std::vector<float> truth = audiotest::ffmpegSamplesOnPictureTime(finished.string());

    // Paused (or interrupted) a little past half way, and left alone past the settle time.
    const fs::path path = dir.path() / (std::string("paused") + container.extension);
    const std::size_t pausedAt = bytes.size() * 11 / 20 + container.pausedPast;
    zeltest::writeBytes(path, bytes.substr(0, pausedAt));
    zeltest::dateBack(path);
    const std::vector<float> heldDecode = audiotest::ffmpegSamplesOnPictureTime(path.string());

    simhost::SimHost host(simhost::coreEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    auto clip = host.openClip(path.string());
    ASSERT_TRUE(clip->opened());
    const int channels = std::max(1, static_cast<int>(clip->info.audioChannels));
    const std::int64_t heldEnd = static_cast<std::int64_t>(heldDecode.size()) / channels;
    ASSERT_GT(static_cast<std::int64_t>(truth.size()) / channels, heldEnd + 4 * kRange);
    std::int64_t start = heldEnd - kRange / 2;
    if (container.rangeEndsInCutFrame) {
        const std::int64_t damaged = damagedTail(heldDecode, truth, channels);
        ASSERT_GT(damaged, 1) << "the pause cuts no frame";
        start = heldEnd - damaged / 2 - kRange;
    }

    // At rest: the sound the file holds (then silence); asked three times (the third from the copy).
    // The file keeps its time: dated anew, it would look written again to the engine's watch of it.
    for (int i = 0; i < 3; ++i) {
        const simhost::AudioRead read = clip->readAudio(start, kRange);
        ASSERT_EQ(read.result, imNoErr) << i;
        EXPECT_EQ(audiotest::firstDifference(read.channels.at(0), channel0(heldDecode, channels, start, kRange)), -1)
            << "paused, read " << i;
    }

    // The recording goes on (the copy resumes): the rest is written in place, just now.
    zeltest::appendBytes(path, bytes.substr(pausedAt));
    const std::vector<float> want = channel0(truth, channels, start, kRange);
    for (int i = 0; i < 2; ++i) {
        zeltest::markJustWritten(path);
        const simhost::AudioRead grown = clip->readAudio(start, kRange);
        ASSERT_EQ(grown.result, imNoErr) << i;
        EXPECT_EQ(audiotest::firstDifference(grown.channels.at(0), want), -1) << "grown, read " << i;
    }
    // Finished and at rest, after the host left the clip quiet.
    zeltest::dateBack(path);
    EXPECT_EQ(clip->quiet(), imNoErr);
    for (int i = 0; i < 2; ++i) {
        const simhost::AudioRead done = clip->readAudio(start, kRange);
        ASSERT_EQ(done.result, imNoErr) << i;
        EXPECT_EQ(audiotest::firstDifference(done.channels.at(0), want), -1) << "finished, read " << i;
    }
    EXPECT_TRUE(host.messages().empty()) << host.messages()[0].title;
    EXPECT_EQ(clip->close(), imNoErr);
    EXPECT_EQ(host.balance().describe(), "");
}

INSTANTIATE_TEST_SUITE_P(Containers, SilenceAfterFileChange,
                         ::testing::Range(0, static_cast<int>(std::size(pausedContainers))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(pausedContainers[info.param].name);
                         });
