// Sound whose stream starts later or earlier than its picture's is placed on the clip's time line,
// whose start is the picture's first frame: a beep at 1 s of the sound's own clock is heard where
// the file's times put it, after the silence before a later sound, or with the sound before the
// picture left out. Through the engine with the sound opened alone and with its picture; the
// files are made here, in MP4 and MPEG-TS, with the sound's or the picture's input offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "AudioTestSupport.h"
#include "ProbeOracle.h"
#include "engine/open/MediaFile.h"
#include "support/TestSupport.h"

using namespace audiotest;

namespace {

std::unique_ptr<zeltest::TempDir> folder;

std::string made(const std::string& name) { return (folder->path() / name).string(); }

struct PlacementCase {
    const char* file;
    bool soundLater;
};

const PlacementCase kCases[] = {
    {"later.mp4", true}, {"earlier.mp4", false}, {"later.ts", true}, {"earlier.ts", false}};

class SoundOnPictureTime : public ::testing::TestWithParam<PlacementCase> {
protected:
    static void SetUpTestSuite() {
        folder = std::make_unique<zeltest::TempDir>();
        for (const PlacementCase& c : kCases) makeBeepRecording(made(c.file), c.soundLater);
    }
    static void TearDownTestSuite() { folder.reset(); }
};

// Opens the file's sound, alone or with the picture opened in the same object.
nr_file* openSound(const std::string& path, bool withPicture, NrFileHeader* header) {
    nr_file* file = nullptr;
    NrFileStreamList list;
    NrResult result = OpenMediaFileHeaders(&file, &list, path.c_str(), NrOpenOptions{});
    if (result.ok()) result = FindMediaStreamHeaders(file, &list);
    if (result.ok() && !list.audioHeaders.empty() && !list.videoHeaders.empty())
        result = OpenMediaStreams(file, header, list.audioHeaders.front().audioStream,
                                  withPicture ? list.videoHeaders.front().videoStream : -1);
    EXPECT_TRUE(result.ok()) << path << ": " << result.details;
    if (result.ok()) return file;
    CloseMediaFile(&file);
    return nullptr;
}

TEST_P(SoundOnPictureTime, BeepIsWhereTheFileTimesPutIt) {
    const PlacementCase& c = GetParam();
    const std::string path = made(c.file);
    const double beepOnClip = kBeepSecondsOnSoundClock + (c.soundLater ? kBeepOffsetSeconds : -kBeepOffsetSeconds);
    const std::int64_t expected = std::llround(beepOnClip * kBeepRate);
    // FFmpeg's decode placed by the file's times has its beep there too.
    const std::vector<float> oracle = ffmpegSamplesOnPictureTime(path);
    ASSERT_NEAR(static_cast<double>(beepStart(oracle, 1)), static_cast<double>(expected), kBeepRate / 1000.0);

    for (const bool withPicture : {false, true}) {
        SCOPED_TRACE(withPicture ? "opened with its picture" : "sound opened alone");
        NrFileHeader header;
        nr_file* file = openSound(path, withPicture, &header);
        ASSERT_NE(file, nullptr);
        const AudioOutputFormat format = header.output;
        ASSERT_EQ(format.sampleRate, kBeepRate);
        const int channels = format.layout.nb_channels;
        // Far into the sound first, then from the start: the restart places the sound the same way.
        ASSERT_TRUE(readSamples(file, format, 2 * kBeepRate, 1000).result.ok());
        const std::vector<float> got = readToEnd(file, format, 4410);
        const std::int64_t delivered = static_cast<std::int64_t>(got.size()) / channels;
        EXPECT_NEAR(static_cast<double>(beepStart(got, channels)), static_cast<double>(expected), kBeepRate / 1000.0);
        EXPECT_EQ(firstDifference(got, oracle), -1) << "delivered " << delivered;
        // The declared length ends with the sound; in MP4 at the end of its edit list, which the
        // AAC decoder's last frame runs past by less than a frame.
        const std::int64_t declared = av_rescale_rnd(header.audioDurationMicros, kBeepRate, 1000000, AV_ROUND_NEAR_INF);
        if (path.ends_with(".ts")) EXPECT_EQ(declared, delivered);
        EXPECT_LE(declared, delivered);
        EXPECT_LT(delivered - declared, 1024);
        if (c.soundLater) {
            // Silence before the sound's first sample.
            const std::size_t silent = static_cast<std::size_t>(std::llround(0.45 * kBeepRate)) * channels;
            ASSERT_GT(got.size(), silent);
            EXPECT_TRUE(std::all_of(got.begin(), got.begin() + silent, [](float v) { return v == 0.0f; }));
        }
        // A read that starts right at the beep, after the reads above, finds it at its first sample.
        const ReadResult atBeep = readSamples(file, format, expected - 100, 400);
        ASSERT_TRUE(atBeep.result.ok()) << atBeep.result.details;
        EXPECT_NEAR(static_cast<double>(beepStart(atBeep.interleaved, channels)), 100.0, kBeepRate / 1000.0);
        CloseMediaFile(&file);
    }
}

// The mono sound of the file opened with its picture, read to its end, is the oracle's from the
// first sample on (the CLI's decode runs on through the encoder's padding); the samples delivered.
std::size_t monoSoundAsOracle(const std::string& path, const std::vector<float>& oracle) {
    NrFileHeader header;
    nr_file* file = openSound(path, true, &header);
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return 0;
    EXPECT_EQ(header.output.sampleRate, kBeepRate);
    EXPECT_EQ(header.output.layout.nb_channels, 1);
    const std::vector<float> got = readToEnd(file, header.output, 4410);
    CloseMediaFile(&file);
    EXPECT_GE(oracle.size(), got.size());
    if (oracle.size() < got.size()) return got.size();
    EXPECT_LT(oracle.size() - got.size(), 1024u);
    EXPECT_EQ(firstDifference(got, std::vector<float>(oracle.begin(), oracle.begin() + got.size())), -1);
    return got.size();
}

// A title card: one 0.04 s picture with 3 s of sound. The sound starts at the picture's time:
// in Matroska the picture lies after the sound's priming (the stream's start the container gives
// is the sound's), and the priming before it is left out; in MP4 the edit list already places
// both at 0.
TEST(SoundOnPictureTimeOnePicture, SoundStartsAtTheOnePicturesTime) {
    zeltest::TempDir dir;
    for (const char* name : {"card.mkv", "card.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir.path() / name).string();
        const ChildOutput made = runChild({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "testsrc2=size=160x90:rate=25:duration=0.04", "-f", "lavfi", "-i",
                                           "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "libx264",
                                           "-preset", "ultrafast", "-threads", "2", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                           path});
        ASSERT_EQ(made.status, 0) << made.err;
        // The picture's time is its packet's; the sound's first sample's its stream's start.
        const rapidjson::Document packets = probeJson(path, {"-show_packets", "-select_streams", "v:0"});
        ASSERT_EQ(packets["packets"].Size(), 1u);
        const double pictureTime = std::stod(packets["packets"][0]["pts_time"].GetString());
        const rapidjson::Document sound = probeJson(path, {"-show_streams", "-select_streams", "a:0"});
        const double soundTime = std::max(0.0, std::stod(sound["streams"][0]["start_time"].GetString()));
        const std::int64_t lead = std::llround((soundTime - pictureTime) * kBeepRate);
        const std::vector<float> oracle = onPictureTime(ffmpegSamples(path), 1, lead);

        EXPECT_GE(monoSoundAsOracle(path, oracle), static_cast<std::size_t>(3 * kBeepRate) - 1024);
    }
}

// A fragmented MP4 with AAC as live recorders write it has no edit list: the muxer moved the first
// picture back to 0 and stretched it, and the sound keeps its priming. The first picture belongs
// one spacing before the second, where the sound's priming ends: the sound starts there.
TEST(SoundOnPictureTimeLiveFragments, SoundStartsWhereTheFirstPictureBelongs) {
    zeltest::TempDir dir;
    const std::string path = (dir.path() / "live.mp4").string();
    const ChildOutput made = runChild({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc2=size=160x90:rate=30", "-f", "lavfi", "-i",
                                       "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v", "libx264", "-preset",
                                       "ultrafast", "-bf", "0", "-threads", "2", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                       "-movflags", "frag_keyframe+empty_moov", path});
    ASSERT_EQ(made.status, 0) << made.err;
    const rapidjson::Document packets = probeJson(path, {"-show_packets", "-select_streams", "v:0"});
    ASSERT_GE(packets["packets"].Size(), 3u);
    auto pictureTime = [&](unsigned i) { return std::stod(packets["packets"][i]["pts_time"].GetString()); };
    const double firstPicture = 2 * pictureTime(1) - pictureTime(2);
    ASSERT_GT(firstPicture, 0.015);  // the stretch: about the sound's priming of 1024 samples
    const std::int64_t lead = -std::llround(firstPicture * kBeepRate);
    const std::vector<float> oracle = onPictureTime(ffmpegSamples(path), 1, lead);
    monoSoundAsOracle(path, oracle);
}

INSTANTIATE_TEST_SUITE_P(Files, SoundOnPictureTime, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PlacementCase>& info) {
                             std::string name = info.param.file;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

}  // namespace
