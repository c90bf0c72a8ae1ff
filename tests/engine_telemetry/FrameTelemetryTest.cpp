// The per-frame decode record of decoded and converted reads, and the once-per-file GPU decode
// status report of the publisher. The record's byte layout is asserted where it is declared.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "SessionTestSupport.h"
#include "engine/read/FrameRead.h"
#include "foundation/GpuDecodeStatus.h"
#include "gpu/DecodePolicy.h"
#include "engine/decode/DecodePolicyContextBuilder.h"

using namespace sessiontest;

namespace {

// Sets the thread's decode request for the length of a test.
class ThreadRequest {
public:
    // The request is kept per thread, so it applies to reads made on the thread that creates this
    // object and must be in place before the read.
    ThreadRequest(std::uint64_t id, DecodeRequestIntent intent) {
        currentThreadDecodeRequest() = ZelkorVHostDecodeRequest{id, 1, intent, {}, 0};
    }
    // Restores the empty request, not an earlier one, so two of these must not be nested. As a
    // destructor it also runs when an ASSERT leaves the test early, and later tests on this thread
    // start without a request.
    ~ThreadRequest() { currentThreadDecodeRequest() = ZelkorVHostDecodeRequest{}; }
};

// Holds for the record of a read that did work: the total must be above zero and cover at least
// the decode time. The other parts are checked one by one but not summed against the total.
void expectTimings(const ZelkorFrameDecodeTelemetry& r) {
    for (double ms : {r.seek_ms, r.preroll_ms, r.position_ms, r.decode_ms, r.transfer_ms, r.convert_ms,
                      r.convert_scale_ms, r.convert_pack_ms, r.convert_setup_ms, r.total_ms}) {
        // Needed beside the lower bound, because positive infinity would pass a check for at least
        // 0.
        EXPECT_TRUE(std::isfinite(ms));
        EXPECT_GE(ms, 0.0);
    }
    EXPECT_GT(r.total_ms, 0.0);
    EXPECT_GE(r.total_ms, r.decode_ms);
}

}  // namespace

// Stream and frame numbers start at -1 because 0 is a valid index, and the estimates do so because
// 0 ms would read as a real cost.
TEST(FrameDecodeTelemetry, NewRecordAndThreadRequestDefaults) {
    const ZelkorFrameDecodeTelemetry r;
    EXPECT_EQ(r.stream_index, -1);
    EXPECT_EQ(r.requested_frame, -1);
    EXPECT_EQ(r.output_frame, -1);
    EXPECT_EQ(r.position_current_frame, -1);
    EXPECT_EQ(r.position_candidate_frame, -1);
    EXPECT_EQ(r.position_continue_estimate_ms, -1.0);
    EXPECT_EQ(r.position_seek_estimate_ms, -1.0);
    EXPECT_EQ(r.sws_threads, -1);
    EXPECT_TRUE(r.result.empty() && r.convert_path.empty() && r.backend_surface.empty());
    // Runs on a new thread because the request is kept per thread: there, nothing has set it yet,
    // whatever earlier tests did on this one. The join keeps the expectations inside this test's
    // lifetime.
    std::thread([] {
        const ZelkorVHostDecodeRequest request = currentThreadDecodeRequest();
        EXPECT_EQ(request.requestId, 0u);
        EXPECT_EQ(request.allowAuxiliary, 0);
        EXPECT_EQ(request.intent, 0);
        EXPECT_EQ(request.pixelFormat, 0u);
    }).join();
}

