// Recordings with MPEG audio or AC-3 sound cut in the middle of a frame, as a recorder or a copy
// leaves them: MP2 in MPEG program streams, DVD VOBs and transport streams, and AC-3 as a raw
// stream and in AVI (its picture at a low rate, so that the cuts run through sound), files so small
// that the opening pass reads them whole (their packets, the cut one last, are then handed over
// from what it buffered, the file not read again), 1.3 s long so that no cut falls on an AC-3
// frame's edge. Just written, the sound up to the cut is answered only where the finished file's
// decode bears it out: the frame the cut runs through is not answered, the range past it waits. At
// rest, the cut file reads as FFmpeg decodes the same bytes; grown to its whole length, as FFmpeg
// decodes the finished file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "AudioTestSupport.h"
#include "ProbeOracle.h"
#include "engine/audio/AudioWrittenEnd.h"
#include "engine/open/MediaFile.h"
#include "support/TestSupport.h"
#include "support/Mp4BoxBytes.h"

using namespace audiotest;
namespace fs = std::filesystem;

namespace {

struct CutRecording {
    const char* name;
    const char* extension;
    std::vector<std::string> output;  // the ffmpeg output options: sound, picture, muxer
    double seconds;
};

const std::vector<std::string> mp2Sound{"-c:a", "mp2", "-b:a", "192k"};
const std::vector<std::string> ac3Sound{"-c:a", "ac3", "-b:a", "192k"};

std::vector<std::string> with(std::vector<std::string> sound, std::initializer_list<const char*> more) {
    sound.insert(sound.end(), more.begin(), more.end());
    return sound;
}

const CutRecording cutRecordings[] = {
    {"ps", ".mpg", with(mp2Sound, {"-c:v", "mpeg2video", "-f", "mpeg"}), 6},
    {"vob", ".vob", with(mp2Sound, {"-c:v", "mpeg2video", "-f", "vob"}), 6},
    {"ts", ".ts",
     with(mp2Sound, {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-threads", "1", "-f", "mpegts"}), 6},
    {"ac3_read_whole_when_opened", ".ac3", with(ac3Sound, {"-vn", "-f", "ac3"}), 1.3},
    {"avi_ac3_read_whole_when_opened", ".avi", with(ac3Sound, {"-c:v", "mpeg4", "-b:v", "24k", "-f", "avi"}),
     1.3},
};

// The cuts: 4 places a sixteenth of the file apart from its middle on, none on a frame's or a
// pack's edge by design (odd offsets).
constexpr int kCuts = 4;
std::size_t cutAt(std::size_t size, int i) { return (size / 2 + size * static_cast<std::size_t>(i) / 16) | 1; }

// The samples delivered by one read, interleaved, whatever its result.
struct DeliveredRead {
    NrResult result;
    std::int64_t delivered = 0;
    std::vector<float> interleaved;
};

DeliveredRead readDelivered(nr_file* file, const AudioOutputFormat& format, std::int64_t count) {
    ReadResult read = readSamples(file, format, 0, count, true);
    return DeliveredRead{read.result, read.outcome.samplesDelivered, std::move(read.interleaved)};
}

std::vector<float> head(const std::vector<float>& all, std::size_t count) {
    return std::vector<float>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(count, all.size())));
}

}  // namespace

class CutSoundFrame : public ::testing::TestWithParam<CutRecording> {};

TEST_P(CutSoundFrame, JustWrittenAnswersNoSampleOfTheCutFrameAtRestReadsAsTheCutBytesDecodeGrownAsTheWhole) {
    const CutRecording& recording = GetParam();
    zeltest::TempDir dir;
    const fs::path finished = dir.path() / (std::string("finished") + recording.extension);
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=size=160x90:rate=25", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=48000", "-t", std::to_string(recording.seconds),
                                  "-pix_fmt", "yuv420p", "-fflags", "+bitexact"};
    argv.insert(argv.end(), recording.output.begin(), recording.output.end());
    argv.push_back(finished.string());
    const ChildOutput made = runChild(argv);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<float> truth = ffmpegSamplesOnPictureTime(finished.string());
    const std::string bytes = zeltest::readFileBytes(finished);
    ASSERT_GT(truth.size(), static_cast<std::size_t>(48000 * (recording.seconds - 0.5)));

