#include "engine/decode/UnfinishedFileEnd.h"

#include <iterator>
#include <limits>

#include "engine/decode/DecodeLoop.h"
#include "engine/decode/DecoderSlots.h"
#include "engine/decode/GlobalFrameCache.h"
#include "engine/state/NrFile.h"
#include "foundation/Logger.h"

namespace {

// Drops what was decoded from the end `met` (the decoder's slots, the cached frames that reach it
// when it was unfinished, a keyframe group closed there) and flushes the decoder: the next read
// positions afresh.
void discardDecodedEnd(nr_file* file, const EndMet& met) {
    VideoDecoderState& state = file->nr_video_stream;
    if (met.unfinished && met.endFrom != AV_NOPTS_VALUE) eraseCachedFramesOfFileFrom(file->id, met.endFrom);
    // An end that looked finished closed the last keyframe group for good: it is open again.
    SeekingTable& groups = state.seekingTable.groups;
    for (auto group = groups.begin(); group != groups.end();)
        group = group->second.end == std::numeric_limits<std::int64_t>::max() ? groups.erase(group) : std::next(group);
    discardDecodedPictures(file);
}

// The video demuxer noted an unfinished end (`before`: its end as it was): logged once per time it
// holds back from, and the cached frames from that time on are dropped.
void dropFramesFromUnfinishedEnd(nr_file* file, const EndMet& before) {
    const EndMet& met = file->vid_format_ctx.writtenEnd.met;
    if (!before.unfinished || before.endFrom != met.endFrom)
        ZEL_LOG_INFO("[FILE] nr_file#{} reached an end of '{}' that is still being written ({} bytes); pictures from "
                     "timestamp {} on wait until the file holds them",
                     file->id, stripExtendedPathPrefix(file->path), met.sizeAtEnd, met.endFrom);
    eraseCachedFramesOfFileFrom(file->id, met.endFrom);
}

}  // namespace

void noteVideoPacketAtEnd(nr_file* file, const AVPacket* packet) {
    DemuxerSlot& slot = file->vid_format_ctx;
    const EndMet before = slot.writtenEnd.met;
    if (notePacketRead(slot.writtenEnd, *file, *packet, mayLieAtWrittenEnd(slot.writtenEnd, *file, slot.ctx)))
        dropFramesFromUnfinishedEnd(file, before);
}

bool noteVideoStreamEnd(nr_file* file) {
    DemuxerSlot& slot = file->vid_format_ctx;
    const EndMet before = slot.writtenEnd.met;
    if (!noteEndMet(slot.writtenEnd, *file, slot.ctx)) return false;
    dropFramesFromUnfinishedEnd(file, before);
    return true;
}

bool reachesUnfinishedEnd(const nr_file* file, const DecodedFrameSlot& slot) {
    const WrittenEndRecord& end = file->vid_format_ctx.writtenEnd;
    // Only the times the slot holds: an empty range reaches nothing.
    const auto reaches = [&end](std::int64_t time) { return time != AV_NOPTS_VALUE && !mayAnswer(end, time); };
    return reaches(slot.accurate.end) || reaches(slot.fast.end) ||
           (slotHoldsFrame(slot) && reaches(frameTimestampWithSource(slot.frame).timestamp));
}

bool beyondUnfinishedEnd(const nr_file* file, std::int64_t timestamp) {
    return timestamp != AV_NOPTS_VALUE && !mayAnswer(file->vid_format_ctx.writtenEnd, timestamp);
}

bool followVideoWrittenEnd(nr_file* file) {
    EndMet before;
    switch (followEndMet(file->vid_format_ctx.writtenEnd, *file, &before)) {
        case EndMetNow::grownPast:
            // Nothing decoded from the end met: nothing to drop.
            if (before.endFrom == AV_NOPTS_VALUE) return false;
            ZEL_LOG_INFO("[FILE] nr_file#{} '{}' grew from {} to {} bytes past the end its decoder reached; decoding "
                         "from there afresh",
                         file->id, stripExtendedPathPrefix(file->path), before.sizeAtEnd, file->heldFile.sizeNow());
            discardDecodedEnd(file, before);
            return true;
        case EndMetNow::finished:
            ZEL_LOG_INFO("[FILE] nr_file#{} '{}' has stayed at {} bytes for {} s: its end is finished; decoding it to "
                         "its last picture",
                         file->id, stripExtendedPathPrefix(file->path), before.sizeAtEnd,
                         unfinishedEndSettleTime.count());
            discardDecodedEnd(file, before);
            return false;
        case EndMetNow::unchanged:
            break;
    }
    return false;
}

void discardEndOfReplacedDemuxer(nr_file* file) { discardDecodedEnd(file, file->vid_format_ctx.writtenEnd.met); }
