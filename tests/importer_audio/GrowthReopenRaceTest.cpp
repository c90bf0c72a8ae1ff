// A fragmented MP4 recording read while it grows: one thread appends the recorder's bytes and opens
// the clip's video demuxer anew after each growth (under the clip's decode mutex, as a video read
// does), which frees the video stream, while another thread asks for the clip's sound (under the
// clip's audio mutex alone) and a third describes the clip (under no lock), as host threads do.
// The clip is opened before the file held any of its sound, so the sound's reads place its lead
// over the picture again. Run under the race checker; the sound placed meanwhile is FFmpeg's.
#include <atomic>
#include <barrier>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "AudioClip.h"
#include "AudioTestSupport.h"
#include "ProbeOracle.h"
#include "engine/seek/IndexedFileGrowth.h"
#include "importer/FileDescription.h"
#include "importer/FileDescriptionSupport.h"
#include "importer/NrFileEntry.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using audioimporttest::AudioClip;

namespace {

// 4 s of H.264 (a fragment from each keyframe, every 25 pictures) and AAC, as a live recorder
// writes a fragmented MP4; the same bytes on every run.
bool recordFragmentedWithSound(const fs::path& path) {
    const ChildOutput child = runChild(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=4",
         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264", "-preset",
         "veryfast", "-bf", "2", "-g", "25", "-threads", "1", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "96k",
         "-fflags", "+bitexact", "-movflags", "frag_keyframe+empty_moov", "-f", "mp4", path.string()});
    EXPECT_EQ(child.status, 0) << child.err;
    return child.status == 0;
}

// Where the first fragment's sound starts in the file: a recorder writes a fragment's pictures
// first, so the file cut there holds the first pictures and none of the sound.
std::size_t firstSoundByte(const fs::path& path) {
    const rapidjson::Document packets = probeJson(path.string(), {"-show_packets", "-select_streams", "a:0"});
    const auto& list = packets["packets"];
    std::size_t first = std::string::npos;
    for (rapidjson::SizeType i = 0; i < list.Size(); ++i)
        if (list[i].HasMember("pos")) first = std::min<std::size_t>(first, std::stoull(list[i]["pos"].GetString()));
    return first;
}

}  // namespace

TEST(GrowthReopenRace, SoundReadsAndDescriptionsRaceTheVideoDemuxerOpenedAnew) {
    zeltest::TempDir folder;
    const fs::path whole = folder.path() / "whole.mp4";
    ASSERT_TRUE(recordFragmentedWithSound(whole));
    const std::string bytes = zeltest::readFileBytes(whole);
    const std::size_t held = firstSoundByte(whole);
    ASSERT_LT(held, bytes.size());
    const fs::path growing = folder.path() / "growing.mp4";
    zeltest::writeBytes(growing, bytes.substr(0, held));
    zeltest::markJustWritten(growing);

    AudioClip clip(growing.string());
    ASSERT_TRUE(clip.open());
    nr_file* file = clip.file();
    ASSERT_TRUE(file->nr_audio_stream.soundLeadProvisional) << "the file already held the sound when opened";
    file->options.report_gpu_decode_status = false;
    // The clip as the description selectors see it.
    nr_file_entry entry;
    entry.main = file;
    entry.mainHeader = clip.header();
    const std::string codecText = getVideoCodecDescription(&entry);
    const bool alpha = describedAlpha(entry);

    constexpr int steps = 8;
    const std::size_t step = (bytes.size() - held + steps - 1) / steps;
    std::mutex decodeMutex;
    std::atomic<bool> grown{false};
    std::atomic<int> reopens{0}, soundReads{0}, descriptions{0}, describedOtherwise{0};
    std::barrier start(3);
    std::thread grower([&] {
        start.arrive_and_wait();
        for (std::size_t written = held; written < bytes.size(); written += step) {
            zeltest::appendBytes(growing, bytes.substr(written, step));
            zeltest::markJustWritten(growing);
            std::lock_guard<std::mutex> lock(decodeMutex);
            if (reopenVideoDemuxerAfterGrowth(file)) reopens.fetch_add(1);
        }
        grown = true;
    });
    std::thread sound([&] {
        start.arrive_and_wait();
        for (std::int64_t position = 0; !grown || soundReads < 4; position = (position + 4800) % 96000) {
            clip.request(position, 4800);
            soundReads.fetch_add(1);
        }
    });
    std::thread describer([&] {
        start.arrive_and_wait();
        while (!grown || descriptions < 4) {
            if (getVideoCodecDescription(&entry) != codecText || describedAlpha(entry) != alpha)
                describedOtherwise.fetch_add(1);
            descriptions.fetch_add(1);
        }
    });
    grower.join();
    sound.join();
    describer.join();
    entry.main = nullptr;  // the clip closes its own object

    EXPECT_EQ(reopens.load(), steps) << "a growth did not open the video demuxer anew";
    EXPECT_EQ(describedOtherwise.load(), 0);
    // The sound's first 2 s on the picture's time line, placed while the demuxer was replaced.
    const std::vector<float> truth = audiotest::ffmpegSamplesOnPictureTime(whole.string());
    const int channels = clip.channels();
    const std::int64_t compared = 96000;
    ASSERT_GE(static_cast<std::int64_t>(truth.size()), compared * channels);
    std::vector<float> got;
    for (std::int64_t position = 0; position < compared; position += 4800) {
        const AudioClip::Block block = clip.request(position, 4800);
        ASSERT_EQ(block.outcome.answer, AudioImportAnswer::ok) << "at " << position;
        const std::vector<float> samples = block.interleaved();
        got.insert(got.end(), samples.begin(), samples.end());
    }
    const std::vector<float> want(truth.begin(), truth.begin() + compared * channels);
    EXPECT_EQ(audiotest::firstDifference(got, want), -1);
}
