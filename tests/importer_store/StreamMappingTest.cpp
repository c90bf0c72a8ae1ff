// The host's stream number mapped to the file's streams, on stream lists built by hand.
#include <gtest/gtest.h>

#include "importer/StreamMapping.h"

namespace {
// Defaults describe real motion: 50 frames at 25/1. The cases change one argument to get a still,
// either frames = 1 or rateNum = 0, and it is these values, not hasVideo, that make the mapping
// drop the picture.
NrFileHeader videoHeader(std::int32_t stream, std::int32_t frames = 50, std::int64_t rateNum = 25) {
    NrFileHeader header;
    header.hasVideo = 1;
    header.videoStream = stream;
    header.frameCount = frames;
    header.frameRateNum = rateNum;
    header.frameRateDen = 1;
    return header;
}
NrFileHeader audioHeader(std::int32_t stream) {
    NrFileHeader header;
    header.hasAudio = 1;
    header.audioStream = stream;
    return header;
}
// The position in each vector is the index the mapping works with; the stream number inside each
// header is what it returns. The two differ for audio in a file with video, for example audio
// index 0 is stream 2 in twoThree.
NrFileStreamList streamList(std::vector<NrFileHeader> video, std::vector<NrFileHeader> audio) {
    NrFileStreamList list;
    list.videoHeaders = std::move(video);
    list.audioHeaders = std::move(audio);
    return list;
}
}  // namespace

// Combined mode pairs the video with an audio stream and counts the longer side, so twoThree has 3
// host streams. Split mode gives the video its own number and then one per audio stream. Only one
// video stream counts there: 1 + 3 = 4, not 2 + 3.
TEST(StreamMapping, MapsHostStreamsInAudioOnlyCombinedAndSplitModes) {
    const NrFileStreamList coverArt = streamList({videoHeader(1, 1)}, {audioHeader(0)});
    const NrFileStreamList stillRate0 = streamList({videoHeader(1, 50, 0)}, {audioHeader(0)});
    const NrFileStreamList movie = streamList({videoHeader(0)}, {audioHeader(1)});
    const NrFileStreamList twoThree = streamList({videoHeader(0), videoHeader(1)}, {audioHeader(2), audioHeader(3), audioHeader(4)});
    const NrFileStreamList audioOnly = streamList({}, {audioHeader(0), audioHeader(1)});
    struct Case {
        const char* name;
        const NrFileStreamList* streams;
        std::int32_t host;
        std::uint32_t word20;
        std::uint32_t word24;
        bool splitHost;
        std::int32_t count;
        std::int32_t video;
        std::int32_t audio;
    };
    // Expected video and audio are file stream numbers, with -1 for none. Split host stream 3
    // skips the video at 0, giving audio index 2, which is file stream 4. Split needs both word24
    // and splitHost; with word24 alone the result is combined.
    const Case cases[] = {
        {"cover art: audio only", &coverArt, 0, 0, 0, false, 1, -1, 0},
        {"still with rate 0: audio only", &stillRate0, 0, 0, 0, false, 1, -1, 0},
        {"no stream chosen yet maps as 0", &coverArt, -1, 0, 0, false, 1, -1, 0},
        {"cover art, prefs word 20 set: combined", &coverArt, 0, 1, 0, false, 1, 1, 0},
        {"movie: combined", &movie, 0, 0, 0, false, 1, 0, 1},
        {"movie, no stream chosen yet", &movie, -1, 0, 0, false, 1, 0, 1},
        {"2 video 3 audio, stream 0", &twoThree, 0, 0, 0, false, 3, 0, 2},
        {"2 video 3 audio, stream 2: audio only", &twoThree, 2, 0, 0, false, 3, -1, 4},
        {"split: stream 0 video only", &twoThree, 0, 0, 1, true, 4, 0, -1},
        {"split: stream 1 audio 0 only", &twoThree, 1, 0, 1, true, 4, -1, 2},
        {"split: stream 3 audio 2", &twoThree, 3, 0, 1, true, 4, -1, 4},
        {"split asked but host cannot: combined", &twoThree, 0, 0, 1, false, 3, 0, 2},
        {"two audio streams, no video", &audioOnly, 1, 0, 0, false, 2, -1, 1},
    };
    for (const Case& c : cases) {
        NrResult out;
        HostStreamMapping mapping;
        mapHostStream(out, *c.streams, c.host, c.word20, c.word24, c.splitHost, &mapping);
        EXPECT_TRUE(out.ok()) << c.name << ": " << out.details;
        EXPECT_EQ(mapping.streamCount, c.count) << c.name;
        EXPECT_EQ(mapping.videoStream, c.video) << c.name;
        EXPECT_EQ(mapping.audioStream, c.audio) << c.name;
    }
}

TEST(StreamMapping, RefusesNumbersBeyondTheStreams) {
    const NrFileStreamList twoThree = streamList({videoHeader(0), videoHeader(1)}, {audioHeader(2), audioHeader(3), audioHeader(4)});
    struct Case {
        std::int32_t host;
        std::uint32_t word24;
        const char* details;
    };
    // The first number past the end is refused in each mode: 3 of 3 combined, 4 of 4 split. Only
    // -1 stands for stream 0, so -2 is an error. splitHost is true throughout, which leaves word24
    // alone to select the mode.
    for (const Case c : {Case{3, 0, "Invalid combined stream ID 3 for 1 video and 3 audio streams"},
                         Case{4, 1, "Invalid split stream ID 4 for 1 video and 3 audio streams"},
                         Case{-2, 0, "Invalid combined stream ID -2 for 1 video and 3 audio streams"}}) {
        NrResult out;
        HostStreamMapping mapping;
        mapHostStream(out, twoThree, c.host, 0, c.word24, true, &mapping);
        EXPECT_EQ(out.code, nrError);
        EXPECT_EQ(out.message, "Zelkor unexpected issue");
        EXPECT_EQ(out.details, c.details);
    }
}

// The header has no audio, yet the audio section is still printed with zeros. Its duration stays 0
// although durationMicros is set, since that value goes to the video section only.
TEST(StreamMapping, SummaryNamesBothSections) {
    NrFileHeader header = videoHeader(0);
    header.width = 640;
    header.height = 360;
    header.durationMicros = 2000000;
    EXPECT_EQ(streamSummaryText(0, 1, header),
              "STREAM 0:1\n\n    VIDEO\n        dimensions:640 x 360\n        fps: 25 / 1\n        duration: 2000000\n"
              "        has alpha: false\n\n    NO AUDIO\n        sample rate: 0\n        channels: 0\n        duration: 0");
}
