#include "engine/seek/KeyframeSearch.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "engine/decode/DecodeLoop.h"
#include "engine/demux/DemuxPrimitives.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/seek/Reposition.h"
#include "engine/state/SeekingTableSwitch.h"
#include "engine/timing/SecondFieldPackets.h"
#include "engine/timing/Timestamps.h"

namespace {

constexpr std::int64_t noTimestamp = AV_NOPTS_VALUE;
// How far before the target the search reads at most, in seconds of frames.
constexpr std::int64_t searchReachSeconds = 64;

// One window of the search: where its reads start, and the decode time from which on an earlier
// window already read the packets (unknown: read up to the target).
struct SearchWindow {
    bool fromStart = false;
    std::int64_t seekTimestamp = noTimestamp;
    std::int64_t readUpToDts = noTimestamp;
};

// The later of a packet's known times.
std::int64_t latestTime(const AVPacket* packet) {
    if (packet->pts == noTimestamp) return packet->dts;
    if (packet->dts == noTimestamp) return packet->pts;
    return std::max(packet->pts, packet->dts);
}

// Reads the packets of one window: the last keyframe at or before the target goes to found (code
// 0), code 2 when the window holds none. The reads go into the seeking table as the decode loop's
// would; the decode time of the window's first packet goes to firstDts.
NrResult readWindow(nr_file* file, const SearchWindow& window, std::int64_t targetTs, KeyframeBefore* found,
                    std::int64_t* firstDts) {
    VideoDecoderState& state = file->nr_video_stream;
    *firstDts = noTimestamp;
    NrResult seek = window.fromStart
                        ? seekDemuxerToVideoStart(file)
                        : seekTimestamp(file, file->vid_format_ctx, window.seekTimestamp, state.handles.streamIndex);
    if (!seek.ok()) return NrResult(nrEof);
    std::unique_ptr<AVPacket, AVPacketDeleter> owned(av_packet_alloc());
    if (!owned) return NrResult(nrOutOfMemory);
    SeekingTableState& table = state.seekingTable;
    const bool tableOn = seekingTableEnabledFor(file->options);
    // Packets before the window's first keyframe belong to a group this window does not know.
    forgetCurrentSeekingTableGroup(table);
    bool met = false, first = true;
    // A keyframe stored without a time stamp (a program stream may put several frames in one
    // timed pack): its decode time lies before the next timed packet's, and it is presented at
    // most the window's largest presentation delay after that. It is reached by seeking to the
    // timed packet before it.
    std::int64_t lastDts = noTimestamp, maxDelay = noTimestamp, untimedSeekTs = noTimestamp;
    NrResult result(nrEof);
    for (;;) {
        AVPacket* packet = owned.get();
        av_packet_unref(packet);
        NrResult read = readNextPacket(file->vid_format_ctx, &packet, state.handles.streamIndex);
        if (read.code == nrEof) break;
        if (!read.ok()) {
            result = read;
            break;
        }
        const std::int64_t pts = packet->pts, dts = packet->dts;
        if (first) *firstDts = dts;
        first = false;
        if (dts != noTimestamp) {
            if (pts != noTimestamp) maxDelay = std::max(maxDelay == noTimestamp ? 0 : maxDelay, pts - dts);
            if (untimedSeekTs != noTimestamp && maxDelay != noTimestamp && dts + maxDelay <= targetTs) {
                *found = KeyframeBefore{noTimestamp, untimedSeekTs};
                met = true;
            }
            untimedSeekTs = noTimestamp;
            lastDts = dts;
        }
        // Decode times only grow: from here on an earlier window read the packets.
        if (window.readUpToDts != noTimestamp && dts != noTimestamp && dts >= window.readUpToDts) break;
        const bool keyframe = startsDecoding(file, *packet);
        const std::int64_t seekTs = dts != noTimestamp ? dts : pts;
        addPacketToSeekingTable(table, pts, keyframe, tableOn, seekTs);
        if (keyframe && pts == noTimestamp && dts == noTimestamp) untimedSeekTs = lastDts;
        if (keyframe && pts != noTimestamp && pts <= targetTs) {
            *found = KeyframeBefore{pts, seekTs};
            met = true;
        }
        // A keyframe is presented after every packet decoded before it: once a packet presents
        // (or decodes) past the target, no later keyframe can lie at or before it.
        const std::int64_t time = latestTime(packet);
        if (time != noTimestamp && time > targetTs) break;
    }
    forgetCurrentSeekingTableGroup(table);
    if (met) return NrResult();
    return result;
}

// The table's last group that starts at or before ts; unknown when none.
SeekingTableRange lastGroupAtOrBefore(const SeekingTable& groups, std::int64_t ts) {
    auto above = groups.upper_bound(ts);
    if (above == groups.begin()) return {};
    return std::prev(above)->second;
}

// The search of repositionAtKeyframeBefore and the move it ends with.
NrResult moveToKeyframeFoundBefore(nr_file* file, std::int64_t targetTs) {
    KeyframeBefore keyframe;
    NrResult search = findKeyframeBeforeTarget(file, targetTs, &keyframe);
    if (search.ok() && keyframe.pts == noTimestamp)
        return repositionToTimestamp(file, targetTs, keyframe.seekTimestamp, noTimestamp);
    if (search.ok()) {
        const SeekingTableRange range{keyframe.pts, keyframe.seekTimestamp, targetTs};
        return seekToVerifiedKeyframe(file, targetTs, range);
    }
    // Nothing found within the search's reach, or the reads failed: the search moved the demuxer,
    // so the decoder restarts in any case, never going on from where the search stopped. From the
    // last keyframe the table knows before the target when there is one (a long decode, but one
    // that reaches the target), else from a plain seek to the target and its recovery.
    const SeekingTableRange before = lastGroupAtOrBefore(file->nr_video_stream.seekingTable.groups, targetTs);
    if (before.start != noTimestamp) {
        const SeekingTableRange range{before.start, before.seekTimestamp, targetTs};
        return seekToVerifiedKeyframe(file, targetTs, range);
    }
    return repositionToTimestamp(file, targetTs, targetTs, noTimestamp);
}

}  // namespace

