// Every frame the decode loop delivers, for every video fixture, against FFmpeg's own sequential
// decode: the whole file in order, and again after repositioning to the start.
#include <gtest/gtest.h>

#include "DecodeTestSupport.h"
#include "engine/decode/DecodeLoop.h"
#include "engine/seek/FrameDecodeDriver.h"
#include "engine/decode/DecoderDrain.h"
#include "engine/open/MediaFile.h"
#include "engine/seek/Reposition.h"
#include "engine/timing/Timestamps.h"

using namespace decodetest;

namespace {

// Each entry becomes a test of its own. Entries must still differ once their punctuation is
// replaced by underscores, since GoogleTest rejects duplicate names.
const char* const videoFixtures[] = {
    "h264_aac.mp4",  "h264_aac.mov",   "h264_aac.mkv",     "h264_aac.flv",       "h264_aac.ts",
    "h264_nob.mkv",  "h264_422p10.mkv", "hevc_main.mkv",   "hevc_main10.mp4",    "hevc_main10.mkv",
    "vp9_opus.webm", "vp9_alpha.webm", "vp8_vorbis.webm",  "av1.mkv",            "ffv1.mkv",
    "ffv1_444.mkv",  "prores_hq.mov",  "prores_4444.mov",  "hap.mov",            "mpeg2.ts",
    "mpeg2_offset.ts", "theora.ogv",   "theora_vorbis.ogv", "h264_640x360.mp4",  "h264_23976.mp4",
    "mjpeg.avi",     "flac_cover.flac", "mono_mono_stereo.mkv", "timecode.mov",  "rotated.mp4",
    "long_gop.mp4",  "short.mp4",
};

class DecodeOracle : public ::testing::TestWithParam<const char*> {};

// The first pass starts where opening left the file, and the second starts from the exhausted
// state after a reposition. Equal lists show that no frame is lost, repeated or altered at either
// start or at the end, where the decoder has to be drained.
TEST_P(DecodeOracle, EveryFrameMatchesFfmpegInOrderAndAgainAfterRepositioningToTheStart) {
    const std::string path = fixture(GetParam());
    const std::vector<std::string> expected = ffmpegFrameMd5s(path);
    ASSERT_FALSE(expected.empty());
    NrOpenOptions options;
    // Software decoding keeps the comparison independent of the machine's GPU.
    options.hwaccel_mode = "software";
    nr_file* file = openVideo(path, options);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->nr_video_stream.handles.decoderState, 1);

    // A failed read leaves an empty entry in the list, so it shows up here as a mismatch.
    EXPECT_EQ(decodeAll(file), expected);
    // After the end, the next read reports the end again.
    const std::int64_t noFastStep[2] = {0, 0};
    std::int64_t ts = 0;
    EXPECT_EQ(readNextFrame(file, AV_NOPTS_VALUE, &ts, noFastStep, nullptr).code, nrEof);

    // The start is computed because a stream need not begin at timestamp 0. The reposition also
    // has to clear the end state, or the second pass would return nothing.
    const std::int64_t start = frameToTimestamp(file, 0);
    ASSERT_TRUE(repositionToTimestamp(file, start, start, AV_NOPTS_VALUE).ok());
    EXPECT_EQ(decodeAll(file), expected);
    CloseMediaFile(&file);
}

