// Stream headers of real media agree with ffprobe's reading of the same files.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "ProbeOracle.h"
#include "support/TestSupport.h"
#include "engine/open/MediaFile.h"
#include "foundation/PixelFormatMapping.h"

namespace {

// Owns one opened file for a test: the destructor closes it even when an ASSERT returns early. It
// is passed by reference, since a copy would close the same handle a second time.
struct Opened {
    nr_file* file = nullptr;
    NrFileStreamList list;
    NrResult result;
    ~Opened() { CloseMediaFile(&file); }
};

// Opens in two steps, the second filling in the same list. It runs only if the first succeeded, so
// `result` holds the first failure.
void openAndDescribe(Opened& opened, const std::string& path, NrOpenOptions options = {}) {
    opened.result = OpenMediaFileHeaders(&opened.file, &opened.list, path.c_str(), options);
    if (opened.result.ok()) opened.result = FindMediaStreamHeaders(opened.file, &opened.list);
}

// Reads a rate such as "30000/1001". A missing key leaves 0/0, which the caller recognises by its
// zero denominator.
AVRational parseRate(const rapidjson::Value& stream, const char* key) {
    AVRational rate{0, 0};
    if (stream.HasMember(key)) std::sscanf(stream[key].GetString(), "%d/%d", &rate.num, &rate.den);
    return rate;
}

// A missing key and a value that is not a string both give "". JSON numbers such as width must
// therefore be read with GetInt instead, or they would look absent.
std::string stringOf(const rapidjson::Value& object, const char* key) {
    return object.HasMember(key) && object[key].IsString() ? object[key].GetString() : "";
}

std::string tagOf(const rapidjson::Value& object, const char* tag) {
    if (!object.HasMember("tags")) return "";
    return stringOf(object["tags"], tag);
}

// Gives -1 for a missing value, and atof gives 0 for text that is no number, so a caller can test
// for "not stated" with `<= 0`.
double seconds(const rapidjson::Value& object, const char* key) {
    const std::string text = stringOf(object, key);
    return text.empty() ? -1.0 : std::atof(text.c_str());
}

// The parts of one video header that ffprobe can confirm.
void expectVideoHeaderMatches(const NrFileHeader& header, const rapidjson::Value& stream,
                              const rapidjson::Value& format, bool constantRate) {
    const std::string attached = stream["disposition"].HasMember("attached_pic") &&
                                         stream["disposition"]["attached_pic"].GetInt() == 1
                                     ? "1"
                                     : "0";
    EXPECT_EQ(header.width, stream["width"].GetInt());
    EXPECT_EQ(header.height, stream["height"].GetInt());
    EXPECT_EQ(header.videoCodecName, stringOf(stream, "codec_name"));
    // ffprobe's format goes through the same mapping the expectation relies on, so this confirms
    // which format was found in the file, not the mapping itself.
    const AVPixelFormat pixelFormat = av_get_pix_fmt(stringOf(stream, "pix_fmt").c_str());
    ASSERT_EQ(header.outputFormats.size(), 1u);
    EXPECT_EQ(header.outputFormats[0], static_cast<int>(naturalOutputPixelFormat(pixelFormat)));
    // An attached picture, such as cover art, is described as a single frame without duration. The
    // rate, colour and timecode checks below do not apply to it.
    if (attached == "1") {
        EXPECT_EQ(header.frameRateNum, 1);
        EXPECT_EQ(header.durationMicros, 0);
        EXPECT_EQ(header.frameCount, 1);
        return;
    }
    // The average rate can be absent or 0/0; then the stream's base rate stands in for it.
    AVRational rate = parseRate(stream, "avg_frame_rate");
    if (rate.den == 0 || rate.num <= 0) rate = parseRate(stream, "r_frame_rate");
    // av_cmp_q compares by value, so 50/2 equals 25/1 and the header need not use ffprobe's terms.
    EXPECT_EQ(av_cmp_q(AVRational{static_cast<int>(header.frameRateNum), static_cast<int>(header.frameRateDen)}, rate), 0);
    // A missing duration arrives as -1 and leads to the fallback. There a missing start_time is -1
    // too, and max() keeps that from adding a second. With a container duration of 10.0 and a
    // start at 0.08, 9.92 is expected.
    double expected = seconds(stream, "duration");
    // Without a stream duration (FLV) the container's counts, less the time before the stream's
    // first presented frame (video that starts after the audio): FLV states its duration from 0.
    if (expected <= 0) expected = seconds(format, "duration") - std::max(0.0, seconds(stream, "start_time"));
    if (stringOf(format, "format_name") == "mpegts" || stringOf(format, "format_name") == "mpeg") {
        // MPEG streams are described from their first presented frame.
        expected = seconds(format, "duration");
    }
    // The durations may differ by one frame, about 0.033 s at 30000/1001, because the two sides
    // can round or count the last frame differently.
    const double frameSeconds = static_cast<double>(header.frameRateDen) / static_cast<double>(header.frameRateNum);
    EXPECT_NEAR(static_cast<double>(header.durationMicros) / 1e6, expected, frameSeconds)
        << "duration of stream " << header.videoStream;
    // nb_read_frames comes from the -count_frames pass, so it is a real count and not one the
    // container states.
    if (constantRate) {
        EXPECT_EQ(header.frameCount, std::atoi(stringOf(stream, "nb_read_frames").c_str()));
    }
    EXPECT_EQ(header.firstTimestamp, 0);
    // Colour description and range.
    const std::string primaries = stringOf(stream, "color_primaries");
    const std::string transfer = stringOf(stream, "color_transfer");
    const std::string matrix = stringOf(stream, "color_space");
    // One named property is enough to count as given; "unknown" is treated like a missing one.
    const bool given = (!primaries.empty() && primaries != "unknown") || (!transfer.empty() && transfer != "unknown") ||
                       (!matrix.empty() && matrix != "unknown");
    EXPECT_EQ(header.colourGiven, given ? 1 : 0);
    if (given) {
        // 2 is FFmpeg's code for "unspecified" in all three enumerations. A stream that names only
        // the matrix bt709 thus expects 2, 2 and 1.
        EXPECT_EQ(header.colourPrimaries, primaries.empty() || primaries == "unknown" ? 2 : av_color_primaries_from_name(primaries.c_str()));
        EXPECT_EQ(header.colourTransfer, transfer.empty() || transfer == "unknown" ? 2 : av_color_transfer_from_name(transfer.c_str()));
        EXPECT_EQ(header.colourMatrix, matrix.empty() || matrix == "unknown" ? 2 : av_color_space_from_name(matrix.c_str()));
    }
    // Only "pc" means full range; "tv" and a missing value both expect 0.
    EXPECT_EQ(header.fullRange, stringOf(stream, "color_range") == "pc" ? 1 : 0);
    int rotation = 0;
    if (stream.HasMember("side_data_list"))
        for (const auto& side : stream["side_data_list"].GetArray()) {
            // Brings the angle into 0 to 359: -90 becomes 270. The inner remainder keeps the sign
            // in C++, hence the added 360.
            if (side.HasMember("rotation")) rotation = ((side["rotation"].GetInt() % 360) + 360) % 360;
        }
    // Either turning direction is accepted, so for 270 a header of 90 passes as well. The last
    // remainder maps 360 back to 0 for unrotated video.
    EXPECT_TRUE(header.rotation == rotation || header.rotation == (360 - rotation) % 360) << header.rotation;
    // The stream's own timecode comes before the container's; with neither, the header's must be
    // empty.
    std::string timecode = tagOf(stream, "timecode");
    if (timecode.empty()) timecode = tagOf(format, "timecode");
    EXPECT_EQ(header.timecode, timecode);
}

// `constantRate` decides whether the header's frame count must equal the number of frames ffprobe
// read. Files with false skip that comparison alone.
struct HeaderCase {
    const char* fixture;
    bool constantRate;
};

class MediaHeaderTable : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(MediaHeaderTable, HeadersAgreeWithFfprobe) {
    const std::string path = zeltest::fixturePath(GetParam().fixture).string();
    const rapidjson::Document probe = probeJson(path, {"-show_streams", "-show_format", "-count_frames"});
    // RapidJSON requires a member to exist before it is indexed, so a failed probe has to end the
    // test here.
    ASSERT_TRUE(probe.IsObject() && probe.HasMember("streams"));
    Opened opened;
    openAndDescribe(opened, path);
    ASSERT_TRUE(opened.result.ok()) << opened.result.message << " / " << opened.result.details;
    EXPECT_EQ(opened.list.container, stringOf(probe["format"], "format_name"));