TEST(FrameDecodeTelemetry, DecodedReadRecordsTheRequestAndThePosition) {
    FilePtr file = openFixture("fr_h264_opengop.mp4");
    ASSERT_TRUE(file);
    // The thread's request supplies the record's id, 41. Its scrub intent must not reach the
    // record, which takes the intent from the FrameRequest.
    ThreadRequest thread(41, decodeIntentScrub);
    DecodedFrame decoded;
    readDecodedFrame(file.get(), 130, {ZelPixelFormat::BGRA_32, 0, 0}, decoded);
    ASSERT_TRUE(decoded.result.ok());
    // A reference into decoded, not a copy: the conversion and the two later reads write to the
    // same object, so r shows the newest record each time. Replacing decoded with a new object
    // would leave these checks on the old read.
    const ZelkorFrameDecodeTelemetry& r = decoded.telemetry;
    EXPECT_EQ(r.request_id, 41u);
    EXPECT_EQ(r.file_path, file->path);
    EXPECT_EQ(r.nr_file_id, file->id);
    EXPECT_EQ(r.stream_index, file->nr_video_stream.handles.streamIndex);
    EXPECT_GE(r.stream_index, 0);
    EXPECT_EQ(r.requested_frame, 130);
    EXPECT_EQ(r.output_frame, 130);
    EXPECT_EQ(r.exact_match, 1);
    EXPECT_EQ(r.result, "ok");
    EXPECT_EQ(r.intent, "unknown");  // the FrameRequest's intent, not the thread's
    EXPECT_EQ(r.width, 640);         // filled in from the header
    EXPECT_EQ(r.height, 360);
    EXPECT_EQ(r.output_format, static_cast<int>(ZelPixelFormat::BGRA_32));
    EXPECT_EQ(r.policy, static_cast<std::uint8_t>(zelkorSelectedDecodePolicyId()));
    EXPECT_EQ(r.cache_source, "decoded");
    EXPECT_NE(r.position_decision, "not_required");  // a cold read has to position first
    EXPECT_GT(r.decoded_frame_count, 0);
    // Each delivered frame takes at least one receive call, and calls that find no picture ready
    // add to the count, so it can be higher but not lower.
    EXPECT_GE(r.ffmpeg_receive_calls, static_cast<std::uint32_t>(r.decoded_frame_count));
    EXPECT_EQ(r.convert_path, "unknown");  // nothing converted yet
    EXPECT_EQ(r.transfer_stage, "none");
    EXPECT_EQ(r.hw_decode, 0);
    expectTimings(r);

    // The conversion on a session adds its part of the record.
    SessionPtr session(createConversionSession(file.get()));
    NrResult converted;
    // Works on the record the read left behind: the conversion fields change from their unset
    // names, while the output frame stays 130.
    convertOnSession(session.get(), decoded, {ZelPixelFormat::BGRA_32, 640, 360}, &converted);
    ASSERT_TRUE(converted.ok());
    EXPECT_EQ(r.convert_path, "cpu_sws_scale_frame");
    EXPECT_GT(r.convert_ms, 0.0);
    EXPECT_GE(r.sws_threads, 0);
    EXPECT_EQ(r.output_frame, 130);
    expectTimings(r);

    // The next frame continues from the decoder; asking again for it is served by the slots.
    readDecodedFrame(file.get(), 131, {ZelPixelFormat::BGRA_32, 0, 0}, decoded);
    EXPECT_EQ(r.output_frame, 131);
    // Tests for a prefix, since rfind() with position 0 can match only at the start. The reason
    // after "continue" is left open, as it depends on how far the decoder has already been fed.
    EXPECT_EQ(r.position_decision.rfind("continue", 0), 0u) << r.position_decision;
    readDecodedFrame(file.get(), 131, {ZelPixelFormat::BGRA_32, 0, 0}, decoded);
    EXPECT_EQ(r.cache_source.rfind("decoder_", 0), 0u) << r.cache_source;
    // The frame comes from pictures already held, so nothing was decoded for this read, yet the
    // match still counts as exact.
    EXPECT_EQ(r.decoded_frame_count, 0);
    EXPECT_EQ(r.exact_match, 1);
}

