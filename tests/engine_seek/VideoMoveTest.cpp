// The one move of the video decoder: after it, decoding goes on from where the move put it, never
// with pictures the decoder held from before. The files' decoders hold pictures back (B-frames,
// frame threads), and FFmpeg's own decode of each file is the oracle.
#include <gtest/gtest.h>

#include "DecodeTestSupport.h"
#include "engine/open/MediaFile.h"
#include "engine/seek/VideoMove.h"
#include "engine/timing/Timestamps.h"

using namespace decodetest;

namespace {

TEST(VideoMove, DecodingGoesOnFromWhereTheMovePutItAndNotFromWhatTheDecoderHeld) {
    struct Case {
        const char* name;
        int keyframe;  // where the move goes: 0 the start, else a keyframe's frame number
    };
    for (const Case& c : {Case{"long_gop.mp4", 0}, Case{"h264_aac.ts", 0}, Case{"hevc_main.mkv", 0},
                          Case{"h264_aac.mp4", 25}}) {
        SCOPED_TRACE(testing::Message() << c.name << " to frame " << c.keyframe);
        const std::string path = fixture(c.name);
        const std::vector<std::string> expected = ffmpegFrameMd5s(path);
        ASSERT_GE(expected.size(), static_cast<std::size_t>(c.keyframe + 3));
        NrOpenOptions options;
        options.hwaccel_mode = "software";
        nr_file* file = openVideo(path, options);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(decodeAll(file, 10).size(), 10u);
        const std::int64_t ts = frameToTimestamp(file, c.keyframe);
        const NrResult moved =
            c.keyframe == 0 ? seekToVideoStart(file) : moveVideoDecoder(file, videoMoveTo(ts, ts));
        ASSERT_TRUE(moved.ok()) << moved.details;
        EXPECT_EQ(decodeAll(file, 3),
                  std::vector<std::string>(expected.begin() + c.keyframe, expected.begin() + c.keyframe + 3));
        CloseMediaFile(&file);
    }
}

}  // namespace
