#pragma once
// The seeking table of one open video stream: its keyframe groups, learned from the packets as the
// demuxer reads them, with the time to hand to the demuxer to land on each group's keyframe.
#include <cstdint>
#include <map>

extern "C" {
#include <libavutil/avutil.h>
}

struct SeekingTableRange {
    std::int64_t start = AV_NOPTS_VALUE;          // pts of the keyframe that opens the group
    std::int64_t seekTimestamp = AV_NOPTS_VALUE;  // what to hand to the demuxer to land on it
    std::int64_t end = AV_NOPTS_VALUE;            // last pts known in the group; INT64_MAX at the end
};

using SeekingTable = std::map<std::int64_t, SeekingTableRange>;

// The table and the group the packets read since the last reposition belong to.
struct SeekingTableState {
    SeekingTable groups;
    std::int64_t lastKeyframePts = AV_NOPTS_VALUE;
};

// Adds a read packet: a keyframe opens (or finds again) its group and closes the one before; any
// other packet widens the current group. Switched off, the table empties.
void addPacketToSeekingTable(SeekingTableState& table, std::int64_t pts, bool keyframe, bool tableEnabled,
                             std::int64_t seekTs);
// The demuxer reached the end of the stream: the last group extends to INT64_MAX.
void closeSeekingTableAtEnd(SeekingTableState& table, bool tableEnabled);
// The range that holds ts; all three values unknown when none.
SeekingTableRange seekingTableRangeHolding(const SeekingTable& table, std::int64_t ts);
void clearSeekingTable(SeekingTable& table);
// After a flush the packets read next belong to no known group until the next keyframe.
void forgetCurrentSeekingTableGroup(SeekingTableState& table);
