// A seek back to an anchor reaches the anchor's frame from a clean decode point, whichever way the
// container's seek finds its packets: by a sample index (MP4), by cues on presentation times
// (Matroska), or by decode time with no index at all (MPEG-TS, where a seek aimed at a frame's
// presentation time lands past the key packet its clean decode starts at). A read that misses
// falls back to decoding from the start: the frame is still right, at the cost of every frame before it.
#include <gtest/gtest.h>

#include <iterator>

#include "ReferenceTestSupport.h"
#include "engine/reference/ReferenceDecodeSession.h"
#include "engine/reference/ReferenceSessionRegistry.h"
#include "support/TestSupport.h"

using namespace reftest;

namespace {

TEST(ReferenceAnchorSeek, ReachesEveryAnchorWithoutDecodingFromTheStart) {
    // 300 frames, each with its number burned in; key frames every 50 (open groups of pictures),
    // anchors every 48th frame and on key frames.
    // Each target lies behind the one before; the comment names the anchor it goes back to.
    const int targets[] = {
        288,  // 288: not a key frame, in the group of key frame 250
        260,  // 250: a key frame
        250,  // 250 again
        249,  // 240: 249 is a leading picture of key frame 250, decoded from the group before
        199,  // 192: 199 is a leading picture of key frame 200
        97,   // 96
        49,   // 48
    };
    for (const char* fixture : {"fr_h264_opengop.mp4", "fr_h264_opengop.mkv", "fr_h264_opengop.ts"}) {
        SCOPED_TRACE(fixture);
        nr_file* file = readtest::openForRead(zeltest::fixturePath(fixture).string(), NrOpenOptions{}, nullptr);
        ASSERT_NE(file, nullptr);
        // Counting to the last frame records the anchors.
        ASSERT_EQ(readReference(file, 299).burnedIn, 299);
        for (int target : targets) {
            const ReferenceOutcome got = readReference(file, target);
            ASSERT_TRUE(got.result.ok()) << target << ": " << got.result.details;
            EXPECT_EQ(got.burnedIn, target);
        }
        const std::int32_t opened = file->nr_video_stream.handles.streamIndex;
        const ReferenceDecodeSession* session =
            referenceDecodeSessions(*file, opened >= 0 ? opened : file->header.videoStream);
        ASSERT_NE(session, nullptr);
        const ReferenceDecodeCounters& c = session->counters;
        EXPECT_EQ(c.anchorHits, std::size(targets));
        EXPECT_EQ(c.anchorFallbacks, 0u);
        EXPECT_EQ(c.replays, 0u);
        readtest::closeFile(file);
    }
}

// The truncated file ends inside the packet of picture 177 (the last but one shown), which the
// decoder conceals from what it holds: decoded from key frame 150 after a seek, it is not the picture
// the decode from the start gives. A read that meets it after a seek decodes from the start, also
// when the seek was made by an earlier read; undamaged pictures still come from the anchor.
TEST(ReferenceAnchorSeek, DamagedPictureAfterASeekIsDecodedFromTheStart) {
    const std::string path = zeltest::fixturePath("fr_truncated.ts").string();
    const readtest::Oracle& oracle = yuv420pOracle(path);
    ASSERT_EQ(oracle.frames.size(), 179u);
    nr_file* file = readtest::openForRead(path, NrOpenOptions{}, nullptr);
    ASSERT_NE(file, nullptr);
    // 178 from the start; 170 from anchor 150; 177 where that decode left off; 176 from anchor 150;
    // 178 past 177 where that decode left off; 177 from anchor 150.
    for (int target : {178, 170, 177, 176, 178, 177}) {
        const ReferenceOutcome got = readReference(file, target);
        ASSERT_TRUE(got.result.ok()) << target << ": " << got.result.details;
        EXPECT_EQ(got.md5, oracle.frames[target].md5) << target;
    }
    const std::int32_t opened = file->nr_video_stream.handles.streamIndex;
    const ReferenceDecodeSession* session =
        referenceDecodeSessions(*file, opened >= 0 ? opened : file->header.videoStream);
    ASSERT_NE(session, nullptr);
    EXPECT_GE(session->counters.anchorHits, 2u) << "the undamaged pictures came from an anchor";
    readtest::closeFile(file);
}

}  // namespace
