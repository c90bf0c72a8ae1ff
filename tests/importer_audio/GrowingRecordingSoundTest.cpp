// Sound of a Matroska recording (H.264 with AAC, AAC that pauses, or FLAC encoded as it goes), and
// of a fragmented MP4 recording with AAC as live recorders write it, read while it is written. Sound
// the file does not hold yet is never answered as sound: the engine answers a range past the
// written end as not yet written (with the samples before that end delivered), the host's clip
// refuses it inside the clip's described length (the host asks again) and answers silence past it;
// once the file holds the sound, it is delivered as FFmpeg decodes the finished file (on the
// picture's time line), also a range first answered with silence and asked for again and again:
// nothing silent is kept. A clip opened before the file held any of the sound places it as a clip of
// the finished file does. The recorder is FFmpeg's own muxer fed a source's
// packets; the file grows in blocks of 16 KiB, as a muxer's buffered output reaches the disk,
// while clips opened on the way read it.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "AudioClip.h"
#include "AudioTestSupport.h"
#include "ProbeOracle.h"
#include "RecordingWriter.h"
#include "host/SimHost.h"
#include "engine/audio/AudioWrittenEnd.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using recordingtest::writeInPlace;

namespace {

constexpr std::size_t kBlock = 16 * 1024;
constexpr std::uint32_t kSamples = 4800;

struct Tally {
    int answered = 0;
    int refused = 0;
    int silentPastDescribed = 0;
    std::vector<std::string> wrong;
};

// One block of the clip's sound from `position` (channel 0) against the finished file's decode.
// Answered: the sound as far as the truth goes; silence after it only past the clip's described
// length (and past the sound's end). Refused: only while sound there is not written yet.
void readBlock(simhost::SimClip& clip, const recordingtest::RecordingFile& file, std::int64_t position,
               const std::vector<float>& truth, bool finished, const std::string& when, Tally& tally) {
    file.stamp();
    const simhost::AudioRead read = clip.readAudio(position, kSamples);
    const std::string where = "block at " + std::to_string(position) + " " + when;
    if (read.result != imNoErr) {
        tally.refused += 1;
        if (finished || read.result != imDecompressionError) tally.wrong.push_back(where + " refused");
        return;
    }
    tally.answered += 1;
    const std::vector<float>& got = read.channels.at(0);
    std::int64_t same = 0;
    while (same < kSamples && position + same < static_cast<std::int64_t>(truth.size()) &&
           got[same] == truth[position + same])
        ++same;
    const bool restSilent = std::all_of(got.begin() + same, got.end(), [](float v) { return v == 0.0f; });
    const std::int64_t firstOther = position + same;
    const bool pastSound = firstOther >= static_cast<std::int64_t>(truth.size());
    if (same == kSamples || (restSilent && pastSound)) return;
    if (!finished && restSilent && firstOther >= clip.info.audioDurationSamples) {
        tally.silentPastDescribed += 1;
        return;
    }
    tally.wrong.push_back(where + " differs from sample " + std::to_string(firstOther));
}

struct Recorded {
    recordingtest::RecordedBytes bytes;
    std::string extension;  // the recording's file name ending
    std::vector<float> truth;  // FFmpeg's decode of the finished file on the picture's time line, channel 0
};

// Records the source's packets as a recorder does (the sound copied, or a tone encoded to FLAC as
// it goes), into Matroska unless other options are given; the truth is FFmpeg's decode of the
// finished file with the extra options.
void record(const fs::path& source, const fs::path& scratch, recordingtest::RecordedSound sound,
            const std::vector<std::string>& extra, Recorded& out,
            recordingtest::RecordingOptions options = {"matroska", recordingtest::RecordedSound::copied, 440}) {
    options.sound = sound;
    ASSERT_TRUE(recordingtest::recordWhole(source, scratch, options, out.bytes));
    out.extension = scratch.extension().string();
    const std::vector<float> all = audiotest::ffmpegSamplesOnPictureTime(scratch.string(), extra);
    const int channels = probeJson(scratch.string(), {"-show_streams", "-select_streams", "a:0"})["streams"][0]["channels"].GetInt();
    for (std::size_t i = 0; i < all.size(); i += static_cast<std::size_t>(channels)) out.truth.push_back(all[i]);
}

enum class Sound {
    aac,        // the fixture's AAC sound
    pausedAac,  // AAC that pauses from 2 s to 4 s
    flac,       // a tone encoded to FLAC while recording (restarts by a seek, not a new input)
    fragmentedMp4Aac,  // the fixture's AAC in a fragmented MP4 (a fragment per key picture)
};

class GrowingRecordingSound : public ::testing::TestWithParam<Sound> {
protected:
    static void SetUpTestSuite() {
        folder = std::make_unique<zeltest::TempDir>();
        const fs::path& at = folder->path();
        using recordingtest::RecordedSound;
        record(zeltest::fixturePath("h264_aac.mp4"), at / "aac.mkv", RecordedSound::copied, {}, recorded[0]);
        // The pause: the AAC packets of 2 s to 4 s dropped. The recording places the sound after
        // it by its time, as the command line's aresample=async=1.
        const fs::path source = at / "paused_sound.mp4";
        const ChildOutput child = runChild(
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=6",
             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=6", "-c:v", "libx264", "-preset",
             "veryfast", "-bf", "2", "-g", "25", "-threads", "2", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "96k",
             "-bsf:a", "noise=drop=between(n\\,94\\,186)", source.string()});
        ASSERT_EQ(child.status, 0) << child.err;
        record(source, at / "paused.mkv", RecordedSound::copied, {"-af", "aresample=async=1"}, recorded[1]);
        record(zeltest::fixturePath("h264_aac.mp4"), at / "flac.mkv", RecordedSound::flac, {}, recorded[2]);
        record(zeltest::fixturePath("h264_aac.mp4"), at / "fragmented.mp4", RecordedSound::copied, {}, recorded[3],
               {"mp4", RecordedSound::copied, 440, "movflags=frag_keyframe+empty_moov"});
    }
    static void TearDownTestSuite() {
        for (Recorded& r : recorded) r = Recorded{};
        folder.reset();
    }
    static const Recorded& recording(Sound sound) { return recorded[static_cast<int>(sound)]; }
    static std::unique_ptr<zeltest::TempDir> folder;
    static Recorded recorded[4];
};

