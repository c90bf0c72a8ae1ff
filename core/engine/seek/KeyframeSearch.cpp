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

// How far before the target the search reads at most, in seconds of frames.
constexpr std::int64_t searchReachSeconds = 64;

// One window of the search: where its reads start, and the decode time from which on an earlier
// window already read the packets (unknown: read up to the target).
struct SearchWindow {
    bool fromStart = false;
    std::int64_t seekTimestamp = AV_NOPTS_VALUE;
    std::int64_t readUpToDts = AV_NOPTS_VALUE;
};

// The later of a packet's known times.
std::int64_t latestTime(const AVPacket* packet) {
    if (packet->pts == AV_NOPTS_VALUE) return packet->dts;
    if (packet->dts == AV_NOPTS_VALUE) return packet->pts;
    return std::max(packet->pts, packet->dts);
}

// Reads the packets of one window: the last keyframe at or before the target goes to found (code
// 0), code 2 when the window holds none. The reads go into the seeking table as the decode loop's
// would; the decode time of the window's first packet goes to firstDts.
NrResult readWindow(nr_file* file, const SearchWindow& window, std::int64_t targetTs, KeyframeBefore* found,
                    std::int64_t* firstDts) {
    VideoDecoderState& state = file->nr_video_stream;
    *firstDts = AV_NOPTS_VALUE;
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
    std::int64_t lastDts = AV_NOPTS_VALUE, maxDelay = AV_NOPTS_VALUE, untimedSeekTs = AV_NOPTS_VALUE;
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
        if (dts != AV_NOPTS_VALUE) {
            if (pts != AV_NOPTS_VALUE) maxDelay = std::max(maxDelay == AV_NOPTS_VALUE ? 0 : maxDelay, pts - dts);
            if (untimedSeekTs != AV_NOPTS_VALUE && maxDelay != AV_NOPTS_VALUE && dts + maxDelay <= targetTs) {
                *found = KeyframeBefore{AV_NOPTS_VALUE, untimedSeekTs};
                met = true;
            }
            untimedSeekTs = AV_NOPTS_VALUE;
            lastDts = dts;
        }
        // Decode times only grow: from here on an earlier window read the packets.
        if (window.readUpToDts != AV_NOPTS_VALUE && dts != AV_NOPTS_VALUE && dts >= window.readUpToDts) break;
        const bool keyframe = startsDecoding(file, *packet);
        const std::int64_t seekTs = dts != AV_NOPTS_VALUE ? dts : pts;
        addPacketToSeekingTable(table, pts, keyframe, tableOn, seekTs);
        if (keyframe && pts == AV_NOPTS_VALUE && dts == AV_NOPTS_VALUE) untimedSeekTs = lastDts;
        if (keyframe && pts != AV_NOPTS_VALUE && pts <= targetTs) {
            *found = KeyframeBefore{pts, seekTs};
            met = true;
        }
        // A keyframe is presented after every packet decoded before it: once a packet presents
        // (or decodes) past the target, no later keyframe can lie at or before it.
        const std::int64_t time = latestTime(packet);
        if (time != AV_NOPTS_VALUE && time > targetTs) break;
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
    if (search.ok() && keyframe.pts == AV_NOPTS_VALUE)
        return repositionToTimestamp(file, targetTs, keyframe.seekTimestamp, AV_NOPTS_VALUE);
    if (search.ok()) {
        const SeekingTableRange range{keyframe.pts, keyframe.seekTimestamp, targetTs};
        return seekToVerifiedKeyframe(file, targetTs, range);
    }
    // Nothing found within the search's reach, or the reads failed: the search moved the demuxer,
    // so the decoder restarts in any case, never going on from where the search stopped. From the
    // last keyframe the table knows before the target when there is one (a long decode, but one
    // that reaches the target), else from a plain seek to the target and its recovery.
    const SeekingTableRange before = lastGroupAtOrBefore(file->nr_video_stream.seekingTable.groups, targetTs);
    if (before.start != AV_NOPTS_VALUE) {
        const SeekingTableRange range{before.start, before.seekTimestamp, targetTs};
        return seekToVerifiedKeyframe(file, targetTs, range);
    }
    return repositionToTimestamp(file, targetTs, targetTs, AV_NOPTS_VALUE);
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
    std::int64_t readUpToDts = AV_NOPTS_VALUE;
    for (;;) {
        SearchWindow window;
        window.readUpToDts = readUpToDts;
        const std::int64_t anchorFrame = targetFrame - frames;
        const std::int64_t anchorTs =
            anchorFrame > 0 ? frameToTimestamp(file, static_cast<std::int32_t>(anchorFrame)) : AV_NOPTS_VALUE;
        bool last = false;
        if (known.start != AV_NOPTS_VALUE && (anchorTs == AV_NOPTS_VALUE || anchorTs <= known.start)) {
            window.seekTimestamp = known.seekTimestamp != AV_NOPTS_VALUE ? known.seekTimestamp : known.start;
            last = true;
        } else if (anchorTs == AV_NOPTS_VALUE) {
            window.fromStart = true;
            last = true;
        } else {
            window.seekTimestamp = anchorTs;
        }
        std::int64_t firstDts = AV_NOPTS_VALUE;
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
    if (targetTs == AV_NOPTS_VALUE || timestampToFrame(file, targetTs) <= 0)
        return repositionToTimestamp(file, targetTs, targetTs, AV_NOPTS_VALUE);
    const SeekingTableRange known = seekingTableRangeHolding(file->nr_video_stream.seekingTable.groups, targetTs);
    if (known.start != AV_NOPTS_VALUE) return seekToVerifiedKeyframe(file, targetTs, known);
    const std::int32_t seeksBefore = file->vid_format_ctx.seek_count;
    return endDemuxerProbe(file, seeksBefore, moveToKeyframeFoundBefore(file, targetTs));
}
