// Frame validation and the request logs on a hand-built decoding object: 25 fps in a 1 ms time
// base, so frame n has timestamp 40 n.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/read/FrameValidation.h"
#include "engine/state/NrFile.h"
#include "engine/telemetry/SeekRequestLog.h"
#include "foundation/Logger.h"
#include "support/LogCapture.h"

namespace {

// Taking the messages also removes them from the capture, so lines that don't match are lost as
// well and a later search sees just what was logged since. Search once per batch of output, before
// anything else empties it.
std::vector<std::string> linesContaining(const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : zeltest::takeLoggedMessages(zlog::debug))
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

// av_frame_free wants the address of the pointer and nulls it; here that is the by-value
// parameter, so the unique_ptr's own pointer is untouched.
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Both presentation fields get the same value, so it doesn't matter which one the code under test
// prefers. With pts unset and a dts given, the frame has a decode time alone. No picture buffer is
// allocated, so the frame is good for timestamp checks but not for reading pixels.
FramePtr frameAt(std::int64_t pts, std::int64_t dts = AV_NOPTS_VALUE) {
    FramePtr frame(av_frame_alloc());
    frame->pts = pts;
    frame->best_effort_timestamp = pts;
    frame->pkt_dts = dts;
    return frame;
}

// Stands in for an opened file without touching the disk: the stream comes from a bare format
// context, and the path and id are there to appear in messages. The context owns the stream and
// nr_file merely borrows it, so the object must outlive each use of get() and video().
class FakeFile {
public:
    explicit FakeFile(NrOpenOptions options = {}) : file_(std::make_unique<nr_file>(options)) {
        context_ = avformat_alloc_context();
        AVStream* stream = avformat_new_stream(context_, nullptr);
        stream->time_base = AVRational{1, 1000};
        stream->start_time = 0;
        file_->path = "/media/clip.mp4";
        file_->id = 7;
        file_->header.frameRateNum = 25;
        file_->header.frameRateDen = 1;
        file_->nr_video_stream.handles.stream = stream;
        file_->nr_video_stream.handles.streamIndex = 0;
        // Drops what was logged up to here, so a test counts its own lines. Making a second
        // FakeFile therefore also discards the output of the first, which must be searched before
        // that.
        zeltest::takeLoggedMessages(zlog::debug);
    }
    ~FakeFile() {
        // The file_ member is destroyed after this body has run, so its borrowed stream pointer
        // has to be cleared before the context frees the stream.
        file_->nr_video_stream.handles.stream = nullptr;
        avformat_free_context(context_);
    }
    nr_file* get() { return file_.get(); }
    VideoDecoderState& video() { return file_->nr_video_stream; }

private:
    std::unique_ptr<nr_file> file_;
    AVFormatContext* context_ = nullptr;
};

NrResult validate(FakeFile& file, const AVFrame* frame, std::int64_t requested, TimestampRange range, bool verified) {
    return validateOutputFrame(file.get(), frame, requested, range, verified, false);
}

TEST(FrameValidation, AcceptsOnlyFramesThatPresentTheRequest) {
    FakeFile file;
    // Only a decode timestamp: never accepted.
    FramePtr dtsOnly = frameAt(AV_NOPTS_VALUE, 400);
    // The decode time 400 equals the request and lies inside a range marked verified, so the
    // missing presentation time alone causes the refusal. The request state must then stay without
    // an output frame.
    NrResult r = validate(file, dtsOnly.get(), 400, {400, 439}, true);
    EXPECT_EQ(r.code, nrSkipped);
    EXPECT_EQ(r.message, "No verified presentation timestamp");
    EXPECT_EQ(file.video().request.outputFrameKnown, 0);

    // Exact frame.
    FramePtr ten = frameAt(400);
    // Timestamp 400 is frame 400 / 40 = 10, the frame asked for, so the match is exact and the
    // frame number is stored in the request state.
    EXPECT_EQ(validate(file, ten.get(), 400, {380, 419}, true).code, nrOk);
    EXPECT_EQ(file.video().request.exactMatch, 1);
    EXPECT_EQ(file.video().request.outputFrame, 10);

    // Frame 12 whose verified range covers frame 10 (variable frame rate).
    FramePtr twelve = frameAt(480);
    // Timestamp 480 is frame 12, not 10, but 400 lies within 390 to 500 and the range is verified,
    // so the frame is accepted and the substitution is logged.
    EXPECT_EQ(validate(file, twelve.get(), 400, {390, 500}, true).code, nrOk);
    EXPECT_EQ(linesContaining("filling verified VFR presentation range").size(), 1u);

    // Frame 0 requested; the first frame has timestamp 1001 at 1000 units per frame, range from 0.
    FakeFile leading;
    // At 25 fps this time base gives 1000 units a frame, so 1001 is nearest to frame 1. Acceptance
    // for frame 0 thus rests on the range 0 to 1500, and is logged with its own wording.
    leading.get()->nr_video_stream.handles.stream->time_base = AVRational{1, 25000};
    FramePtr first = frameAt(1001);
    EXPECT_EQ(validate(leading, first.get(), 0, {0, 1500}, true).code, nrOk);
    EXPECT_EQ(linesContaining("filling verified leading presentation range").size(), 1u);
}

TEST(FrameValidation, MismatchNoticesAreLimitedPerFile) {
    FakeFile file;
    FramePtr twelve = frameAt(480);
    std::vector<std::string> messages;
    for (int i = 0; i < 4; ++i) {
        // The range 460 to 519 leaves out 400 and is not verified either, so frame 12 can't stand
        // for frame 10. The result stays nrSkipped on each call; what changes is the message.
        NrResult r = validate(file, twelve.get(), 400, {460, 519}, false);
        EXPECT_EQ(r.code, nrSkipped);
        messages.push_back(r.message);
    }
    // The first two mismatches name the frames, the third gives one general notice and the fourth
    // is silent. The log is not limited in this way: it holds a line for each of the four calls.
    EXPECT_EQ(messages[0], "Frame 10 was unavailable; returned frame 12 in file /media/clip.mp4");
    EXPECT_EQ(messages[1], messages[0]);
    EXPECT_EQ(messages[2], "Multiple frame requests returned non-matching frames in file /media/clip.mp4");
    EXPECT_EQ(messages[3], "");
    EXPECT_EQ(linesContaining("Replaced frame 10 with 12, ts: 400 480").size(), 4u);

    NrOpenOptions quiet;
    // With this option the caller gets an empty message from the first mismatch on, while the log
    // still records all four.
    quiet.reduce_warnings = true;
    FakeFile reduced(quiet);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(validate(reduced, twelve.get(), 400, {460, 519}, false).message, "");
    EXPECT_EQ(linesContaining("Replaced frame 10 with 12").size(), 4u);

    // After a failure with an overshooting seek, the mismatch notices stop for the file.
    FakeFile overshot;
    overshot.video().position.forRequest.overshootAfterSeek = 1;
    EXPECT_EQ(validate(overshot, twelve.get(), 400, {460, 519}, false).message,
              "Replaced frame 10 with frame 12 due to a contract violation (seek went forward) in file /media/clip.mp4");
    overshot.video().position.forRequest.overshootAfterSeek = 0;
    // A file without the earlier overshoot would still give the full notice on its second
    // mismatch, as messages[1] shows. The empty text here proves that the silence outlasts the
    // overshoot flag.
    EXPECT_EQ(validate(overshot, twelve.get(), 400, {460, 519}, false).message, "");
}

TEST(SeekRequestSummary, OneLinePerSignatureThenSuppression) {
    FakeFile file;
    VideoDecoderState& video = file.video();
    // A request without a seek logs nothing.
    logSeekRequestSummary(file.get(), video, {SeekEvent{seekEventFrameReturned, 5, 200}}, 5, 200, 0, nrOk);
    EXPECT_TRUE(linesContaining("[SEEK]").empty());

    // The request stays the same and the seek anchor moves back a frame each time, from 100 at
    // 4000 to 68 at 2720, which makes 33 distinct signatures. That is one more than the limit of
    // 32, so the last call yields the suppression line.
    for (int i = 0; i < 33; ++i) {
        const std::vector<SeekEvent> events{SeekEvent{seekEventDemuxerSeek, 100 - i, 4000 - 40 * i},
                                            SeekEvent{seekEventFrameReturned, 100, 4000}};
        logSeekRequestSummary(file.get(), video, events, 100, 4000, 0, nrOk);
    }
    std::vector<std::string> lines = linesContaining("[SEEK] nr_file#7");
    ASSERT_EQ(lines.size(), 33u);
    // The seeking table of this file has no groups, so nothing tells whether the anchor is a
    // keyframe.
    EXPECT_NE(lines[0].find("method=seek seek_anchor_frame=100 seek_anchor_pts=4000 anchor_keyframe=unknown"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[32], "[SEEK] nr_file#7 stream=0 further_distinct_signatures_suppressed limit=32");
    // The signature that went over the limit is not stored, so the set stops growing at 32.
    EXPECT_EQ(video.logs.seekSignatures.size(), 32u);

    // A signature seen before logs nothing, and the suppression line comes only once.
    logSeekRequestSummary(file.get(), video, {SeekEvent{seekEventDemuxerSeek, 100, 4000}}, 100, 4000, 0, nrOk);
    logSeekRequestSummary(file.get(), video, {SeekEvent{seekEventDemuxerSeek, 1, 40}}, 100, 4000, 0, nrEof);
    EXPECT_TRUE(linesContaining("[SEEK]").empty());
}

TEST(SeekRequestSummary, FieldsOfOneRequest) {
    FakeFile file;
    VideoDecoderState& video = file.video();
    // A group keyed by the anchor's timestamp 3600 is what turns anchor_keyframe from unknown to
    // true.
    video.seekingTable.groups[3600] = SeekingTableRange{3600, 3600, 5000};
    // The output fields come from the request state, which validateOutputFrame would normally
    // fill. It isn't called here, so they are set by hand.
    video.request.outputFrameKnown = 1;
    video.request.outputFrame = 100;
    video.request.exactMatch = 1;
    // Three returned frames give decoded_frames=3. Frames 90 and 99 come before the requested
    // frame 100, hence preroll_frames=2.
    const std::vector<SeekEvent> events{
        SeekEvent{seekEventDemuxerSeek, 90, 3600}, SeekEvent{seekEventFrameReturned, 90, 3600},
        SeekEvent{seekEventFrameReturned, 99, 3960}, SeekEvent{seekEventFrameReturned, 100, 4000}};
    logSeekRequestSummary(file.get(), video, events, 100, 4000, 0, nrOk);
    const std::vector<std::string> lines = linesContaining("[SEEK] nr_file#7");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "[SEEK] nr_file#7 stream=0 strategy=accurate requested_frame=100 requested_pts=4000 method=seek "
              "seek_anchor_frame=90 seek_anchor_pts=3600 anchor_keyframe=true first_decoded_frame=90 "
              "first_decoded_pts=3600 decoded_frames=3 preroll_frames=2 output_frame=100 exact_match=1 result=ok "
              "fallback_reason=none");
}

TEST(SlowAccurateFrameLog, LogsFromOneSecond) {
    zeltest::takeLoggedMessages(zlog::debug);
    const std::string path = "/media/clip.mp4";
    // Start times set in the past replace real waiting. 990 ms leaves 10 ms for the object to be
    // made and destroyed below the threshold, and 1000 ms shows that the threshold itself already
    // counts as slow.
    const auto now = std::chrono::steady_clock::now();
    { ScopedSlowAccurateFrameLog quick(path, 7, 0, 12, "converted_frame", now - std::chrono::milliseconds(990)); }
    EXPECT_TRUE(linesContaining("slow_frame_lookup").empty());
    { ScopedSlowAccurateFrameLog slow(path, 7, 0, 12, "decoded_frame", now - std::chrono::milliseconds(1000)); }
    const std::vector<std::string> lines = linesContaining("slow_frame_lookup");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("output=decoded_frame file='/media/clip.mp4' nr_file#7 stream=0 requested_frame=12"),
              std::string::npos);
    EXPECT_NE(lines[0].find("threshold_ms=1000"), std::string::npos);
    // An unknown bound is printed as its raw number, the smallest 64-bit integer, and not as a
    // word.
    EXPECT_EQ(formatTimestampRange({AV_NOPTS_VALUE, 5}), "[-9223372036854775808, 5]");
}

}  // namespace