    int withheld = 0;
    for (int i = 0; i < kCuts; ++i) {
        const std::size_t cut = cutAt(bytes.size(), i);
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(bytes.size()));
        const fs::path path = dir.path() / (std::string("cut") + recording.extension);
        zeltest::writeBytes(path, bytes.substr(0, cut));
        const std::vector<float> cutDecode = ffmpegSamplesOnPictureTime(path.string());

        zeltest::markJustWritten(path);
        AudioOutputFormat format;
        nr_file* file = openAudio(path.string(), &format);
        ASSERT_NE(file, nullptr);
        const int channels = format.layout.nb_channels;
        const std::int64_t all = static_cast<std::int64_t>(truth.size()) / channels + 48000;
        for (int round = 0; round < 2; ++round) {
            zeltest::markJustWritten(path);
            const DeliveredRead read = readDelivered(file, format, all);
            EXPECT_TRUE(isSoundNotYetWritten(read.result)) << round << ": " << read.result.code;
            // Every sample answered is the finished file's; the last packet's frames before the cut wait.
            EXPECT_EQ(firstDifference(read.interleaved, head(truth, read.interleaved.size())), -1) << round;
            EXPECT_GT(read.delivered, static_cast<std::int64_t>(cutDecode.size()) / channels - 12000) << round;
            if (round == 0 && read.delivered < static_cast<std::int64_t>(cutDecode.size()) / channels) ++withheld;
        }

        zeltest::dateBack(path);
        const DeliveredRead atRest = readDelivered(file, format, all);
        EXPECT_TRUE(atRest.result.ok()) << atRest.result.code << " " << atRest.result.details;
        EXPECT_EQ(firstDifference(atRest.interleaved, cutDecode), -1);

        // The writer goes on to the end: the frame that was cut is read whole.
        zeltest::appendBytes(path, bytes.substr(cut));
        zeltest::markJustWritten(path);
        const DeliveredRead grown = readDelivered(file, format, all);
        EXPECT_EQ(firstDifference(grown.interleaved, head(truth, grown.interleaved.size())), -1);
        EXPECT_GT(grown.delivered, static_cast<std::int64_t>(cutDecode.size()) / channels);
        CloseMediaFile(&file);
    }
    // The cuts ran through frames the decoder answers in part: they were held back.
    EXPECT_GT(withheld, 0);
}

INSTANTIATE_TEST_SUITE_P(Recordings, CutSoundFrame, ::testing::ValuesIn(cutRecordings),
                         [](const ::testing::TestParamInfo<CutRecording>& info) {
                             return std::string(info.param.name);
                         });

namespace {

using zeltest::topLevelBoxEnds;

// Reads on in blocks from `position` as a host does until a read answers fewer samples than asked
// and ok, or fails, or answers "not yet written" twice at one position (the host asks again); the
// samples answered (also by a read answered "not yet written") are appended, interleaved.
NrResult readOnFrom(nr_file* file, const AudioOutputFormat& format, std::int64_t& position,
                    std::vector<float>& answered, std::int64_t until = INT64_MAX) {
    constexpr std::int64_t block = 4800;
    const int channels = format.layout.nb_channels;
    std::int64_t refusedAt = -1;
    for (;;) {
        std::vector<std::vector<float>> planes(static_cast<std::size_t>(channels), std::vector<float>(block, -7.0f));
        std::vector<float*> pointers;
        for (auto& plane : planes) pointers.push_back(plane.data());
        AudioChannelBuffers dest{pointers.data(), block, channels};
        AudioReadOutcome outcome;
        const NrResult result = readNrAudioFrame(file, &outcome, &dest, position, block, &format);
        const std::int64_t n = result.ok() || isSoundNotYetWritten(result) ? outcome.samplesDelivered : 0;
        for (std::int64_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c) answered.push_back(planes[c][i]);
        position += n;
        if (isSoundNotYetWritten(result) && position != refusedAt) {
            refusedAt = position;
            continue;
        }
        if (!result.ok() || n < block || position >= until) return result;
    }
}

}  // namespace