TEST(FrameDecodeTelemetry, ResultsAndIntentNames) {
    FilePtr file = openFixture("fr_h264_opengop.mp4");
    ASSERT_TRUE(file);
    struct IntentCase {
        std::uint8_t intent;
        int width, height;
        const char* expected;
    };
    // An unknown intent reads as utility from a downscale of 8 (640 / 80) on.
    const IntentCase cases[] = {{decodeIntentPlayback, 0, 0, "playback"},
                                {decodeIntentThumbnail, 0, 0, "thumbnail"},
                                {decodeIntentUnknown, 80, 45, "utility"},
                                {decodeIntentUnknown, 91, 52, "unknown"}};
    // In the last two rows only the size decides: 640 / 80 is exactly 8 and gives utility, while
    // 640 / 91 is about 7.03 and stays unknown.
    for (const IntentCase& c : cases) {
        SCOPED_TRACE(c.expected);
        FrameRequest request;
        request.width = c.width;
        request.height = c.height;
        request.intent = c.intent;
        convtest::FramePtr frame(av_frame_alloc());
        // A fresh record for each case, so a name left over from the previous one cannot satisfy
        // the check.
        ZelkorFrameDecodeTelemetry r;
        NrResult out = readNrVideoFrameDecodedImpl(file.get(), &request, 10, frame.get(), nullptr, &r);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(r.intent, c.expected);
    }

    // One past the last frame: end of file, no frame delivered.
    FrameRequest request;
    convtest::FramePtr frame(av_frame_alloc());
    ZelkorFrameDecodeTelemetry r;
    // Frames count from 0, so 300 being one past the end means the last is 299. The record keeps
    // the number asked for but reports no output frame.
    NrResult out = readNrVideoFrameDecodedImpl(file.get(), &request, 300, frame.get(), nullptr, &r);
    EXPECT_EQ(out.code, nrEof);
    EXPECT_EQ(r.result, "eof");
    EXPECT_EQ(r.exact_match, 0);
    EXPECT_EQ(r.output_frame, -1);
    EXPECT_EQ(r.requested_frame, 300);
}

// The converted read leaves its output frame and conversion timings in the stream's state. The
// builder joins these with what it is handed: request, id, total time, policy decision and result
// code.
TEST(FrameDecodeTelemetry, ConvertedReadLeavesTheStateTheRecordIsBuiltFrom) {
    FilePtr file = openFixture("fr_h264_opengop.mp4");
    ASSERT_TRUE(file);
    NrResult result;
    readConverted(file.get(), 77, {ZelPixelFormat::YUV420P, 320, 180}, &result);
    ASSERT_TRUE(result.ok());
    FrameRequest request;
    request.width = 320;
    request.height = 180;
    request.format = static_cast<int>(ZelPixelFormat::YUV420P);
    request.fullRange = 1;
    request.intent = decodeIntentPlaybackPrefetch;
    // A made-up decision with its own reason shows that the builder takes over the one passed in.
    DecodePolicyDecision decision;
    decision.policy = DecodePolicyId::baseline;
    decision.reason = "test_reason";
    // The frame number 77 must be the one just read: the exact match compares it with the output
    // frame that the read left in the state.
    const ZelkorFrameDecodeTelemetry r = buildFrameDecodeTelemetry(file.get(), file->nr_video_stream, &request, 77,
                                                                   12.5, 9, decision, result.code);
    EXPECT_EQ(r.request_id, 9u);
    EXPECT_EQ(r.output_frame, 77);
    EXPECT_EQ(r.exact_match, 1);
    EXPECT_EQ(r.intent, "playback_prefetch");
    EXPECT_EQ(r.output_range, 1);
    EXPECT_EQ(r.policy, 0);
    EXPECT_EQ(r.policy_reason, "test_reason");
    EXPECT_EQ(r.convert_path, "cpu_sws_scale_frame");
    EXPECT_GT(r.convert_ms, 0.0);
    EXPECT_EQ(r.total_ms, 12.5);
    EXPECT_EQ(r.cache_source, "decoded");

    // Without a request the record carries no shape; an error code never counts as exact.
    const ZelkorFrameDecodeTelemetry bare =
        buildFrameDecodeTelemetry(file.get(), file->nr_video_stream, nullptr, 77, 1.0, 0, decision, nrError);
    EXPECT_EQ(bare.width, 0);
    EXPECT_EQ(bare.output_format, 0);
    EXPECT_EQ(bare.intent, "unknown");
    // The state still holds frame 77 and 77 is asked for, so the error code alone turns the exact
    // match off.
    EXPECT_EQ(bare.result, "error");
    EXPECT_EQ(bare.exact_match, 0);
    // 7 is no result code the builder has a name for, so the text falls back to "unknown".
    EXPECT_EQ(buildFrameDecodeTelemetry(file.get(), file->nr_video_stream, nullptr, 1, 1.0, 0, decision, 7).result,
              "unknown");
}

