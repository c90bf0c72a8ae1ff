// Keyframe groups learned from packets, and how remembered tables merge.
#include <gtest/gtest.h>

#include "engine/seek/SeekMemory.h"
#include "engine/state/DecodePosition.h"

namespace {

TEST(SeekingTable, GroupsFromPacketsAndTheEndOfStream) {
    SeekingTableState table;
    DecodePosition position;
    std::vector<SeekEvent> events;
    recordPacketInSeekingTable(table, position, 0, true, true, 0, AV_NOPTS_VALUE);
    recordPacketInSeekingTable(table, position, 3, false, true, 1, AV_NOPTS_VALUE);
    recordPacketInSeekingTable(table, position, 1, false, true, 1, AV_NOPTS_VALUE);
    recordPacketInSeekingTable(table, position, 6, true, true, 4, 4);
    recordPacketInSeekingTable(table, position, 9, false, true, 5, AV_NOPTS_VALUE);
    ASSERT_EQ(table.groups.size(), 2u);
    EXPECT_EQ(table.groups[0].end, 5);
    EXPECT_EQ(table.groups[6].seekTimestamp, 4);
    EXPECT_EQ(table.groups[6].end, 9);
    {
        // Re-reading a keyframe after a seek keeps the group and its seek timestamp.
        const SeekEventSink sink(position, events);
        EXPECT_TRUE(position.recordsSeekEvents());
        markSeekInPosition(position, 0, 0, 0, true);
        recordPacketInSeekingTable(table, position, 0, true, true, -2, 99);
        EXPECT_EQ(position.sinceMove.firstPacketTimeAfterSeek, -2);
        EXPECT_EQ(table.groups[0].seekTimestamp, 0);
        ASSERT_EQ(events.size(), 1u);
        recordPacketInSeekingTable(table, position, 6, true, true, 4, 4);
        recordEndOfStreamInSeekingTable(table, position, true);
        EXPECT_EQ(position.sinceMove.state, decodePositionEndOfStream);
        EXPECT_EQ(table.groups[6].end, INT64_MAX);
        // Switched off: the table empties, the first packet time after a seek is still kept.
        markSeekInPosition(position, 1, 6, 4, false);
        recordPacketInSeekingTable(table, position, 6, true, false, 4, 4);
        EXPECT_TRUE(table.groups.empty());
        EXPECT_EQ(position.sinceMove.firstPacketTimeAfterSeek, 4);
        position.sinceMove.outputGap = 1;
        EXPECT_TRUE(position.sinceMove.isAfterSeekStart(100));
    }
    // The sink's scope ended: events go nowhere.
    EXPECT_FALSE(position.recordsSeekEvents());
    addSeekEvent(position, SeekEvent{});
    EXPECT_EQ(events.size(), 2u);
}

TEST(SeekingTable, MergeRules) {
    SeekingTable destination{{0, {0, 0, 5}}, {10, {10, 8, 12}}};
    SeekingTable source{{0, {0, 0, 9}}, {10, {10, 9, 99}}, {20, {20, 20, 19}}, {30, {30, AV_NOPTS_VALUE, 40}},
                        {40, {40, 40, 45}}};
    mergeSeekingTables(destination, source, 3);
    EXPECT_EQ(destination[0].end, 9);    // same seek timestamp: end widened
    EXPECT_EQ(destination[10].end, 12);  // another seek timestamp: unchanged
    EXPECT_EQ(destination.count(20), 0u);  // end before start
    EXPECT_EQ(destination.count(30), 0u);  // unknown seek timestamp
    EXPECT_EQ(destination.count(40), 1u);
    SeekingTable big;
    for (int i = 0; i < 10000; ++i) big[i * 10] = {i * 10, i * 10, i * 10 + 9};
    SeekingTable capped;
    mergeSeekingTables(capped, big, SeekMemory::maxRangesPerEntry);
    ASSERT_EQ(capped.size(), 8192u);
    EXPECT_EQ(capped.rbegin()->first, 8191 * 10);
}

}  // namespace