// A fragmented MP4 recording (H.264 and AAC, a fragment per key picture) grown by whole fragments
// while its sound is read on: FFmpeg's MP4 demuxer indexed the fragments the file held when it
// opened, and the end of that index lies at a whole box of the grown file. The sound read on from
// where it stopped, with no seek, is the finished file's decode: not silence and not cut short at
// the old index's end, also when the reading stopped short of that end before the file grew (the
// demuxer then meets it in the grown file). Just written, the grown file's own end may wait; at
// rest, the whole sound reads.
struct GrownWhileRead {
    const char* name;
    bool stopShortOfIndexEnd;  // the first reading stops 2 s in, before the end of the sound held
    bool grownAtRest;          // the file is at rest once grown (else just written, then at rest)
};

const GrownWhileRead grownWhileReadCases[] = {
    {"stopped_short_just_written", true, false},
    {"stopped_short_at_rest", true, true},
    {"stopped_at_index_end_just_written", false, false},
};

class FragmentedSoundGrownWhileRead : public ::testing::TestWithParam<GrownWhileRead> {};

TEST_P(FragmentedSoundGrownWhileRead, ReadsOnPastTheOldIndexAsTheFinishedFileDecodes) {
    const GrownWhileRead& row = GetParam();
    zeltest::TempDir dir;
    const fs::path whole = dir.path() / "whole.mp4";
    const ChildOutput made = runChild(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-f", "lavfi",
         "-i", "sine=frequency=440:sample_rate=48000", "-t", "8", "-c:v", "libx264", "-preset", "veryfast", "-g", "25",
         "-bf", "2", "-threads", "1", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "96k", "-fflags", "+bitexact",
         "-movflags", "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4", whole.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<float> truth = ffmpegSamplesOnPictureTime(whole.string());
    const std::string bytes = zeltest::readFileBytes(whole);
    const std::vector<std::size_t> ends = topLevelBoxEnds(bytes);
    // ftyp, moov, then a moof and an mdat per fragment: the file opened holds the first three.
    ASSERT_GE(ends.size(), 2u + 2 * 8);
    const std::size_t opened = ends[1 + 2 * 3];
    const fs::path path = dir.path() / "recording.mp4";
    zeltest::writeBytes(path, bytes.substr(0, opened));
    zeltest::markJustWritten(path);

    AudioOutputFormat format;
    nr_file* file = openAudio(path.string(), &format);
    ASSERT_NE(file, nullptr);
    const int channels = format.layout.nb_channels;
    const std::int64_t total = static_cast<std::int64_t>(truth.size()) / channels;
    std::vector<float> answered;
    std::int64_t position = 0;
    zeltest::markJustWritten(path);
    readOnFrom(file, format, position, answered, row.stopShortOfIndexEnd ? 2 * kBeepRate : INT64_MAX);
    EXPECT_GE(position, 2 * kBeepRate);
    EXPECT_LT(position, total / 2);
    EXPECT_EQ(firstDifference(answered, head(truth, answered.size())), -1) << "before growing";

    zeltest::appendBytes(path, bytes.substr(opened));
    if (row.grownAtRest) {
        zeltest::dateBack(path);
    } else {
        zeltest::markJustWritten(path);
        readOnFrom(file, format, position, answered);
        EXPECT_EQ(firstDifference(answered, head(truth, answered.size())), -1) << "grown, just written";
        // Only the last fragment's sound may wait for the file to come to rest.
        EXPECT_GT(position, total - kBeepRate * 3 / 2) << "grown, just written";
        zeltest::dateBack(path);
    }
    const NrResult rest = readOnFrom(file, format, position, answered);
    EXPECT_TRUE(rest.ok()) << rest.code << " " << rest.details;
    EXPECT_EQ(position, total);
    EXPECT_EQ(firstDifference(answered, truth), -1);
    CloseMediaFile(&file);
}

INSTANTIATE_TEST_SUITE_P(Growths, FragmentedSoundGrownWhileRead, ::testing::ValuesIn(grownWhileReadCases),
                         [](const ::testing::TestParamInfo<GrownWhileRead>& info) {
                             return std::string(info.param.name);
                         });
