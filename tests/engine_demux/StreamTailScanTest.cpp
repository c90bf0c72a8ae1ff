// The tail-scan primitive on real files: the visitor sees the stream's packets from a seek near the
// end to the last one FFmpeg reads, and the demuxer is put back where the scan asks.
#include <cstdint>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "engine/demux/DemuxPrimitives.h"
#include "engine/demux/StreamTailScan.h"
#include "engine/open/MediaFile.h"

namespace {

// What FFmpeg's own read of the whole file gives for the first video stream.
struct WholeRead {
    // Stays negative when the file can't be opened or probed, or has no video stream; the read
    // loop then never starts.
    std::int32_t stream = -1;
    // Byte positions identify packets here, so the comparison does not rest on timestamps.
    std::int64_t firstPosition = -1;
    std::int64_t lastPosition = -1;
    int packets = 0;
};

WholeRead readWhole(const std::string& path) {
    WholeRead whole;
    AVFormatContext* context = nullptr;
    // FFmpeg frees the context itself when opening fails, so returning early leaks nothing.
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return whole;
    if (avformat_find_stream_info(context, nullptr) >= 0)
        whole.stream = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    while (whole.stream >= 0 && av_read_frame(context, packet) >= 0) {
        if (packet->stream_index == whole.stream) {
            // The old count is tested before it goes up, so the first position is set once while
            // the last follows every packet.
            if (whole.packets++ == 0) whole.firstPosition = packet->pos;
            whole.lastPosition = packet->pos;
        }
        // Packets of other streams hold data too, so the release stands outside the stream check.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return whole;
}

// A file opened as the engine opens it, its streams probed, nothing read yet.
struct OpenedFile {
    nr_file* file = nullptr;
    explicit OpenedFile(const std::string& path) {
        NrFileStreamList list;
        NrResult result = OpenMediaFileHeaders(&file, &list, path.c_str(), NrOpenOptions{});
        EXPECT_TRUE(result.ok()) << path << ": " << result.details;
        if (result.ok()) {
            // A constructor can't use the ASSERT macros, which return a value-less result, so
            // failures are recorded and the caller checks the file pointer.
            EXPECT_GE(avformat_find_stream_info(file->header_format_ctx.ctx, nullptr), 0) << path;
        }
    }
    ~OpenedFile() { CloseMediaFile(&file); }
    DemuxerSlot& demuxer() { return file->header_format_ctx; }
};

std::int64_t nextPacketPosition(DemuxerSlot& demuxer, std::int32_t stream) {
    AVPacket* packet = av_packet_alloc();
    // A failed read gives -2, which can't be mistaken for the -1 FFmpeg uses for an unknown
    // position or WholeRead's starting value.
    std::int64_t position = -2;
    if (readNextPacket(demuxer, &packet, stream).ok()) position = packet->pos;
    av_packet_free(&packet);
    return position;
}

TEST(StreamTailScan, VisitsTheLastPacketsAndPutsTheDemuxerBack) {
    // The MP4 and Matroska files are put back at the stream's start, the transport streams at
    // their first packet; both must lead to the same next packet as a fresh read.
    const std::pair<const char*, TailPutBack> cases[] = {{"long_gop.mp4", TailPutBack::streamStart},
                                                         {"h264_aac.mkv", TailPutBack::streamStart},
                                                         {"mpeg2_offset.ts", TailPutBack::firstPacket},
                                                         {"mux_ts_wrap.ts", TailPutBack::firstPacket}};
    for (const auto& [name, putBack] : cases) {
        const std::string path = zeltest::fixturePath(name).string();
        const WholeRead whole = readWhole(path);
        // At least two packets are needed, or a scan could not visit some and yet fewer than all.
        ASSERT_GT(whole.packets, 1) << name;
        OpenedFile opened(path);
        ASSERT_NE(opened.file, nullptr) << name;
        TailScan scan;
        scan.streamIndex = whole.stream;
        scan.putBack = putBack;
        int visited = 0;
        bool otherStream = false;
        std::int64_t lastPosition = -1;
        const TailScanEnd end = scanStreamTail(opened.file, opened.demuxer(), scan, [&](const AVPacket& packet) {
            ++visited;
            // Once set the flag stays set, so a single packet of another stream anywhere in the
            // scan fails the check.
            otherStream = otherStream || packet.stream_index != whole.stream;
            lastPosition = packet.pos;
            return TailStep::next;
        });
        EXPECT_TRUE(end.seeked) << name;
        EXPECT_TRUE(end.reachedEnd()) << name;
        EXPECT_FALSE(otherStream) << name;
        EXPECT_GT(visited, 0) << name;
        EXPECT_LT(visited, whole.packets) << name << ": the scan starts near the end";
        // Ending on the same byte position as FFmpeg's full read shows that the scan dropped
        // nothing at the tail.
        EXPECT_EQ(lastPosition, whole.lastPosition) << name;
        // This reads a packet and so moves the demuxer; it has to follow the scan it checks.
        EXPECT_EQ(nextPacketPosition(opened.demuxer(), whole.stream), whole.firstPosition) << name;
    }
}

TEST(StreamTailScan, AVisitorStopsTheScanAndAPrivateDemuxerShowsEveryStream) {
    const std::string path = zeltest::fixturePath("h264_aac.mkv").string();
    const WholeRead whole = readWhole(path);
    OpenedFile opened(path);
    ASSERT_NE(opened.file, nullptr);
    TailScan scan;
    scan.streamIndex = whole.stream;
    scan.putBack = TailPutBack::streamStart;
    int visited = 0;
    const TailScanEnd stopped = scanStreamTail(opened.file, opened.demuxer(), scan, [&](const AVPacket&) {
        ++visited;
        return TailStep::stop;
    });
    EXPECT_TRUE(stopped.seeked);
    // A scan ended by its visitor reports nrOk, where running out of packets gives nrEof.
    EXPECT_EQ(stopped.code, nrOk);
    EXPECT_EQ(visited, 1);
    // Stopping early does not skip the put-back: the next video packet is again the file's first.
    EXPECT_EQ(nextPacketPosition(opened.demuxer(), whole.stream), whole.firstPosition);

    // From there, a private demuxer's visitor sees the audio too, and nothing moves it back.
    const std::int32_t seeksBefore = opened.demuxer().seek_count;
    // The stream index is still the video's, yet with this flag the visitor is also given the
    // other streams.
    scan.privateDemuxer = true;
    scan.putBack = TailPutBack::leave;
    std::set<int> streams;
    // Unlike scanStreamTail this starts where the demuxer stands, just after the packet read
    // above, and the seek count below must not change.
    const std::int32_t code = visitPacketsToEnd(opened.demuxer(), scan, [&](const AVPacket& packet) {
        streams.insert(packet.stream_index);
        return TailStep::next;
    });
    EXPECT_EQ(code, nrEof);
    // The set keeps each index once, so two entries mean both video and audio were seen.
    EXPECT_EQ(streams.size(), 2u);
    EXPECT_EQ(opened.demuxer().seek_count, seeksBefore);
}

}  // namespace
