// Seeks of an MXF demuxer without an index (a file cut before its footer) on real files: MPEG-2 with
// open groups of pictures and H.264 with B-pyramids, each beside PCM sound, cut inside a packet.
// Once the demuxer has read the file from its start, a seek for any time lands by byte on the
// keyframe before the latest keyframe given at or before that time (decoding from there reaches
// every picture presented from that time on, an open group's leading pictures among them), and
// every video packet read from there carries the times, keyframe flag and place the read from the
// start gave it. A remembered keyframe that no longer starts where it was read sends the demuxer
// back to its start, with the start's times. The same files complete: H.264's index, which gives
// no reordering, is read in stored order and seeks through it land early enough for the delay.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ReadOracle.h"
#include "engine/demux/DemuxPrimitives.h"
#include "engine/open/MediaFile.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

struct MxfCodec {
    const char* name;
    std::vector<std::string> video;
};

void PrintTo(const MxfCodec& codec, std::ostream* out) { *out << codec.name; }

const MxfCodec kMxfCodecs[] = {
    {"mpeg2_open_gop", {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "2M"}},
    {"h264_b_pyramid", {"-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-bf", "3", "-threads", "1"}},
};

// A video packet as the demuxer slot gives it.
struct SlotPacket {
    std::int64_t position = -1;
    std::int64_t pts = AV_NOPTS_VALUE;
    std::int64_t dts = AV_NOPTS_VALUE;
    bool keyframe = false;
    bool operator==(const SlotPacket&) const = default;
};

void PrintTo(const SlotPacket& p, std::ostream* out) {
    *out << "{pos " << p.position << " pts " << p.pts << " dts " << p.dts << (p.keyframe ? " key}" : "}");
}

// A file opened as the engine opens it, its streams probed, nothing read yet.
struct OpenedMxf {
    nr_file* file = nullptr;
    std::int32_t video = -1;
    explicit OpenedMxf(const std::string& path) {
        NrFileStreamList list;
        const NrResult result = OpenMediaFileHeaders(&file, &list, path.c_str(), NrOpenOptions{});
        EXPECT_TRUE(result.ok()) << result.details;
        if (!result.ok()) return;
        EXPECT_GE(avformat_find_stream_info(demuxer().ctx, nullptr), 0);
        video = av_find_best_stream(demuxer().ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    }
    ~OpenedMxf() { CloseMediaFile(&file); }
    DemuxerSlot& demuxer() { return file->header_format_ctx; }
};

namespace {

// The next video packet of the slot; position -1 at the end.
SlotPacket nextPacket(DemuxerSlot& demuxer, std::int32_t stream) {
    AVPacket* packet = av_packet_alloc();
    SlotPacket read;
    if (readNextPacket(demuxer, &packet, stream).ok())
        read = {packet->pos, packet->pts, packet->dts, (packet->flags & AV_PKT_FLAG_KEY) != 0};
    av_packet_free(&packet);
    return read;
}

// The stored-order index of the packet a seek for `time` must land on: the keyframe before the
// latest keyframe given at or before the time; the first packet when there is none.
std::size_t expectedLanding(const std::vector<SlotPacket>& packets, std::int64_t time) {
    std::vector<std::size_t> keyframes;
    for (std::size_t i = 0; i < packets.size(); ++i)
        if (packets[i].keyframe && packets[i].dts <= time) keyframes.push_back(i);
    return keyframes.size() >= 2 ? keyframes[keyframes.size() - 2] : 0;
}

}  // namespace

class MxfKeyframeSeek : public ::testing::TestWithParam<MxfCodec> {
protected:
    void SetUp() override {
        const fs::path whole = folder_.path() / "whole.mxf";
        std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                                         "sine=sample_rate=48000", "-t", "8", "-pix_fmt", "yuv420p"};
        args.insert(args.end(), GetParam().video.begin(), GetParam().video.end());
        args.insert(args.end(), {"-c:a", "pcm_s16le", "-fflags", "+bitexact", "-f", "mxf", whole.string()});
        ASSERT_TRUE(readtest::ffmpeg(args));
        const std::string bytes = zeltest::readFileBytes(whole);
        path_ = (folder_.path() / "cut.mxf").string();
        zeltest::writeBytes(path_, bytes.substr(0, bytes.size() * 71 / 100 + 5));
    }

    // Reads the video from the start through the slot: every packet in stored order.
    std::vector<SlotPacket> readFromStart(OpenedMxf& opened) {
        std::vector<SlotPacket> packets;
        EXPECT_TRUE(seekStreamToStart(opened.file, opened.demuxer(), opened.video).ok());
        for (SlotPacket p = nextPacket(opened.demuxer(), opened.video); p.position >= 0;
             p = nextPacket(opened.demuxer(), opened.video))
            packets.push_back(p);
        return packets;
    }

    zeltest::TempDir folder_;
    std::string path_;
};

