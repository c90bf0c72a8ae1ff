// Every frame request reports its own position decision and candidate: a request served from the
// decoder's slot reports none, not the seek of the request before it.
#include <gtest/gtest.h>

#include "ConvertTestSupport.h"
#include "ReadOracle.h"
#include "SessionTestSupport.h"
#include "support/TestSupport.h"

using namespace sessiontest;

TEST(FrameRequestStatus, RequestServedFromTheSlotReportsItsOwnPosition) {
    zeltest::TempDir folder;
    const std::string path = (folder.path() / "gop120.mp4").string();
    ASSERT_TRUE(convtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=12", "-c:v",
                                     "libx264", "-preset", "ultrafast", "-threads", "1", "-g", "120", "-keyint_min",
                                     "120", "-sc_threshold", "0", "-bf", "0", "-pix_fmt", "yuv420p", path}));
    NrOpenOptions options;
    std::string error;
    FilePtr file(readtest::openForRead(path, options, &error));
    ASSERT_TRUE(file) << error;

    struct Read {
        int frame;
        const char* decisionPrefix;  // empty: any decision but "not_required"
        int candidate;               // -2: any
        bool fromSlot;
    };
    const Read reads[] = {
        {0, "", -2, false},
        {250, "", 240, false},           // a jump past the next keyframe seeks to the one before
        {250, "not_required", -1, true},  // the same frame again comes from the decoder's slot
        {251, "continue", -2, false},
    };
    DecodedFrame decoded;
    for (const Read& read : reads) {
        SCOPED_TRACE(read.frame);
        readDecodedFrame(file.get(), read.frame, {ZelPixelFormat::BGRA_32, 0, 0}, decoded);
        ASSERT_TRUE(decoded.result.ok()) << decoded.result.details;
        const ZelkorFrameDecodeTelemetry& r = decoded.telemetry;
        EXPECT_EQ(r.output_frame, read.frame);
        EXPECT_EQ(r.exact_match, 1);
        if (*read.decisionPrefix == '\0') EXPECT_NE(r.position_decision, "not_required");
        else EXPECT_EQ(r.position_decision.rfind(read.decisionPrefix, 0), 0u) << r.position_decision;
        if (read.candidate != -2) EXPECT_EQ(r.position_candidate_frame, read.candidate);
        EXPECT_EQ(r.cache_source.rfind("decoder_", 0) == 0, read.fromSlot) << r.cache_source;
        // The decoder's own record says the same as the request's telemetry.
        EXPECT_EQ(file->nr_video_stream.request.positionCandidateFrame, r.position_candidate_frame);
    }
}
