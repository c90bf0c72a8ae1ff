/*
 * Builds a map of keyframe groups, keyed by keyframe pts, from packets in reading order and
 * answers which group covers a time. lastKeyframePts links the calls: it names the group that
 * later packets widen and that the end of the stream closes. After a reposition it has to be
 * forgotten first, or packets from the new place would stretch the old group.
 */
#include "engine/state/SeekingTable.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace {

SeekingTableRange* groupAtLastKeyframe(SeekingTableState& table) {
    if (table.lastKeyframePts == AV_NOPTS_VALUE) return nullptr;
    auto found = table.groups.find(table.lastKeyframePts);
    return found == table.groups.end() ? nullptr : &found->second;
}

}  // namespace

void addPacketToSeekingTable(SeekingTableState& table, std::int64_t pts, bool keyframe, bool tableEnabled,
                             std::int64_t seekTs) {
    if (!tableEnabled) {
        table.groups.clear();
        return;
    }
    if (pts == AV_NOPTS_VALUE) return;
    if (keyframe) {
        // Keyframes at 0 and then 100 give the first group an end of 99; max keeps an end that
        // already reaches further.
        if (SeekingTableRange* previous = groupAtLastKeyframe(table)) previous->end = std::max(previous->end, pts - 1);
        table.lastKeyframePts = pts;
        // A keyframe read again keeps its entry, with the end learned earlier.
        if (table.groups.find(pts) == table.groups.end())
            table.groups.emplace(pts, SeekingTableRange{pts, seekTs == AV_NOPTS_VALUE ? pts : seekTs, pts});
        return;
    }
    if (SeekingTableRange* group = groupAtLastKeyframe(table)) group->end = std::max(group->end, pts);
}

void closeSeekingTableAtEnd(SeekingTableState& table, bool tableEnabled) {
    if (!tableEnabled) {
        table.groups.clear();
        return;
    }
    if (SeekingTableRange* group = groupAtLastKeyframe(table)) group->end = std::numeric_limits<std::int64_t>::max();
}

SeekingTableRange seekingTableRangeHolding(const SeekingTable& table, std::int64_t ts) {
    if (ts == AV_NOPTS_VALUE || table.empty()) return {};
    // upper_bound finds the first group starting after ts, so the one before it is the only
    // candidate. With groups 0 to 99 and 300 to 350, ts 200 picks the first, whose end falls
    // short, and the result is unknown.
    auto above = table.upper_bound(ts);
    if (above == table.begin()) return {};
    const SeekingTableRange& range = std::prev(above)->second;
    if (range.end != AV_NOPTS_VALUE && range.end >= ts) return range;
    return {};
}

void clearSeekingTable(SeekingTable& table) { table.clear(); }

void forgetCurrentSeekingTableGroup(SeekingTableState& table) { table.lastKeyframePts = AV_NOPTS_VALUE; }