TEST_P(MxfKeyframeSeek, EverySeekLandsOnTheKeyframeThatReachesItWithTheTimesOfAReadFromTheStart) {
    OpenedMxf opened(path_);
    ASSERT_GE(opened.video, 0);
    const std::vector<SlotPacket> packets = readFromStart(opened);
    ASSERT_TRUE(opened.demuxer().mxfWithoutIndex);
    ASSERT_GT(packets.size(), 100u);
    // Numbered in stored order, moved back by the reordering delay.
    const std::int64_t delay = opened.demuxer().mxfVideoDelay;
    EXPECT_GT(delay, 0);
    for (std::size_t i = 0; i < packets.size(); ++i)
        ASSERT_EQ(packets[i].dts, static_cast<std::int64_t>(i) - delay) << "packet " << i;

    int byByte = 0;
    for (std::int64_t time = -delay; time <= packets.back().dts; ++time) {
        SCOPED_TRACE("seek for " + std::to_string(time));
        ASSERT_TRUE(seekTimestamp(opened.file, opened.demuxer(), time, opened.video).ok());
        const std::size_t landing = expectedLanding(packets, time);
        byByte += landing > 0 ? 1 : 0;
        // Two groups on from the landing, or to the end.
        for (std::size_t i = landing; i < std::min(packets.size(), landing + 30); ++i)
            ASSERT_EQ(nextPacket(opened.demuxer(), opened.video), packets[i]) << "packet " << i;
    }
    EXPECT_GT(byByte, static_cast<int>(packets.size()) / 2);
}

TEST_P(MxfKeyframeSeek, AKeyframeNoLongerWhereItWasReadSendsTheDemuxerBackToTheStart) {
    OpenedMxf opened(path_);
    ASSERT_GE(opened.video, 0);
    const std::vector<SlotPacket> packets = readFromStart(opened);
    ASSERT_GT(packets.size(), 100u);
    const std::int64_t time = packets[80].dts;
    const std::size_t landing = expectedLanding(packets, time);
    ASSERT_GT(landing, 0u);
    // As though the bytes there had been written over: a picture that is no keyframe starts there.
    opened.demuxer().mxfReads.keyframes.at(packets[landing].dts).position = packets[landing + 1].position;
    ASSERT_TRUE(seekTimestamp(opened.file, opened.demuxer(), time, opened.video).ok());
    for (std::size_t i = 0; i < 30; ++i)
        ASSERT_EQ(nextPacket(opened.demuxer(), opened.video), packets[i]) << "packet " << i;
    // Read again from the start, the keyframe is where it was read again and the seek lands on it.
    for (std::size_t i = 30; i < packets.size(); ++i) ASSERT_EQ(nextPacket(opened.demuxer(), opened.video), packets[i]);
    ASSERT_TRUE(seekTimestamp(opened.file, opened.demuxer(), time, opened.video).ok());
    EXPECT_EQ(nextPacket(opened.demuxer(), opened.video), packets[landing]);
}

INSTANTIATE_TEST_SUITE_P(Codecs, MxfKeyframeSeek, ::testing::ValuesIn(kMxfCodecs),
                         [](const ::testing::TestParamInfo<MxfCodec>& info) { return std::string(info.param.name); });

// A complete file: FFmpeg's muxer writes temporal offsets into the index for MPEG-2, none for
// H.264. The H.264 demuxer's video is numbered by the index's stored order moved back by the
// reordering delay, without presentation times, and a seek for any time lands on the latest
// keyframe stored at least the delay before it, with the packets a read from the start gave; the
// MPEG-2 one keeps FFmpeg's times.
TEST_P(MxfKeyframeSeek, ACompleteFilesIndexWithoutReorderingIsReadInStoredOrder) {
    const std::string whole = (folder_.path() / "whole.mxf").string();
    OpenedMxf opened(whole);
    ASSERT_GE(opened.video, 0);
    const std::vector<SlotPacket> packets = readFromStart(opened);
    ASSERT_EQ(packets.size(), 200u);
    EXPECT_FALSE(opened.demuxer().mxfWithoutIndex);
    const bool h264 = std::string(GetParam().name).starts_with("h264");
    ASSERT_EQ(opened.demuxer().mxfIndexInStoredOrder, h264);
    if (!h264) {
        // FFmpeg's times from the index's temporal offsets: some picture presented out of order.
        EXPECT_TRUE(std::any_of(packets.begin(), packets.end(), [](const SlotPacket& p) { return p.pts != p.dts; }));
        return;
    }
    const std::int64_t delay = opened.demuxer().mxfVideoDelay;
    EXPECT_GT(delay, 0);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        ASSERT_EQ(packets[i].dts, static_cast<std::int64_t>(i) - delay) << "packet " << i;
        ASSERT_EQ(packets[i].pts, AV_NOPTS_VALUE) << "packet " << i;
    }
    for (std::int64_t time = -delay; time <= packets.back().dts + delay; ++time) {
        SCOPED_TRACE("seek for " + std::to_string(time));
        ASSERT_TRUE(seekTimestamp(opened.file, opened.demuxer(), time, opened.video).ok());
        std::size_t landing = 0;
        for (std::size_t i = 0; i < packets.size(); ++i)
            if (packets[i].keyframe && static_cast<std::int64_t>(i) <= time - delay) landing = i;
        for (std::size_t i = landing; i < std::min(packets.size(), landing + 30); ++i)
            ASSERT_EQ(nextPacket(opened.demuxer(), opened.video), packets[i]) << "packet " << i;
    }
}
