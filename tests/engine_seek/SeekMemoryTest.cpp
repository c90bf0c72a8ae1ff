// The seeking table learned from a real file's packets, and the seek memory that keeps it.
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ProbeOracle.h"
#include "support/TestSupport.h"
#include "engine/demux/DemuxPrimitives.h"
#include "engine/open/MediaFile.h"
#include "engine/seek/SeekMemory.h"
#include "engine/timing/Timestamps.h"

namespace {

// Reads every packet of the first video stream the way the video packet reader records them.
SeekingTable learnSeekingTable(nr_file* file, int streamIndex) {
    // Recording works on the file's own table and position, and the groups are returned by value,
    // so the result can still be used after the file is closed.
    SeekingTableState& table = file->nr_video_stream.seekingTable;
    DecodePosition& position = file->nr_video_stream.position;
    DemuxerSlot& demuxer = file->header_format_ctx;
    AVPacket* packet = av_packet_alloc();
    for (;;) {
        NrResult read = readNextPacket(demuxer, &packet, streamIndex);
        if (read.code == nrEof) {
            // The end must be recorded too: it is what lets the last group run to INT64_MAX, as
            // the first test checks.
            recordEndOfStreamInSeekingTable(table, position, true);
            break;
        }
        EXPECT_TRUE(read.ok());
        if (!read.ok()) break;
        // Takes the earlier of the two timestamps: pts 1024 with dts 512 gives 512. If only one is
        // set, that one is used.
        std::int64_t packetTime = packet->pts;
        if (packet->dts != AV_NOPTS_VALUE && (packetTime == AV_NOPTS_VALUE || packet->dts < packetTime))
            packetTime = packet->dts;
        // The seek target starts as the pts. For a keyframe with a dts and a known MOV offset it
        // becomes dts plus offset, so dts 512 and offset 1024 give 1536.
        std::int64_t seekTs = packet->pts;
        const std::int64_t movOffset = movStartTimeOffset(file);
        if ((packet->flags & AV_PKT_FLAG_KEY) && packet->dts != AV_NOPTS_VALUE && movOffset != AV_NOPTS_VALUE)
            seekTs = packet->dts + movOffset;
        recordPacketInSeekingTable(table, position, packet->pts, (packet->flags & AV_PKT_FLAG_KEY) != 0, true, packetTime, seekTs);
        // The same packet is reused for each read, so its data is released before the next one.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return table.groups;
}

// Checks the learned table against an independent listing of the same packets by ffprobe, first
// the keyframes and then the limits of each group.
TEST(SeekingTableFromPackets, ListsExactlyTheKeyframesFfprobeMarks) {
    const std::string path = zeltest::fixturePath("long_gop.mp4").string();
    nr_file* file = nullptr;
    NrFileStreamList list;
    NrResult result = OpenMediaFileHeaders(&file, &list, path.c_str(), NrOpenOptions{});
    ASSERT_TRUE(result.ok());
    file->nr_video_stream.handles.stream = file->header_format_ctx.ctx->streams[0];
    const SeekingTable table = learnSeekingTable(file, 0);

    const rapidjson::Document probe = probeJson(path, {"-select_streams", "v:0", "-show_packets"});
    std::set<std::int64_t> keyframes;
    std::int64_t lastPts = 0;
    for (const auto& packet : probe["packets"].GetArray()) {
        const std::int64_t pts = packet["pts"].GetInt64();
        lastPts = std::max(lastPts, pts);
        // Packets come in decode order, while the set sorts by pts, so both sides can be compared
        // directly.
        if (std::string(packet["flags"].GetString()).find('K') != std::string::npos) keyframes.insert(pts);
    }
    ASSERT_EQ(keyframes.size(), 5u);
    std::set<std::int64_t> learned;
    for (const auto& [start, range] : table) learned.insert(start);
    EXPECT_EQ(learned, keyframes);
    // Groups tile the stream: each ends before the next keyframe, the last runs to the end.
    for (auto it = table.begin(); it != table.end(); ++it) {
        auto next = std::next(it);
        // With keyframes at 1000 and 2000, the first group must end at 1999, leaving neither a gap
        // nor an overlap.
        if (next != table.end()) EXPECT_EQ(it->second.end, next->first - 1);
        else EXPECT_EQ(it->second.end, INT64_MAX);
        EXPECT_NE(it->second.seekTimestamp, AV_NOPTS_VALUE);
    }
    CloseMediaFile(&file);
}

// Walks one entry through its life: an empty first attach, a store, a second attach that gets the
// table back, and a new write time that drops it. It works on a copy because the test changes the
// file's write time.
TEST(SeekMemoryOnFiles, SecondOpenGetsTheTableAndAChangedFileLosesIt) {
    zeltest::TempDir dir;
    const std::filesystem::path copy = dir.path() / "clip.mp4";
    std::filesystem::copy_file(zeltest::fixturePath("long_gop.mp4"), copy);
    // Kept the same in every attach, so differing ids below come from the path, the stream index
    // or the write time.
    const std::string suffix = "mov,mp4,m4a,3gp,3g2,mj2:1/12800:0";
    SeekMemory memory(true);

    SeekingTable firstTable;
    nr_file* file = nullptr;
    NrResult result = OpenMediaFileHeaders(&file, nullptr, copy.c_str(), NrOpenOptions{});
    file->nr_video_stream.handles.stream = file->header_format_ctx.ctx->streams[0];
    // Attach gives the id that store needs later, and fills the table passed in if something is
    // remembered. Nothing is yet, so the table stays empty although the id is valid.
    const std::uint64_t id = memory.attach(file->path, 0, suffix, firstTable);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(firstTable.empty());
    const SeekingTable learned = learnSeekingTable(file, 0);
    memory.store(id, learned);
    CloseMediaFile(&file);

    SeekingTable secondTable;
    // The file and stream are unchanged, so the id is the same and the stored groups come back,
    // even though the file was closed in between.
    EXPECT_EQ(memory.attach(copy.string(), 0, suffix, secondTable), id);
    ASSERT_EQ(secondTable.size(), learned.size());
    for (const auto& [start, range] : learned) {
        EXPECT_EQ(secondTable.at(start).seekTimestamp, range.seekTimestamp);
        EXPECT_EQ(secondTable.at(start).end, range.end);
    }
    // Another stream of the same file is its own entry.
    SeekingTable otherStream;
    EXPECT_NE(memory.attach(copy.string(), 1, suffix, otherStream), id);
    EXPECT_TRUE(otherStream.empty());

    // The file changes: a new write time makes the entry go.
    std::filesystem::last_write_time(copy, std::filesystem::last_write_time(copy) + std::chrono::seconds(5));
    SeekingTable afterChange;
    // The content is the same as before and only the write time has moved, yet the entry gets a
    // new id and an empty table.
    const std::uint64_t newId = memory.attach(copy.string(), 0, suffix, afterChange);
    EXPECT_NE(newId, id);
    EXPECT_TRUE(afterChange.empty());
    // A store under the old id finds nothing to merge into.
    memory.store(id, learned);
    // The store under the old id came after the new entry was made, so an empty table here shows
    // that the stale groups did not leak into it.
    SeekingTable again;
    memory.attach(copy.string(), 0, suffix, again);
    EXPECT_TRUE(again.empty());
    // A missing path is never remembered.
    SeekingTable none;
    // An id of 0 means nothing is remembered, which is why the first attach above asserts a
    // non-zero one.
    EXPECT_EQ(memory.attach((dir.path() / "missing.mp4").string(), 0, suffix, none), 0u);
}

}  // namespace