    // Position in each header list, advanced per stream of that type. The lists must follow the
    // file's stream order, which the index comparisons confirm.
    std::size_t video = 0, audio = 0;
    for (const auto& stream : probe["streams"].GetArray()) {
        const std::string type = stringOf(stream, "codec_type");
        const int index = stream["index"].GetInt();
        // codecIds has an entry for each stream ffprobe lists, whatever its type. A codec name
        // FFmpeg has no descriptor for is compared with itself, so only the entry's existence is
        // checked.
        EXPECT_EQ(opened.list.codecIds.at(static_cast<std::size_t>(index)),
                  static_cast<int>(avcodec_descriptor_get_by_name(stringOf(stream, "codec_name").c_str())
                                       ? avcodec_descriptor_get_by_name(stringOf(stream, "codec_name").c_str())->id
                                       : opened.list.codecIds.at(static_cast<std::size_t>(index))));
        if (type == "video") {
            ASSERT_LT(video, opened.list.videoHeaders.size());
            const NrFileHeader& header = opened.list.videoHeaders[video++];
            EXPECT_EQ(header.videoStream, index);
            SCOPED_TRACE(std::string("video stream ") + std::to_string(index));
            expectVideoHeaderMatches(header, stream, probe["format"], GetParam().constantRate);
        } else if (type == "audio") {
            ASSERT_LT(audio, opened.list.audioHeaders.size());
            const NrFileHeader& header = opened.list.audioHeaders[audio++];
            EXPECT_EQ(header.audioStream, index);
            EXPECT_EQ(header.sampleRate, std::atoi(stringOf(stream, "sample_rate").c_str()));
            EXPECT_EQ(header.channels, stream["channels"].GetInt());
            EXPECT_EQ(header.audioCodecName, stringOf(stream, "codec_name"));
            // Audio output is expected as planar float whatever sample format the file holds.
            EXPECT_EQ(header.output.sampleFormat, AV_SAMPLE_FMT_FLTP);
        }
    }
    // The loop catches missing headers; these totals catch surplus ones.
    EXPECT_EQ(video, opened.list.videoHeaders.size());
    EXPECT_EQ(audio, opened.list.audioHeaders.size());
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, MediaHeaderTable,
    ::testing::Values(HeaderCase{"h264_aac.mp4", true}, HeaderCase{"h264_23976.mp4", true},
                      HeaderCase{"hevc_main10.mkv", true}, HeaderCase{"vp9_alpha.webm", true},
                      HeaderCase{"vp8_vorbis.webm", true}, HeaderCase{"av1.mkv", true}, HeaderCase{"ffv1_444.mkv", true},
                      HeaderCase{"prores_hq.mov", true}, HeaderCase{"prores_4444.mov", true}, HeaderCase{"hap.mov", true},
                      HeaderCase{"mjpeg.avi", true}, HeaderCase{"mpeg2_offset.ts", true}, HeaderCase{"h264_aac.flv", false},
                      HeaderCase{"theora_vorbis.ogv", false}, HeaderCase{"flac_cover.flac", false},
                      HeaderCase{"opus.ogg", false}, HeaderCase{"mono_mono_stereo.mkv", true},
                      HeaderCase{"timecode.mov", true}, HeaderCase{"rotated.mp4", true}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) {
        // Test names may hold only letters, digits and underscores, so "h264_aac.mp4" becomes
        // "h264_aac_mp4". Keeping the extension separates it from the .flv of the same name.
        std::string name = info.param.fixture;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

}  // namespace
