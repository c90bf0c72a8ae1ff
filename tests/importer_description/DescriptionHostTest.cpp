// The file description as a host receives it: the whole selector sequence through the simulated
// host on real media, checked against ffprobe and against the engine's own header of the file.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <numeric>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "FormatEntryReadBack.h"
#include "FormatGolden.h"
#include "ProbeOracle.h"
#include "engine/open/MediaFile.h"
#include "host/SimHost.h"
#include "importer/FileStore.h"
#include "support/TestSupport.h"

namespace {

// A missing key and a value that is not a string both give an empty string, so callers can parse
// or compare the result without a check. The value passed in must be a JSON object, since
// HasMember requires one.
std::string stringOf(const rapidjson::Value& object, const char* key) {
    return object.HasMember(key) && object[key].IsString() ? object[key].GetString() : "";
}

// ffprobe writes some numbers as JSON numbers (channels) and others as strings (sample_rate as
// "48000"), so both forms are read. A missing key or text without a leading number gives 0.
int intOf(const rapidjson::Value& object, const char* key) {
    if (!object.HasMember(key)) return 0;
    if (object[key].IsInt()) return object[key].GetInt();
    return object[key].IsString() ? std::atoi(object[key].GetString()) : 0;
}

// The average rate is preferred, and the r_frame_rate value is read when a part of the average is
// not positive, as in "0/0". The result is in lowest terms: "50/2" has the divisor 2 and becomes
// 25/1. The divisor is 0 when both parts are 0, and the pair is then returned without dividing.
std::pair<int, int> rateOf(const rapidjson::Value& stream) {
    int num = 0, den = 0;
    std::sscanf(stringOf(stream, "avg_frame_rate").c_str(), "%d/%d", &num, &den);
    if (num <= 0 || den <= 0) std::sscanf(stringOf(stream, "r_frame_rate").c_str(), "%d/%d", &num, &den);
    const int divisor = std::gcd(num, den);
    return divisor > 0 ? std::pair{num / divisor, den / divisor} : std::pair{num, den};
}

// ffprobe names a container by a list such as "mov,mp4,m4a", of which just the first name is kept,
// giving "MOV". Without a comma find returns npos and substr keeps the whole name.
std::string upperTo(const std::string& name) {
    std::string shown = name.substr(0, name.find(','));
    // toupper is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char.
    for (char& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return shown;
}

// The first stream of a type that is not cover art, or null.
const rapidjson::Value* firstStream(const rapidjson::Document& probe, const char* type) {
    for (const auto& stream : probe["streams"].GetArray()) {
        const bool attached = stream.HasMember("disposition") && intOf(stream["disposition"], "attached_pic") == 1;
        // The pointer leads into the probe document, so the caller must keep the document alive
        // while it uses the stream.
        if (stringOf(stream, "codec_type") == type && !attached) return &stream;
    }
    return nullptr;
}

// Planar and packed forms share a number, so "flt" and "fltp" both give 6. A format not listed
// here gives 14.
int hostSampleTypeOf(const std::string& format) {
    if (format == "u8" || format == "u8p") return 1;
    if (format == "s16" || format == "s16p") return 3;
    if (format == "s32" || format == "s32p") return 5;
    if (format == "flt" || format == "fltp") return 6;
    if (format == "dbl" || format == "dblp") return 7;
    return 14;
}

// The engine's own headers of the file, as the clip opening reads them.
struct EngineHeaders {
    // Starts as null so that the destructor has a defined value to pass on even when opening
    // fails. The object owns the file and must not be copied, or two destructors would close the
    // same one.
    nr_file* file = nullptr;
    NrFileStreamList list;
    NrResult result;
    // The streams are searched only if the file opened, so the result holds the first failure. A
    // test must check it before using the list.
    explicit EngineHeaders(const std::string& path) {
        result = OpenMediaFileHeaders(&file, &list, path.c_str(), NrOpenOptions{});
        if (result.ok()) result = FindMediaStreamHeaders(file, &list);
    }
    ~EngineHeaders() { CloseMediaFile(&file); }
    // The header of the clip's first streams once opened, as a clip declares them: its sound is
    // placed on the picture's time line.
    NrFileHeader openedFirstStreams() {
        // Replaces the result of the constructor with that of opening the streams, so the caller
        // has to check it again before trusting the returned header.
        NrFileHeader header;
        // -1 stands for a kind of stream that the file does not have; front() would be undefined
        // on an empty list.
        const std::int32_t audio = list.audioHeaders.empty() ? -1 : list.audioHeaders.front().audioStream;
        const std::int32_t video = list.videoHeaders.empty() ? -1 : list.videoHeaders.front().videoStream;
        result = OpenMediaStreams(file, &header, audio, video);
        return header;
    }
};

// Registration is left to each test, because the format list test registers once for each host
// application. TearDown shuts the importer down and expects an empty balance whatever the test
// did.
class DescriptionHost : public ::testing::Test {
protected:
    simhost::SimHost host{simhost::coreEntry(false)};
    void TearDown() override {
        host.shutdown();
        EXPECT_EQ(host.balance().describe(), "");
    }
};

TEST_F(DescriptionHost, FormatListIsTheGoldenTableForEachHost) {
    for (const std::uint32_t app : {kHostAppPremierePro, kHostAppAudition, kHostAppAfterEffects}) {
        host.setApp(app, app == kHostAppAudition ? 25 : 25, 0, 0);
        const simhost::ImporterRegistration registration = host.registerImporter();
        ASSERT_EQ(registration.initResult, imNoErr);
        // The host asks for formats by rising index, and this result is how the importer ends the
        // list.
        EXPECT_EQ(registration.formatEndResult, imBadFormatIndex);
        // Counts the importer's entries apart from the golden rows, since the two lists drift
        // apart as soon as a row is skipped.
        std::size_t index = 0;
        for (const zeltest::GoldenFormat& row : zeltest::goldenFormats()) {
            // Still image formats are not listed for After Effects. The index stays where it is,
            // so the next golden row is compared with the entry that is due.
            if (app == kHostAppAfterEffects && row.stillImage) continue;
            // Must stop the test rather than just record a failure, because the next line uses the
            // index on the list.
            ASSERT_LT(index, registration.formats.size());
            const zeltest::FormatReadBack r = zeltest::readBackFormat(registration.formats[index++]);
            EXPECT_EQ(r.fileType, row.fileType);
            EXPECT_EQ(r.flags, app == kHostAppAudition ? row.flagsAudition : row.flagsPremiere) << row.fileType;
            EXPECT_EQ(r.field8, 0);
            EXPECT_EQ(r.formatName, row.formatName);
            EXPECT_EQ(r.shortName, row.shortName);
            EXPECT_EQ(r.extensions, row.extensions) << row.fileType;
            EXPECT_TRUE(r.restZero) << row.fileType;
        }
        // The loop finds missing and differing entries; this finds surplus ones after the last
        // golden row.
        EXPECT_EQ(index, registration.formats.size());
    }
    host.setApp(kHostAppPremierePro, 25, 0, 0);
}

TEST(DescriptionHostHighPriority, ListsTheAutomaticOverrideFormats) {
    simhost::SimHost host(simhost::coreEntry(true));
    const simhost::ImporterRegistration registration = host.registerImporter();
    ASSERT_EQ(registration.initResult, imNoErr);
    EXPECT_EQ(+registration.info.priority, 101);
    std::vector<std::string> types;
    for (const HostFormatEntry& entry : registration.formats) types.push_back(zeltest::readBackFormat(entry).fileType);
    // Comparing whole vectors checks the order and the number of the entries as well as their
    // types.
    EXPECT_EQ(types, (std::vector<std::string>{"Vfw ", "MooV", "mpg4"}));
    host.shutdown();
    EXPECT_EQ(host.balance().describe(), "");
}

// The alpha flag is the expected answer for a file with a picture: true means that alpha type 1
// must be reported, false type 5. For a file imported as sound alone it is not used.
struct FixtureCase {
    const char* fixture;
    bool alpha;
};

// Files made here whose picture times the container does not plainly give, described and read
// through the host: one picture beside 3 s of sound (a title card) keeps its picture in Matroska
// and MP4, with frame 0 the picture, the frames after it past its end and the sound from the
// picture's time; a live-form fragmented MP4 with AAC is described at the rate its pictures keep.
TEST_F(DescriptionHost, TitleCardKeepsItsPictureAndLiveFragmentedMp4ItsRate) {
    zeltest::TempDir dir;
    host.registerImporter();
    // The output path goes last, where ffmpeg expects it. A failed ASSERT returns from the lambda
    // alone, so the test body goes on and stops at its own check that the clip opened.
    auto make = [&](const std::string& path, const std::vector<std::string>& args) {
        std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(path);
        const ChildOutput made = runChild(argv);
        ASSERT_EQ(made.status, 0) << made.err;
    };
    for (const char* name : {"card.mkv", "card.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir.path() / name).string();
        // 0.04 s at 25 pictures a second is exactly one picture, while the sound lasts 3 s.
        make(path, {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=0.04", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "libx264", "-preset", "ultrafast",
                    "-threads", "2", "-pix_fmt", "yuv420p", "-c:a", "aac"});
        const auto clip = host.openClip(path, 0);
        ASSERT_TRUE(clip->opened()) << clip->infoResult;
        EXPECT_EQ(+clip->info.hasVideo, 1);
        EXPECT_EQ(+clip->info.isStill, 0);
        // The sound sets the length: 3 s at 25 frames a second are 75 frames, and at 48000 samples
        // a second 144000 samples.
        EXPECT_EQ(+clip->info.frameCount, 75);
        EXPECT_EQ(+clip->info.audioDurationSamples, 144000);
        EXPECT_EQ(clip->readFrame(0, PrPixelFormat_BGRA_4444_8u).result, imNoErr);
        // Frame 1 is inside the 75 declared frames but after the only picture, so it must be
        // reported as not found instead of repeating frame 0.
        EXPECT_EQ(clip->readFrame(1, PrPixelFormat_BGRA_4444_8u).result, imFrameNotFound);
        host.clearMessages();
        clip->close();
    }
    const std::string live = (dir.path() / "live.mp4").string();
    // Neither source has a duration of its own, so "-t 2" is what ends the file. At 30 pictures a
    // second that makes the 60 frames expected below, the last of them being number 59.
    make(live, {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0",
                "-threads", "2", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"});
    const auto clip = host.openClip(live, 0);
    ASSERT_TRUE(clip->opened()) << clip->infoResult;
    EXPECT_EQ(+clip->info.frameRateNum, 30);
    EXPECT_EQ(+clip->info.frameRateDen, 1);
    EXPECT_EQ(+clip->info.frameCount, 60);
    EXPECT_EQ(clip->readFrame(59, PrPixelFormat_BGRA_4444_8u).result, imNoErr);
    clip->close();
}

// GoogleTest finds this through the namespace of FixtureCase and prints the file name in a failure
// instead of the bytes of the struct.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.fixture; }

// DescriptionHost already derives from Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class DescriptionOfFixture : public DescriptionHost, public ::testing::WithParamInterface<FixtureCase> {};

// Two sources give the expected values. ffprobe supplies what the streams state, such as size,
// rate, channels and codec names; the engine's headers supply what is worked out from the file,
// such as durations, aspect and colour.
TEST_P(DescriptionOfFixture, FileInfoAgreesWithFfprobeAndTheEngine) {
    const std::string path = zeltest::fixturePath(GetParam().fixture).string();
    const rapidjson::Document probe = probeJson(path, {"-show_streams", "-show_format"});
    ASSERT_TRUE(probe.IsObject() && probe.HasMember("streams"));
    EngineHeaders engine(path);
    ASSERT_TRUE(engine.result.ok()) << engine.result.message;

    host.registerImporter();
    const auto clip = host.openClip(path, 0);
    ASSERT_TRUE(clip->opened()) << clip->infoResult;
    // The streamed part is evaluated only when the expectation fails, and the list then has a
    // front element.
    EXPECT_TRUE(host.messages().empty()) << host.messages().front().title;
    const HostFileInfo& info = clip->info;

    const rapidjson::Value* audio = firstStream(probe, "audio");
    const rapidjson::Value* video = firstStream(probe, "video");
    // One audio stream next to a picture of one frame is imported as audio alone.
    const bool audioOnly = audio != nullptr && engine.list.audioHeaders.size() == 1 &&
                           (engine.list.videoHeaders.empty() || engine.list.videoHeaders[0].frameCount <= 1);
    // Clearing the pointer sends the checks below to the branch that expects no picture, even if
    // ffprobe lists a video stream.
    if (audioOnly) video = nullptr;

    EXPECT_EQ(+info.hasVideo, video != nullptr ? 1 : 0);
    if (video != nullptr) {
        const NrFileHeader& header = engine.list.videoHeaders.at(0);
        EXPECT_EQ(+info.imageWidth, intOf(*video, "width"));
        EXPECT_EQ(+info.imageHeight, intOf(*video, "height"));
        const auto [rateNum, rateDen] = rateOf(*video);
        EXPECT_EQ(+info.frameRateNum, rateNum);
        EXPECT_EQ(+info.frameRateDen, rateDen);
        // Duration times rate, rounded to the nearest frame: 2000000 microseconds at 30/1 give 60.
        // The lower bound of 1 keeps a very short picture from counting as no frames, and the
        // upper one keeps the count within 32 bits.
        const std::int64_t frames = std::clamp<std::int64_t>(
            av_rescale_rnd(header.durationMicros, header.frameRateNum, header.frameRateDen * 1000000, AV_ROUND_NEAR_INF), 1,
            INT32_MAX);
        EXPECT_EQ(+info.frameCount, frames);
        EXPECT_EQ(+info.pixelAspectNum, header.aspectNum);
        EXPECT_EQ(+info.pixelAspectDen, header.aspectDen);
        EXPECT_EQ(+info.alphaType, GetParam().alpha ? 1 : 5);
        EXPECT_EQ(+info.field14, -1);
        EXPECT_EQ(+info.byte18, 0);
        EXPECT_EQ(+info.field54, 1);
        EXPECT_EQ(+info.isStill, 0);
        // All three code points, or a matrix the host names (MJPEG gives BT.470BG alone).
        const bool matrixNamed = header.colourMatrix == 1 || header.colourMatrix == 5 || header.colourMatrix == 6 ||
                                 header.colourMatrix == 9;
        // With primaries 2, transfer 2 and matrix 5 the first group fails, but the named matrix is
        // enough and support is expected. Without colourGiven none of the values count.
        const bool colour = header.colourGiven && ((header.colourPrimaries != 2 && header.colourTransfer != 2 &&
                                                    header.colourMatrix != 2) ||
                                                   matrixNamed);
        EXPECT_EQ(+info.colorInfoSupported, colour ? 1 : 0);

        std::string encoder;
        if (video->HasMember("tags"))
            for (const auto& tag : (*video)["tags"].GetObject()) {
                std::string key = tag.name.GetString();
                for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                // rfind with position 0 tests for a prefix. Together with the lower-casing it
                // accepts keys such as "ENCODER" and "encoder", and the first match wins.
                if (key.rfind("encoder", 0) == 0) {
                    encoder = tag.value.GetString();
                    break;
                }
            }
        // Without an encoder tag the text is built from the first names of the codec and the
        // container, then the sound's codec if there is any: h264 in "mov,mp4,m4a" with aac gives
        // "Zelkor: H264, MOV, AAC".
        const std::string expected =
            !encoder.empty() ? "Zelkor: " + encoder
                             : "Zelkor: " + upperTo(stringOf(*video, "codec_name")) + ", " +
                                   upperTo(stringOf(probe["format"], "format_name")) +
                                   (audio != nullptr ? ", " + upperTo(stringOf(*audio, "codec_name")) : "");
        EXPECT_EQ(clip->codecDescription, expected);
    } else {
        EXPECT_EQ(+info.imageWidth, 0);
        EXPECT_EQ(+info.imageHeight, 0);
    }

    EXPECT_EQ(+info.hasAudio, audio != nullptr ? 1 : 0);
    if (audio != nullptr) {
        // The streams are opened just here, because the sound's duration depends on where it lies
        // on the picture's time line, which the headers read so far do not take into account.
        const NrFileHeader header = engine.openedFirstStreams();
        ASSERT_TRUE(engine.result.ok()) << engine.result.message;
        // A stream with more than 24 channels is expected to be described with 24.
        EXPECT_EQ(+info.audioChannels, std::min(intOf(*audio, "channels"), 24));
        EXPECT_EQ(+info.audioSampleRate, static_cast<float>(intOf(*audio, "sample_rate")));
        EXPECT_EQ(+info.audioSampleType, hostSampleTypeOf(stringOf(*audio, "sample_fmt")));
        // Microseconds times sample rate, divided by a million and rounded to the nearest sample:
        // 3000000 at 48000 give 144000.
        EXPECT_EQ(+info.audioDurationSamples,
                  av_rescale_rnd(header.audioDurationMicros, header.sampleRate, 1000000, AV_ROUND_NEAR_INF));
    } else {
        // Without sound the sample type is still filled in, with the number also used for float
        // samples, while channels and duration are 0.
        EXPECT_EQ(+info.audioSampleType, 6);
        EXPECT_EQ(+info.audioChannels, 0);
        EXPECT_EQ(+info.audioDurationSamples, 0);
    }

    // The other description selectors of the same clip.
    std::vector<std::pair<std::int32_t, std::int32_t>> sizes;
    EXPECT_EQ(clip->preferredFrameSizes(sizes), imNoErr);
    // Stops the test on a wrong count, since the loop reads five entries.
    ASSERT_EQ(sizes.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        // Each size divides the full one by 1, 2, 4, 8 and 16 and drops the remainder, so a height
        // of 90 gives 90, 45, 22, 11 and 5. A clip without a picture gives zeros throughout.
        EXPECT_EQ(sizes[i].first, +info.imageWidth / (1 << i));
        EXPECT_EQ(sizes[i].second, +info.imageHeight / (1 << i));
    }
    std::string analysis;
    EXPECT_EQ(clip->analysis(analysis), imNoErr);
    // rfind from position 0 returns 0 only if the text begins with this heading, whereas the
    // description of the input may stand anywhere after it.
    EXPECT_EQ(analysis.rfind("\n----------\nZelkor Version: 2.0.0\n", 0), 0u);
    EXPECT_NE(analysis.find("Input #0"), std::string::npos) << analysis;
    clip->close();
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DescriptionOfFixture,
    ::testing::Values(FixtureCase{"h264_aac.mp4", false}, FixtureCase{"h264_aac.mov", false},
                      FixtureCase{"h264_aac.mkv", false}, FixtureCase{"h264_aac.flv", false},
                      FixtureCase{"h264_aac.ts", false}, FixtureCase{"h264_nob.mkv", false},
                      FixtureCase{"h264_422p10.mkv", false}, FixtureCase{"hevc_main.mkv", false},
                      FixtureCase{"hevc_main10.mp4", false}, FixtureCase{"vp9_opus.webm", false},
                      FixtureCase{"vp8_vorbis.webm", false}, FixtureCase{"av1.mkv", false},
                      FixtureCase{"ffv1.mkv", false}, FixtureCase{"prores_hq.mov", false},
                      FixtureCase{"prores_4444.mov", true}, FixtureCase{"hap.mov", false},
                      FixtureCase{"mpeg2.ts", false}, FixtureCase{"theora.ogv", false},
                      FixtureCase{"h264_640x360.mp4", false}, FixtureCase{"h264_23976.mp4", false},
                      FixtureCase{"hevc_main10.mkv", false}, FixtureCase{"vp9_alpha.webm", true},
                      FixtureCase{"ffv1_444.mkv", false}, FixtureCase{"mjpeg.avi", false},
                      FixtureCase{"mpeg2_offset.ts", false},
                      FixtureCase{"theora_vorbis.ogv", false}, FixtureCase{"mono_mono_stereo.mkv", false},
                      FixtureCase{"timecode.mov", false}, FixtureCase{"rotated.mp4", false},
                      FixtureCase{"long_gop.mp4", false}, FixtureCase{"opus.ogg", false},
                      FixtureCase{"vorbis.ogg", false}, FixtureCase{"aac.m4a", false},
                      FixtureCase{"vorbis.mka", false}, FixtureCase{"mp3.mp3", false},
                      FixtureCase{"flac_51_96k.flac", false}, FixtureCase{"pcm.wav", false},
                      FixtureCase{"flac_cover.flac", false}),
    [](const auto& info) {
        std::string name = info.param.fixture;
        // GoogleTest allows only letters, digits and underscores in these names, so "h264_aac.mp4"
        // becomes "h264_aac_mp4". Two files whose names differ only in replaced characters would
        // collide, and the names must be unique.
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

}  // namespace