std::unique_ptr<zeltest::TempDir> GrowingRecordingSound::folder;
Recorded GrowingRecordingSound::recorded[4];

}  // namespace

// With the sound paused for 2 s as well: its silence is placed only once the sound after it is
// written, never in place of sound still to come.
TEST_P(GrowingRecordingSound, ClipsReadWhileItGrowsAnswerNoSoundForUnwrittenAndAllOnceFinished) {
    ASSERT_TRUE(simhost::coreEntryAvailable());
    simhost::SimHost host(simhost::coreEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    const Recorded& recorded = recording(GetParam());
    const std::string& live = recorded.bytes.live;
    const std::vector<float>& truth = recorded.truth;
    ASSERT_GT(live.size(), 4 * kBlock);
    ASSERT_GT(truth.size(), 3u * 48000u);
    zeltest::TempDir dir;
    const std::int64_t end = static_cast<std::int64_t>(truth.size()) + kSamples;

    const fs::path growing = dir.path() / ("growing" + recorded.extension);
    { std::ofstream(growing, std::ios::binary) << live.substr(0, 2 * kBlock); }
    // Being written until the recorder stops, and finished then by the container's mark.
    const recordingtest::RecordingFile recording(growing);
    std::vector<std::unique_ptr<simhost::SimClip>> clips;
    Tally whileGrowing;
    // A clip that asks for one range near the sound's end twice while it is not written yet (a
    // host keeps the copy of a range asked for twice), and once more when the recording is done.
    recording.stamp();
    auto repeating = host.openClip(growing.string());
    ASSERT_TRUE(repeating->opened());
    const std::int64_t repeated = static_cast<std::int64_t>(truth.size()) - 2 * kSamples;
    for (int i = 0; i < 2; ++i) readBlock(*repeating, recording, repeated, truth, false, "early", whileGrowing);
    for (std::size_t size = 2 * kBlock;; size = std::min(size + kBlock, live.size())) {
        writeInPlace(growing, live.substr(0, size));
        recording.stamp();
        clips.push_back(host.openClip(growing.string()));
        ASSERT_TRUE(clips.back()->opened()) << size;
        const std::string when = "at " + std::to_string(size) + " bytes";
        // The first clip and the newest: from the start past the end of the sound.
        for (simhost::SimClip* clip : {clips.front().get(), clips.back().get()})
            for (std::int64_t position = 0; position < end; position += kSamples)
                readBlock(*clip, recording, position, truth, false, when, whileGrowing);
        if (size == live.size()) break;
    }
    std::printf("grown in %zu steps: %d answered, %d refused, %d silent past the described length, %zu wrong\n",
                clips.size(), whileGrowing.answered, whileGrowing.refused, whileGrowing.silentPastDescribed,
                whileGrowing.wrong.size());
    EXPECT_TRUE(whileGrowing.wrong.empty()) << whileGrowing.wrong.size() << " wrong, first: " << whileGrowing.wrong[0];
    EXPECT_GT(whileGrowing.silentPastDescribed, 0) << "no read met the unwritten end";

    // The recorder stops: every clip reads the whole sound, the range first answered with silence too.
    writeInPlace(growing, recorded.bytes.finished);
    Tally done;
    readBlock(*repeating, recording, repeated, truth, true, "finished, asked for again", done);
    for (auto& clip : clips)
        for (std::int64_t position = 0; position < end; position += kSamples)
            readBlock(*clip, recording, position, truth, true, "finished", done);
    EXPECT_EQ(done.refused, 0);
    EXPECT_TRUE(done.wrong.empty()) << done.wrong.size() << " wrong, first: " << done.wrong[0];
    EXPECT_TRUE(host.messages().empty()) << host.messages()[0].title;
    EXPECT_EQ(repeating->close(), imNoErr);
    for (auto& clip : clips) EXPECT_EQ(clip->close(), imNoErr);
    EXPECT_EQ(host.balance().describe(), "");
}

// Host-style channel buffers of `count` samples each, filled with a marker.
struct Planes {
    Planes(int channels, std::int64_t count)
        : samples(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(count))) {
        for (auto& plane : samples) pointers.push_back(plane.data());
        mark();
    }
    void mark() {
        for (auto& plane : samples) std::fill(plane.begin(), plane.end(), audioimporttest::untouched);
    }
    std::vector<float> first(std::int64_t count) const {
        return std::vector<float>(samples[0].begin(), samples[0].begin() + count);
    }
    std::vector<std::vector<float>> samples;
    std::vector<float*> pointers;
};

