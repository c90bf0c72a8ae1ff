// A seek back to an anchor reaches the anchor's frame from a clean decode point, whichever way the
// container's seek finds its packets: by a sample index (MP4), by cues on presentation times
// (Matroska), or by decode time with no index at all (MPEG-TS, where a seek aimed at a frame's
// presentation time lands past the key packet its clean decode starts at). A read that misses
// falls back to decoding from the start: the frame is still right, at the cost of every frame before it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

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

// A copy of the open-GOP MPEG-TS fixture with slice data of picture 54 overwritten in two of its
// transport packets. 54 is the P picture decoded right after key frame 50, ahead of the B pictures
// 51 to 53 that are built on it and shown before it; the decoder conceals it, differently with where
// decoding started, and the B pictures carry no damage mark of their own.
std::string damagedPictureCopy(const zeltest::TempDir& folder) {
    const std::string source = zeltest::fixturePath("fr_h264_opengop.ts").string();
    const std::filesystem::path copy = folder.path() / "damaged_p54.ts";
    std::filesystem::copy_file(source, copy);
    AVFormatContext* demuxer = nullptr;
    if (avformat_open_input(&demuxer, source.c_str(), nullptr, nullptr) < 0) return "";
    std::int64_t position = -1;
    int keys = 0;
    AVPacket* packet = av_packet_alloc();
    while (position < 0 && av_read_frame(demuxer, packet) >= 0) {
        if (demuxer->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            if (keys == 2) position = packet->pos;
            if ((packet->flags & AV_PKT_FLAG_KEY) != 0) ++keys;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&demuxer);
    if (position < 0) return "";
    std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
    for (int transportPacket : {2, 3}) {
        char bytes[40];
        const std::int64_t at = position + 188 * transportPacket + 100;  // inside the payload
        file.seekg(at);
        file.read(bytes, sizeof bytes);
        for (char& b : bytes) b = static_cast<char>(~b);
        file.seekp(at);
        file.write(bytes, sizeof bytes);
    }
    return file.good() ? copy.string() : "";
}

// A damaged picture that a decode from a seek meets, or that the picture asked for is built on,
// is what the decoder made of it from there, not what the decode from the start made of it: such
// reads decode from the start. Pictures away from the damage still come from an anchor.
TEST(ReferenceAnchorSeek, DamagedPicturesAfterASeekAreDecodedFromTheStart) {
    const zeltest::TempDir folder;
    struct Case {
        const char* name;
        std::string path;
        std::vector<int> reads;
    };
    const Case cases[] = {
        // The file ends inside the packet of picture 177, the last but one shown. 178 from the
        // start; 170 from anchor 150; 177 where that decode left off; 176 from anchor 150; 178
        // past 177 where that decode left off; 177 from anchor 150.
        {"truncated", zeltest::fixturePath("fr_truncated.ts").string(), {178, 170, 177, 176, 178, 177}},
        // 60 from the start; 53, 52 and 51 from anchor 50 with 54 still in the decoder; 120 forward
        // from the start, and 110 from anchor 100.
        {"damaged P picture", damagedPictureCopy(folder), {60, 53, 52, 51, 120, 110}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.path.empty());
        const readtest::Oracle& oracle = yuv420pOracle(c.path);
        nr_file* file = readtest::openForRead(c.path, NrOpenOptions{}, nullptr);
        ASSERT_NE(file, nullptr);
        for (int target : c.reads) {
            ASSERT_LT(target, static_cast<int>(oracle.frames.size()));
            const ReferenceOutcome got = readReference(file, target);
            ASSERT_TRUE(got.result.ok()) << target << ": " << got.result.details;
            EXPECT_EQ(got.md5, oracle.frames[target].md5) << target;
        }
        const std::int32_t opened = file->nr_video_stream.handles.streamIndex;
        const ReferenceDecodeSession* session =
            referenceDecodeSessions(*file, opened >= 0 ? opened : file->header.videoStream);
        ASSERT_NE(session, nullptr);
        EXPECT_GE(session->counters.anchorHits, 2u);
        EXPECT_GE(session->counters.anchorFallbacks, 2u);
        readtest::closeFile(file);
    }
}

}  // namespace