INSTANTIATE_TEST_SUITE_P(VideoFixtures, DecodeOracle, ::testing::ValuesIn(videoFixtures),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // For example, h264_aac.mp4 becomes h264_aac_mp4.
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// Reads two consecutive pictures after a reposition and checks the time ranges their slots claim.
// The accurate range says which times a picture answers exactly; the fast range is stretched
// toward the target as the steps advance.
TEST(DecodeLoop, SlotRangesFollowConsecutiveFramesAndFastStepsExtendTheFastEnd) {
    NrOpenOptions options;
    options.hwaccel_mode = "software";
    nr_file* file = openVideo(fixture("h264_nob.mkv"), options);
    ASSERT_NE(file, nullptr);
    VideoDecoderState& state = file->nr_video_stream;
    const std::int64_t frame1 = frameToTimestamp(file, 1);
    const std::int64_t target = frameToTimestamp(file, 20);
    ASSERT_TRUE(repositionToTimestamp(file, frameToTimestamp(file, 0), 0, AV_NOPTS_VALUE).ok());
    // The pair is the current step and the number of steps. The fast end is base + (target - base)
    // / steps * step: with a base of 0 and a target of 800, {1, 2} gives 400 and {2, 2} gives 800.
    const std::int64_t fastFirst[2] = {1, 2};
    std::int64_t ts0 = AV_NOPTS_VALUE, ts1 = AV_NOPTS_VALUE;
    ASSERT_TRUE(readNextFrame(file, target, &ts0, fastFirst, nullptr).ok());
    const DecodedFrameSlot& first = state.handles.slots[state.handles.activeSlot];
    EXPECT_EQ(first.accurate.start, 0);  // reached from the stream's start
    // The first picture after a move becomes the base, and the second read still measures its fast
    // end from it.
    EXPECT_EQ(state.position.sinceMove.fastBaseTimestamp, ts0);
    EXPECT_EQ(first.fast.end, ts0 + (target - ts0) / 2);
    const std::int64_t fastSecond[2] = {2, 2};
    ASSERT_TRUE(readNextFrame(file, target, &ts1, fastSecond, nullptr).ok());
    EXPECT_EQ(ts1, frame1);
    const DecodedFrameSlot& second = state.handles.slots[state.handles.activeSlot];
    // Two slots are used in turn, so flipping the lowest bit of the index finds the picture
    // delivered before the current one.
    const DecodedFrameSlot& previous = state.handles.slots[state.handles.activeSlot ^ 1];
    // Consecutive pictures meet at their midpoint, but the later one answers no frame before the one
    // it is nearest to: on the grid, frame 1's own time.
    EXPECT_EQ(previous.accurate.end, frame1 - 1);
    EXPECT_EQ(second.accurate.start, frame1);
    EXPECT_TRUE(previous.verified && second.verified);
    EXPECT_EQ(second.fast.end, target);  // base + (target - base) / 2 * 2
    CloseMediaFile(&file);
}

// Closing has to work from any stage of decoding and must set the caller's pointer to null.
TEST(DecodeLoop, CloseReleasesEverythingMidDecodeAndAfterTheEnd) {
    NrOpenOptions options;
    options.hwaccel_mode = "software";
    // 0 closes a decoder that was never read from, 3 stops in the middle, and 1 << 20 is a limit
    // high enough for decodeAll to run to the end of the file.
    for (int framesBeforeClose : {0, 3, 1 << 20}) {
        SCOPED_TRACE(framesBeforeClose);
        nr_file* file = openVideo(fixture("h264_aac.mp4"), options);
        ASSERT_NE(file, nullptr);
        decodeAll(file, framesBeforeClose);
        CloseMediaFile(&file);
        EXPECT_EQ(file, nullptr);
    }
    // Audio and video decoders of one file, each on its own demuxer.
    nr_file* file = nullptr;
    NrFileStreamList list;
    NrResult result = OpenMediaFileHeaders(&file, &list, fixture("h264_aac.mkv").c_str(), options);
    result = FindMediaStreamHeaders(file, &list);
    ASSERT_TRUE(result.ok());
    NrFileHeader header;
    // The stream numbers come from the list filled by the two header calls, so those have to run
    // first.
    result = OpenMediaStreams(file, &header, list.audioHeaders[0].audioStream, list.videoHeaders[0].videoStream);
    ASSERT_TRUE(result.ok()) << result.details;
    // With separate demuxers, reading video packets does not use up those of the audio stream.
    EXPECT_NE(file->vid_format_ctx.ctx, file->aud_format_ctx.ctx);
    EXPECT_NE(file->nr_audio_stream.codec_ctx, nullptr);
    EXPECT_EQ(header.hasAudio, 1);
    EXPECT_EQ(header.hasVideo, 1);
    // Reads video only, so the file is closed with one decoder in use and the other merely open.
    decodeAll(file, 5);
    CloseMediaFile(&file);
}

// FFmpeg answers a second end-of-stream signal with AVERROR_EOF. The drain has to take that as
// normal, neither failing nor logging it. The loop therefore stops on the demuxer's state and not
// on nrEof, by which time the decoder would be empty.
TEST(DecodeLoop, DrainingBeforeCloseAcceptsADecoderThatIsAlreadyDraining) {
    NrOpenOptions options;
    options.hwaccel_mode = "software";
    nr_file* file = openVideo(fixture("h264_aac.mp4"), options);
    ASSERT_NE(file, nullptr);
    VideoDecoderState& state = file->nr_video_stream;
    const std::int64_t noFastStep[2] = {0, 0};
    std::int64_t ts = 0;
    // Read until the end of the file was reached and the decoder was told so; frames remain in it.
    while (file->vid_format_ctx.read_state != demuxerEndOfFile)
        ASSERT_TRUE(readNextFrame(file, AV_NOPTS_VALUE, &ts, noFastStep, nullptr).ok());
    // Discards what was logged so far, so that the check below sees only lines of the drain.
    takeLogLines();
    const NrResult drained = drainDecoderBeforeClose(state.handles.codecContext);
    EXPECT_TRUE(drained.ok()) << drained.details;
    // An error that is logged but not returned would pass the check of the result, so the log is
    // examined too.
    EXPECT_TRUE(linesStartingWith(takeLogLines(), "Unexpected error").empty());
    CloseMediaFile(&file);
}

// Puts each state by hand into a file that opened normally. Reading and seeking both have to
// refuse with the same text.
TEST(DecodeLoop, ReadsOnAClosedDecoderFailWithTheStateMessage) {
    NrOpenOptions options;
    options.hwaccel_mode = "software";
    nr_file* file = openVideo(fixture("short.mp4"), options);
    ASSERT_NE(file, nullptr);
    struct Case {
        std::int32_t state;
        const char* details;
    };
    for (const Case& c : {Case{0, "Video decoder is unavailable"},
                          Case{4, "Video decoder is unavailable because runtime software fallback failed"},
                          Case{5, "Video decoder is unavailable because hardware negotiation recovery failed"}}) {
        const std::int32_t saved = file->nr_video_stream.handles.decoderState;
        file->nr_video_stream.handles.decoderState = c.state;
        const std::int64_t noFastStep[2] = {0, 0};
        std::int64_t ts = 0;
        const NrResult r = readNextFrame(file, 0, &ts, noFastStep, nullptr);
        EXPECT_EQ(r.code, nrError);
        EXPECT_EQ(r.details, c.details);
        EXPECT_EQ(seekToVideoStart(file).details, c.details);
        // The real state goes back before the next case and before closing, which would otherwise
        // act on a made-up state.
        file->nr_video_stream.handles.decoderState = saved;
    }
    CloseMediaFile(&file);
}

}  // namespace