std::vector<float> slice(const std::vector<float>& all, std::int64_t from, std::int64_t count) {
    return std::vector<float>(all.begin() + from, all.begin() + from + count);
}

// One decoding object kept open on the recording's first part, read by the engine and by the
// audio import directly: at the written end and after the rest is written. With the pause, that
// part ends in it: the picture goes on, the sound after the pause is not written yet.
TEST_P(GrowingRecordingSound, ReadsPastTheWrittenEndAreNotAnsweredAsSoundAndReadOnOnceWritten) {
    // A fragmented MP4 describes the length its written fragment headers promise, which reaches past
    // the sound written; the clip test above covers its reads.
    if (GetParam() == Sound::fragmentedMp4Aac) GTEST_SKIP() << "Matroska recordings only";
    const Recorded& recorded = recording(GetParam());
    zeltest::TempDir dir;
    const std::vector<float>& truth = recorded.truth;
    const std::int64_t total = static_cast<std::int64_t>(truth.size());
    const fs::path growing = dir.path() / ("growing" + recorded.extension);
    { std::ofstream(growing, std::ios::binary) << recorded.bytes.live.substr(0, 5 * kBlock); }
    const recordingtest::RecordingFile recording(growing);
    recording.stamp();
    audioimporttest::AudioClip clip(growing.string());
    ASSERT_TRUE(clip.open());
    AudioOutputFormat format = clip.header().output;
    format.sampleRate = clip.header().sampleRate;
    const int channels = clip.channels();
    const std::int64_t described =
        av_rescale_rnd(clip.header().audioDurationMicros, format.sampleRate, 1000000, AV_ROUND_NEAR_INF);
    ASSERT_LT(described, total / 2);

    // The engine: from the start past the written end, twice (the second read knows the end),
    // then from past the end alone.
    Planes whole(channels, total);
    AudioChannelBuffers dest{whole.pointers.data(), total, channels};
    std::int64_t written = -1;
    for (int i = 0; i < 2; ++i) {
        AudioReadOutcome outcome;
        recording.stamp();
        const NrResult result = readNrAudioFrame(clip.file(), &outcome, &dest, 0, total, &format);
        EXPECT_TRUE(isSoundNotYetWritten(result)) << result.code << " " << result.details;
        EXPECT_GE(outcome.samplesDelivered, described);
        EXPECT_LT(outcome.samplesDelivered, total / 2);
        if (written < 0) written = outcome.samplesDelivered;
        EXPECT_EQ(outcome.samplesDelivered, written);
        EXPECT_EQ(audiotest::firstDifference(whole.first(written), slice(truth, 0, written)), -1);
    }
    {
        AudioReadOutcome outcome;
        recording.stamp();
        const NrResult result = readNrAudioFrame(clip.file(), &outcome, &dest, written + 100, kSamples, &format);
        EXPECT_TRUE(isSoundNotYetWritten(result)) << result.code;
        EXPECT_EQ(outcome.samplesDelivered, 0);
    }

    // The import: past the described length, silence and success; inside a described length that
    // reaches past the written end (as a length estimate may), a refusal the host asks again.
    const std::int64_t unwritten = written + 2 * kSamples;
    recording.stamp();
    const audioimporttest::AudioClip::Block past = clip.request(unwritten, kSamples);
    EXPECT_EQ(past.outcome.answer, AudioImportAnswer::ok);
    EXPECT_FALSE(past.outcome.message.has_value());
    EXPECT_TRUE(std::all_of(past.planes[0].begin(), past.planes[0].end(), [](float v) { return v == 0.0f; }));
    NrFileHeader longer = clip.header();
    longer.audioDurationMicros = total * 1000000 / format.sampleRate;
    Planes block(channels, kSamples);
    recording.stamp();
    const AudioImportOutcome inside =
        importClipAudio(clip.state(), 42, clip.file(), longer, {unwritten, kSamples, block.pointers.data()});
    EXPECT_EQ(inside.answer, AudioImportAnswer::decompressionError);
    EXPECT_FALSE(inside.message.has_value());

    // The rest written: the same object reads the whole sound, and the import the same ranges (the
    // file finished by the container's mark, however recently written).
    writeInPlace(growing, recorded.bytes.finished);
    whole.mark();
    AudioReadOutcome outcome;
    recording.stamp();
    const NrResult result = readNrAudioFrame(clip.file(), &outcome, &dest, 0, total, &format);
    ASSERT_TRUE(result.ok()) << result.code << " " << result.details;
    EXPECT_EQ(outcome.samplesDelivered, total);
    EXPECT_EQ(audiotest::firstDifference(whole.first(total), truth), -1);
    for (const NrFileHeader* header : {&clip.header(), static_cast<const NrFileHeader*>(&longer)}) {
        block.mark();
        recording.stamp();
        const AudioImportOutcome now =
            importClipAudio(clip.state(), 42, clip.file(), *header, {unwritten, kSamples, block.pointers.data()});
        EXPECT_EQ(now.answer, AudioImportAnswer::ok);
        EXPECT_EQ(audiotest::firstDifference(block.first(kSamples), slice(truth, unwritten, kSamples)), -1);
    }
}

std::string soundName(const ::testing::TestParamInfo<Sound>& info) {
    switch (info.param) {
        case Sound::aac: return "aac";
        case Sound::pausedAac: return "paused_aac";
        case Sound::flac: return "flac";
        case Sound::fragmentedMp4Aac: return "fragmented_mp4_aac";
    }
    return "unknown";
}

INSTANTIATE_TEST_SUITE_P(Recordings, GrowingRecordingSound, ::testing::Values(Sound::aac, Sound::pausedAac, Sound::flac,
                                                                    Sound::fragmentedMp4Aac),
                         soundName);