std::int64_t learnedKeyframeInterval(const nr_file* file) {
    const SeekingTable& groups = file->nr_video_stream.seekingTable.groups;
    std::vector<std::int64_t> intervals;
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        const auto next = std::next(it);
        if (next == groups.end()) break;
        // A group read up to the next keyframe ends just before it (SeekingTable.h).
        if (it->second.end != next->first - 1) continue;
        const std::int64_t frames = timestampToFrame(file, next->first) - timestampToFrame(file, it->first);
        if (frames > 0) intervals.push_back(frames);
    }
    if (intervals.empty()) return 0;
    const auto middle = intervals.begin() + static_cast<std::ptrdiff_t>(intervals.size() / 2);
    std::nth_element(intervals.begin(), middle, intervals.end());
    return *middle;
}

NrResult findKeyframeBeforeTarget(nr_file* file, std::int64_t targetTs, KeyframeBefore* found) {
    const std::int64_t targetFrame = timestampToFrame(file, targetTs);
    const std::int64_t second = firstBackStep(file);
    const std::int64_t interval = learnedKeyframeInterval(file);
    // A seek by decode time lands after a keyframe whose decode time lies before the anchor, so
    // the first window reaches a little further back than one interval.
    std::int64_t frames = interval > 0 ? interval + std::max<std::int64_t>(4, interval / 4) : second;
    // A keyframe the table knows before the target bounds the search: its window ends there.
    const SeekingTableRange known = lastGroupAtOrBefore(file->nr_video_stream.seekingTable.groups, targetTs);
    std::int64_t readUpToDts = noTimestamp;
    for (;;) {
        SearchWindow window;
        window.readUpToDts = readUpToDts;
        const std::int64_t anchorFrame = targetFrame - frames;
        const std::int64_t anchorTs =
            anchorFrame > 0 ? frameToTimestamp(file, static_cast<std::int32_t>(anchorFrame)) : noTimestamp;
        bool last = false;
        if (known.start != noTimestamp && (anchorTs == noTimestamp || anchorTs <= known.start)) {
            window.seekTimestamp = known.seekTimestamp != noTimestamp ? known.seekTimestamp : known.start;
            last = true;
        } else if (anchorTs == noTimestamp) {
            window.fromStart = true;
            last = true;
        } else {
            window.seekTimestamp = anchorTs;
        }
        std::int64_t firstDts = noTimestamp;
        NrResult read = readWindow(file, window, targetTs, found, &firstDts);
        if (read.code != nrEof) return read;
        if (last || frames >= searchReachSeconds * second) return read;
        // The next window reads up to where this one began; when that is not known, to the target.
        readUpToDts = firstDts;
        frames *= 2;
    }
}

NrResult repositionAtKeyframeBefore(nr_file* file, std::int64_t targetTs) {
    NrResult available = checkVideoDecoderAvailable(file);
    if (!available.ok()) return available;
    if (targetTs == noTimestamp || timestampToFrame(file, targetTs) <= 0)
        return repositionToTimestamp(file, targetTs, targetTs, noTimestamp);
    const SeekingTableRange known = seekingTableRangeHolding(file->nr_video_stream.seekingTable.groups, targetTs);
    if (known.start != noTimestamp) return seekToVerifiedKeyframe(file, targetTs, known);
    const std::int32_t seeksBefore = file->vid_format_ctx.seek_count;
    return endDemuxerProbe(file, seeksBefore, moveToKeyframeFoundBefore(file, targetTs));
}
