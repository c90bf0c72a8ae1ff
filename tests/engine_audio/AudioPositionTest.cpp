// Reading by sample position: continuing forward versus restarting, the end of the stream, the
// first read of AAC, a change of output format, bad requests and streams without samples.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "AudioTestSupport.h"
#include "engine/open/MediaFile.h"
#include "support/TestSupport.h"

using namespace audiotest;

namespace {

// Turns positions counted per channel into indexes of the interleaved vector: with 2 channels,
// first 100 and count 50 it copies elements 200 to 299. Nothing is clamped, so first + count must
// not pass the end of the samples.
std::vector<float> slice(const std::vector<float>& samples, int channels, std::int64_t first, std::int64_t count) {
    return std::vector<float>(samples.begin() + first * channels, samples.begin() + (first + count) * channels);
}

// A request 10,000 samples past the decoder's position decodes on; 10,001 restarts the stream.
TEST(AudioPosition, ContinueWindowBoundary) {
    const std::string path = fixture("flac_51_96k.flac");
    const std::vector<float> expected = ffmpegSamples(path);
    // Each gap gets a newly opened file, so the position and seek count left by one case cannot
    // affect the other.
    for (const std::int64_t gap : {10000, 10001}) {
        AudioOutputFormat format;
        nr_file* file = openAudio(path, &format);
        ASSERT_NE(file, nullptr);
        const int channels = format.layout.nb_channels;
        ASSERT_TRUE(readSamples(file, format, 0, 100).result.ok());
        // The gap is measured from the decoder's position, not from the end of the 100 samples
        // delivered. The decoder has gone further than that, which is why the cursor is read back
        // here and checked to be above 100.
        const std::int64_t cursor = file->nr_audio_stream.cursor;
        const std::int32_t seeks = file->aud_format_ctx.seek_count;
        ASSERT_GT(cursor, 100);
        const ReadResult read = readSamples(file, format, cursor + gap, 500);
        ASSERT_TRUE(read.result.ok()) << read.result.details;
        // Both ways must give the same samples, so the seek count is what tells decoding on from
        // restarting: unchanged for 10,000, one higher for 10,001.
        EXPECT_EQ(file->aud_format_ctx.seek_count, seeks + (gap > 10000 ? 1 : 0)) << gap;
        EXPECT_EQ(firstDifference(read.interleaved, slice(expected, channels, cursor + gap, 500)), -1) << gap;
        CloseMediaFile(&file);
    }
}

// A read that runs past the end delivers the rest and records the last sample; later requests
// past it deliver nothing without touching the input; one before it starts over.
TEST(AudioPosition, ShortLastReadThenNothing) {
    const std::string path = fixture("pcm.wav");
    const std::vector<float> expected = ffmpegSamples(path);
    AudioOutputFormat format;
    nr_file* file = openAudio(path, &format);
    ASSERT_NE(file, nullptr);
    const int channels = format.layout.nb_channels;
    const std::int64_t total = static_cast<std::int64_t>(expected.size()) / channels;

    // Puts the decoder near the end first. The next request, at total - 100, is then less than
    // 10,000 samples ahead and falls within the continue window.
    ASSERT_TRUE(readSamples(file, format, total - 9000, 100).result.ok());
    const ReadResult last = readSamples(file, format, total - 100, 300);
    ASSERT_TRUE(last.result.ok());
    EXPECT_EQ(last.outcome.samplesDelivered, 100);
    // The byte count is that of one channel's plane, not of all channels together: 100 samples of
    // 4-byte floats make 400.
    EXPECT_EQ(last.outcome.bytesWritten, 100 * 4);
    EXPECT_EQ(firstDifference(last.interleaved, slice(expected, channels, total - 100, 100)), -1);
    // The field holds the index of the last sample, not a count, hence total - 1.
    EXPECT_EQ(file->nr_audio_stream.stream_end_sample, total - 1);

    // Taken once the end is known. The request a million samples past it lies far outside the
    // continue window, so an unchanged count shows that the recorded end answered it and not a
    // restart.
    const std::int32_t seeks = file->aud_format_ctx.seek_count;
    for (const std::int64_t first : {total, total + 200, total + 1000000}) {
        const ReadResult after = readSamples(file, format, first, 50);
        EXPECT_TRUE(after.result.ok());
        // The outcome still names the requested position when no samples come with it.
        EXPECT_EQ(after.outcome.firstSample, first);
        EXPECT_EQ(after.outcome.samplesDelivered, 0);
        EXPECT_EQ(after.outcome.bytesWritten, 0);
    }
    EXPECT_EQ(file->aud_format_ctx.seek_count, seeks);

    // Fits the end exactly: 50 samples from total - 50 finish on the last one, so a full read is
    // still due after the end has been recorded.
    const ReadResult before = readSamples(file, format, total - 50, 50);
    ASSERT_TRUE(before.result.ok());
    EXPECT_EQ(firstDifference(before.interleaved, slice(expected, channels, total - 50, 50)), -1);
    CloseMediaFile(&file);
}

// A request that starts past the end of a stream records the stream's own last sample.
TEST(AudioPosition, RequestWithinWindowPastTheEndRecordsTheTrueEnd) {
    const std::string path = fixture("pcm.wav");
    // Divides by the two channels of pcm.wav to get samples per channel; the format is not known
    // until the file is opened.
    const std::int64_t total = static_cast<std::int64_t>(ffmpegSamples(path).size()) / 2;
    AudioOutputFormat format;
    nr_file* file = openAudio(path, &format);
    ASSERT_NE(file, nullptr);
    // Leaves the decoder about 4,500 samples short of the next request, so it decodes on through
    // the real end instead of restarting beyond it.
    ASSERT_TRUE(readSamples(file, format, total - 4000, 100).result.ok());
    const ReadResult past = readSamples(file, format, total + 500, 100);
    ASSERT_TRUE(past.result.ok());
    EXPECT_EQ(past.outcome.samplesDelivered, 0);
    // The end must come from the samples decoded, not from the request, which began at total +
    // 500.
    EXPECT_EQ(file->nr_audio_stream.stream_end_sample, total - 1);
    // Recording the end must not hide what lies before it: of the 100 samples asked for, the 10
    // that remain are delivered.
    const ReadResult tail = readSamples(file, format, total - 10, 100);
    EXPECT_EQ(tail.outcome.samplesDelivered, 10);
    CloseMediaFile(&file);
}

// AAC right after opening is read from the demuxer's start without repositioning.
TEST(AudioPosition, AacFirstReadNeedsNoRepositioning) {
    AudioOutputFormat format;
    nr_file* file = openAudio(fixture("aac.m4a"), &format);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(readSamples(file, format, 0, 100).result.ok());
    EXPECT_EQ(file->aud_format_ctx.seek_count, 0);
    EXPECT_EQ(file->nr_audio_stream.input_reopened, 0);
    // A far request reopens the input; later repositioning keeps reopening.
    ASSERT_TRUE(readSamples(file, format, 100000, 100).result.ok());
    // 100,000 is far beyond the continue window after a read of 100 samples, so this request has
    // to reposition, and it does so once.
    EXPECT_EQ(file->nr_audio_stream.input_reopened, 1);
    EXPECT_EQ(file->aud_format_ctx.seek_count, 1);
    CloseMediaFile(&file);
}

// A file written over by another while open: reads are refused with the changed-file message and
// the old input is kept; once the same bytes are back, reading from the start works again.
TEST(AudioPosition, ReopenRefusesAChangedFile) {
    // Works on a copy, because the test overwrites the file and the fixture is shared with other
    // tests.
    zeltest::TempDir dir;
    const std::filesystem::path path = dir.path() / "clip.m4a";
    std::filesystem::copy_file(fixture("aac.m4a"), path);
    // Decoded before the overwrite, since FFmpeg reads whatever is at the path when it runs.
    const std::vector<float> expected = ffmpegSamples(path.string());
    AudioOutputFormat format;
    nr_file* file = openAudio(path.string(), &format);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(readSamples(file, format, 0, 1000).result.ok());

    std::filesystem::copy_file(fixture("opus.ogg"), path, std::filesystem::copy_options::overwrite_existing);
    takeLogLines();
    // After 1,000 samples, 50,000 is outside the continue window, so the input has to be reopened
    // and the other file's bytes are met. A nearer request could be served by decoding on.
    const ReadResult refused = readSamples(file, format, 50000, 100);
    EXPECT_EQ(refused.result.code, nrError);
    EXPECT_EQ(refused.result.message, "File changed while open: " + path.string());
    // The refused reopen must leave the file usable: the old context is still there and the
    // reopened mark is not set. The read after the bytes are restored depends on this.
    EXPECT_NE(file->aud_format_ctx.ctx, nullptr);
    EXPECT_EQ(file->nr_audio_stream.input_reopened, 0);

    std::filesystem::copy_file(fixture("aac.m4a"), path, std::filesystem::copy_options::overwrite_existing);
    // Going back to 0 needs repositioning again. The file has been written twice since it was
    // opened, so a rewrite with equal content must not count as a change.
    const ReadResult again = readSamples(file, format, 0, 2000);
    ASSERT_TRUE(again.result.ok()) << again.result.details;
    EXPECT_EQ(firstDifference(again.interleaved, slice(expected, 1, 0, 2000)), -1);
    CloseMediaFile(&file);
}

// Asking for another output format than before starts over in that format.
TEST(AudioPosition, OutputFormatChangeStartsOver) {
    const std::string path = fixture("vorbis.ogg");
    const std::vector<float> resampled = ffmpegSamples(path, {"-ar", "44100"});
    AudioOutputFormat format;
    nr_file* file = openAudio(path, &format);
    ASSERT_NE(file, nullptr);
    // Moves the decoder past the place asked for next: sample 20,000 at 44,100 Hz is about sample
    // 21,769 at 48,000 Hz, which is behind 30,000.
    ASSERT_TRUE(readSamples(file, format, 0, 30000).result.ok());
    AudioOutputFormat other = format;
    // Only the rate differs; layout and sample format stay, so the rate alone must be enough to
    // start over.
    other.sampleRate = 44100;
    // Drops the lines logged so far, so that those checked below come from the read in the new
    // format.
    takeLogLines();
    const ReadResult read = readSamples(file, other, 20000, 5000);
    ASSERT_TRUE(read.result.ok()) << read.result.details;
    const std::vector<std::string> lines = takeLogLines();
    EXPECT_THAT(lines, ::testing::Contains("[AUDIO] nr_file#" + std::to_string(file->id) +
                                           " role=playback parent_nr_file_id=-1 swr_config frame_fmt=fltp "
                                           "frame_rate=48000 frame_layout=mono codec_rate=48000 codec_layout=mono "
                                           "resolved_rate=48000 resolved_layout=mono dst_rate=44100 dst_layout=mono "
                                           "dst_fmt=fltp"));
    // The position and count are logged as requested, in samples of the output rate, not converted
    // to the stream's 48,000 Hz.
    EXPECT_THAT(lines, ::testing::Contains("TRACE ZELKOR CORE readNrAudioFrame(nr_file" + std::to_string(file->id) +
                                           ", 20000, 5000);"));
    ASSERT_EQ(read.outcome.samplesDelivered, 5000);
    const std::vector<float> want = slice(resampled, 1, 20000, 5000);
    // Resampled values are compared within a tolerance, not bit for bit as elsewhere in these
    // tests. The assertion stops at the first bad sample instead of reporting thousands.
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(read.interleaved[i], want[i], 1e-3f) << i;
    CloseMediaFile(&file);
}

// Requests the host's buffers cannot hold, or that make no sense, fail without writing.
TEST(AudioPosition, BadRequestsFail) {
    AudioOutputFormat format;
    nr_file* file = openAudio(fixture("pcm.wav"), &format);
    ASSERT_NE(file, nullptr);
    float left[64], right[64];
    float* planes[2] = {left, right};
    // The 5.0 is a marker: if a refused request had written its first sample, left[0] would no
    // longer hold it.
    std::fill(std::begin(left), std::end(left), 5.0f);
    AudioReadOutcome outcome;
    struct Case {
        const char* name;
        AudioChannelBuffers dest;
        std::int64_t first, count;
    };
    // Each row breaks one rule and keeps the rest valid, so a failure points at that rule. For
    // example, "too little room" offers 8 samples per plane for a request of 10, with both planes
    // present.
    const Case cases[] = {
        {"negative count", {planes, 64, 2}, 0, -1},
        {"negative first sample", {planes, 64, 2}, -10, 10},
        {"too few planes", {planes, 64, 1}, 0, 10},
        {"too little room", {planes, 8, 2}, 0, 10},
        {"no planes", {nullptr, 64, 2}, 0, 10},
    };
    for (const Case& c : cases) {
        // The call takes a pointer to a buffer description it may change, so it gets a copy of the
        // constant row.
        AudioChannelBuffers dest = c.dest;
        const NrResult result = readNrAudioFrame(file, &outcome, &dest, c.first, c.count, &format);
        EXPECT_EQ(result.code, nrError) << c.name;
        EXPECT_EQ(left[0], 5.0f) << c.name;
    }
    AudioChannelBuffers dest{planes, 64, 2};
    const NrResult result = readNrAudioFrame(nullptr, &outcome, &dest, 0, 10, &format);
    EXPECT_EQ(result.code, nrError);
    // With no file to name, the details carry the call and the requested count, here 10.
    EXPECT_EQ(result.details, "failed readNrAudioFrame 10");
    CloseMediaFile(&file);
}

// Opens the streams by hand because openAudio expects an audio stream. The -1 selects no audio,
// and the file is then a valid open file whose only selected stream is video.
TEST(AudioPosition, FileWithoutAudioStream) {
    nr_file* file = nullptr;
    NrFileStreamList list;
    NrResult result = OpenMediaFileHeaders(&file, &list, fixture("short.mp4").c_str(), NrOpenOptions{});
    result = FindMediaStreamHeaders(file, &list);
    ASSERT_FALSE(list.videoHeaders.empty());
    result = OpenMediaStreams(file, nullptr, -1, list.videoHeaders[0].videoStream);
    ASSERT_TRUE(result.ok());
    AudioOutputFormat format;
    // There is no audio header to supply a format, so a plausible one is built. Two planes of 16
    // samples match the request, which leaves the absent stream as the reason for the failure.
    format.sampleFormat = AV_SAMPLE_FMT_FLTP;
    format.sampleRate = 48000;
    av_channel_layout_default(&format.layout, 2);
    float left[16], right[16];
    float* planes[2] = {left, right};
    AudioChannelBuffers dest{planes, 16, 2};
    AudioReadOutcome outcome;
    result = readNrAudioFrame(file, &outcome, &dest, 0, 16, &format);
    EXPECT_EQ(result.code, nrError);
    EXPECT_EQ(result.details, "failed to read samples from file with no audio stream");
    EXPECT_THAT(result.message, ::testing::HasSubstr("short.mp4"));
    CloseMediaFile(&file);
}

// A stream without samples answers with none and is marked as ending before sample 0; a file
// closed without any read releases cleanly.
TEST(AudioPosition, EmptyStreamAndCloseWithoutRead) {
    AudioOutputFormat format;
    nr_file* file = openAudio(fixture("empty_audio.wav"), &format);
    ASSERT_NE(file, nullptr);
    // The first pass has to discover that the stream is empty; the second asks again once that is
    // known and must get the same answer.
    for (int i = 0; i < 2; ++i) {
        const ReadResult read = readSamples(file, format, 0, 100);
        EXPECT_TRUE(read.result.ok()) << read.result.details;
        EXPECT_EQ(read.outcome.samplesDelivered, 0);
    }
    // Follows from the rule that the end is the last sample's index: total - 1 with a total of 0.
    EXPECT_EQ(file->nr_audio_stream.stream_end_sample, -1);
    CloseMediaFile(&file);

    file = openAudio(fixture("opus.ogg"), &format);
    ASSERT_NE(file, nullptr);
    // Opening alone allocates no sample planes, so this close runs with an empty buffer.
    EXPECT_EQ(file->nr_audio_stream.sample_buffer.planes, nullptr);
    CloseMediaFile(&file);
    EXPECT_EQ(file, nullptr);
}

}  // namespace
