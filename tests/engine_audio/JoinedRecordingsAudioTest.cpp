// Recordings joined end to end: the sound of every recording is declared and delivered, in order,
// and the declared sound and picture agree in length within one frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "AudioTestSupport.h"
#include "engine/open/MediaFile.h"

using namespace audiotest;

namespace {

// Each joined fixture is opened twice and held against FFmpeg's decode. The headers-only open
// gives the declared lengths, which are compared with the whole decode and with each other. The
// second open, through openAudio, is compared with the decode placed on the picture's time line,
// first by declared length and then by the samples read to the end.
class JoinedRecordingsAudio : public ::testing::TestWithParam<const char*> {};

TEST_P(JoinedRecordingsAudio, LengthIsTheSumOfTheRecordingsAndMatchesThePicture) {
    const std::string path = fixture(GetParam());
    const std::vector<float> expected = ffmpegSamples(path);
    ASSERT_FALSE(expected.empty());

    nr_file* headers = nullptr;
    NrFileStreamList list;
    NrResult result = OpenMediaFileHeaders(&headers, &list, path.c_str(), NrOpenOptions{});
    if (result.ok()) result = FindMediaStreamHeaders(headers, &list);
    ASSERT_TRUE(result.ok()) << result.message << " " << result.details;
    ASSERT_FALSE(list.audioHeaders.empty());
    ASSERT_FALSE(list.videoHeaders.empty());
    const NrFileHeader audio = list.audioHeaders.front();
    const NrFileHeader video = list.videoHeaders.front();
    CloseMediaFile(&headers);

    const int channels = audio.output.layout.nb_channels;
    const std::int64_t samples = static_cast<std::int64_t>(expected.size()) / channels;
    // Multiplying before dividing keeps the fraction of a second: 72000 samples at 48000 Hz give
    // 1500000 us, where dividing first would give 1000000.
    const std::int64_t soundMicros = samples * 1000000 / audio.sampleRate;
    EXPECT_NEAR(static_cast<double>(audio.audioDurationMicros), static_cast<double>(soundMicros), 1000.0)
        << samples << " samples decoded";
    // One picture frame's length, hence denominator over numerator: 25/1 gives 40000 us.
    const std::int64_t frameMicros = 1000000 * video.frameRateDen / video.frameRateNum;
    EXPECT_LE(std::llabs(audio.audioDurationMicros - video.durationMicros), frameMicros)
        << "sound " << audio.audioDurationMicros << " us, picture " << video.durationMicros << " us";

    // Opened, the sound is on the picture's time line: the part before the first frame left out.
    const std::vector<float> placed = ffmpegSamplesOnPictureTime(path);
    const std::int64_t placedSamples = static_cast<std::int64_t>(placed.size()) / channels;
    AudioOutputFormat format;
    nr_file* file = openAudio(path, &format);
    ASSERT_NE(file, nullptr);
    EXPECT_NEAR(static_cast<double>(file->header.audioDurationMicros),
                static_cast<double>(placedSamples * 1000000 / audio.sampleRate), 1000.0);
    const std::vector<float> got = readToEnd(file, format, 4000);
    // The floats must match exactly; the 1000 us of slack above covers only the declared length.
    EXPECT_EQ(firstDifference(got, placed), -1) << "samples " << got.size() / channels << " vs " << placedSamples;
    CloseMediaFile(&file);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, JoinedRecordingsAudio,
                         ::testing::Values("join_back.ts", "join_forward.ts", "join_back.mpg", "join_several.ts"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique. The extension stays in, so
                             // join_back.ts and join_back.mpg become join_back_ts and
                             // join_back_mpg.
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

}  // namespace