// A report needs all of these together: an intent of playback, prefetch or scrub, an ok result, at
// least one frame decoded, hardware decoding, and the option switched on.
TEST(FrameDecodeTelemetry, PublisherReportsGpuDecodeOncePerFile) {
    struct PublishCase {
        const char* name;
        const char* intent;
        const char* result;
        int decoded;
        std::uint8_t hwDecode;
        bool reportOption;
        bool reports;
    };
    // Each row that must not report breaks just one condition, so a failure points to the check
    // that went missing. "from_slots" has a decoded count of 0: a picture served from held ones
    // says nothing new about the GPU.
    const PublishCase cases[] = {
        {"playback", "playback", "ok", 3, 1, true, true},
        {"prefetch", "playback_prefetch", "ok", 1, 1, true, true},
        {"scrub", "scrub", "ok", 1, 1, true, true},
        {"thumbnail", "thumbnail", "ok", 1, 1, true, false},
        {"failed", "playback", "error", 1, 1, true, false},
        {"from_slots", "playback", "ok", 0, 1, true, false},
        {"software", "playback", "ok", 1, 0, true, false},
        {"option_off", "playback", "ok", 1, 1, false, false},
    };
    for (const PublishCase& c : cases) {
        SCOPED_TRACE(c.name);
        NrOpenOptions options;
        options.report_gpu_decode_status = c.reportOption;
        // The file object is never opened; the publisher needs only its id, its options and its
        // stream state.
        auto file = std::make_unique<nr_file>(options);
        // Creates the registry entry first, so entryFor() succeeds in the rows without a report
        // too. The selection alone does not count as active, which the state check below relies
        // on.
        publishGpuDecodeSelection(file->id, "clip.mkv", "vulkan", "vulkan", "h264", "", "");
        ZelkorFrameDecodeTelemetry r;
        r.intent = c.intent;
        r.result = c.result;
        r.decoded_frame_count = c.decoded;
        r.hw_decode = c.hwDecode;
        r.hw_device = "vulkan";
        publishFrameDecodeTelemetry(file.get(), file->nr_video_stream, r);
        GpuDecodeStatusEntry entry;
        ASSERT_TRUE(GpuDecodeStatusRegistry::instance().entryFor(file->id, entry));
        // Compared with c.reports, so one line covers both directions: active where a report is
        // due, and not active elsewhere. The file's own flag must agree with the registry.
        EXPECT_EQ(entry.current.state == GpuDecodeState::gpu_active, c.reports);
        EXPECT_EQ(file->nr_video_stream.hardwareHistory.gpuDecodeActivePublished.load(), c.reports);
        if (c.reports) {
            // Reported once: a later record of another device leaves the file's status alone.
            r.hw_device = "cuda";
            publishFrameDecodeTelemetry(file.get(), file->nr_video_stream, r);
            ASSERT_TRUE(GpuDecodeStatusRegistry::instance().entryFor(file->id, entry));
            EXPECT_EQ(entry.current.selectedBackend, "vulkan");
        }
        // The registry is one shared instance that outlives this file object, so the entry has to
        // be removed by id before the next case.
        removeGpuDecodeStatus(file->id);
    }
}
