#include "engine/decode/UnfinishedFileEnd.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "engine/decode/DecodeLoop.h"
#include "engine/decode/DecoderSlots.h"
#include "engine/decode/GlobalFrameCache.h"
#include "engine/state/FileAtRest.h"
#include "engine/state/NrFile.h"
#include "foundation/Logger.h"

namespace {

// The decode time of a packet: pictures presented before it came in earlier packets.
std::int64_t decodeTime(const AVPacket* packet) {
    if (packet->dts == AV_NOPTS_VALUE) return packet->pts;
    if (packet->pts == AV_NOPTS_VALUE) return packet->dts;
    return std::min(packet->pts, packet->dts);
}

// The end time of an unfinished end reached before any packet: before every time stamp.
constexpr std::int64_t beforeEveryPicture = std::numeric_limits<std::int64_t>::min() + 1;

bool atOrAfter(std::int64_t value, std::int64_t from) { return value != AV_NOPTS_VALUE && value >= from; }

// Whether the file has kept the size `end` found and is at rest (WrittenEnd.h).
bool atRest(const nr_file* file, const FileEndSeen& end) {
    return file->heldFile.sizeNow() == end.sizeAtEnd && fileAtRest(*file);
}

// Drops what was decoded from the end reached (the decoder's slots, the cached frames that reach
// it when it was unfinished, a keyframe group closed there) and flushes the decoder: the next
// read positions afresh.
void discardDecodedEnd(nr_file* file) {
    VideoDecoderState& state = file->nr_video_stream;
    const FileEndSeen& end = file->vid_format_ctx.writtenEnd;
    if (end.unfinished && end.endPacketTime != AV_NOPTS_VALUE) eraseCachedFramesOfFileFrom(file->id, end.endPacketTime);
    // An end that looked finished closed the last keyframe group for good: it is open again.
    SeekingTable& groups = state.seekingTable.groups;
    for (auto group = groups.begin(); group != groups.end();)
        group = group->second.end == std::numeric_limits<std::int64_t>::max() ? groups.erase(group) : std::next(group);
    discardDecodedPictures(file);
}

// Whether the video demuxer's end lies before the file's: a container indexed when opened whose
// file has grown since.
bool grownPastVideoIndex(const nr_file* file, std::int64_t size) {
    return file->container.indexedWhenOpened && size > videoIndexedFileSize(file);
}

// The demuxer has read to where the file ends (`atFileEnd`) or to the end of what it indexed: while
// the file may still be written, the pictures presented at or after the decode time of the first
// packet read there (the last packet before the end when no other) are not known to be complete.
// True when the end is unfinished so.
bool noteEndReached(nr_file* file, bool atFileEnd) {
    FileEndSeen& end = file->vid_format_ctx.writtenEnd;
    // No packet read before an unfinished end (a fragment's moof written, its mdat not yet): every
    // picture lies at or after it.
    std::int64_t endTime = end.lastPacketTime != AV_NOPTS_VALUE ? end.lastPacketTime : beforeEveryPicture;
    const bool before = end.unfinished;
    if (before) endTime = std::min(endTime, end.endPacketTime);
    const bool logged = before && end.endPacketTime == endTime;
    std::int64_t size = file->heldFile.sizeNow();
    // A demuxer that indexed the file when it opened ends where the file ended then: its last
    // pictures may lie in a fragment written only in part, and the file has grown past them.
    const bool behindFile = grownPastVideoIndex(file, size);
    if (behindFile) size = videoIndexedFileSize(file);
    end.sizeAtEnd = size;
    end.endPacketTime = endTime;
    end.unfinished = behindFile || (atFileEnd && !fileAtRest(*file));
    if (!end.unfinished && end.lastPacketTime == AV_NOPTS_VALUE) end.endPacketTime = AV_NOPTS_VALUE;
    if (!end.unfinished) return false;
    if (!logged)
        ZEL_LOG_INFO("[FILE] nr_file#{} reached an end of '{}' that is still being written ({} bytes); pictures from "
                     "timestamp {} on wait until the file holds them",
                     file->id, stripExtendedPathPrefix(file->path), end.sizeAtEnd, end.endPacketTime);
    eraseCachedFramesOfFileFrom(file->id, end.endPacketTime);
    return true;
}

}  // namespace

std::int64_t videoIndexedFileSize(const nr_file* file) {
    const std::int64_t indexed = file->vid_format_ctx.openedAtFileSize;
    return indexed >= 0 ? indexed : file->heldFile.mark().identity.size;
}


void noteVideoPacketAtEnd(nr_file* file, const AVPacket* packet) {
    const std::int64_t time = decodeTime(packet);
    FileEndSeen& end = file->vid_format_ctx.writtenEnd;
    if (time != AV_NOPTS_VALUE) end.lastPacketTime = time;
    // A packet read once the demuxer has met the file's end may be cut short where the writer has
    // got to: it is an end as the end of the stream is, noted before its picture can come out.
    if (demuxerReachedFileEnd(file->vid_format_ctx.ctx) && !end.unfinished) noteEndReached(file, true);
}

bool noteVideoStreamEnd(nr_file* file) {
    return noteEndReached(file, endMetIsWrittenEnd(*file, file->vid_format_ctx.ctx));
}

bool reachesUnfinishedEnd(const nr_file* file, const DecodedFrameSlot& slot) {
    const FileEndSeen& end = file->vid_format_ctx.writtenEnd;
    if (!end.unfinished) return false;
    return atOrAfter(slot.accurate.end, end.endPacketTime) || atOrAfter(slot.fast.end, end.endPacketTime) ||
           (slotHoldsFrame(slot) && atOrAfter(frameTimestampWithSource(slot.frame).timestamp, end.endPacketTime));
}

bool beyondUnfinishedEnd(const nr_file* file, std::int64_t timestamp) {
    const FileEndSeen& end = file->vid_format_ctx.writtenEnd;
    return end.unfinished && atOrAfter(timestamp, end.endPacketTime);
}

bool discardEndAfterGrowth(nr_file* file) {
    FileEndSeen& end = file->vid_format_ctx.writtenEnd;
    if (end.sizeAtEnd < 0 || end.endPacketTime == AV_NOPTS_VALUE) return false;
    const std::int64_t size = file->heldFile.sizeNow();
    if (size <= end.sizeAtEnd) return false;
    ZEL_LOG_INFO("[FILE] nr_file#{} '{}' grew from {} to {} bytes past the end its decoder reached; decoding from "
                 "there afresh",
                 file->id, stripExtendedPathPrefix(file->path), end.sizeAtEnd, size);
    discardDecodedEnd(file);
    end = FileEndSeen{};
    return true;
}

void discardEndOfReplacedDemuxer(nr_file* file) { discardDecodedEnd(file); }

bool finishEndAtRest(nr_file* file) {
    FileEndSeen& end = file->vid_format_ctx.writtenEnd;
    if (!end.unfinished || !atRest(file, end)) return false;
    ZEL_LOG_INFO("[FILE] nr_file#{} '{}' has stayed at {} bytes for {} s: its end is finished; decoding it to its "
                 "last picture",
                 file->id, stripExtendedPathPrefix(file->path), end.sizeAtEnd, unfinishedEndSettleTime.count());
    discardDecodedEnd(file);
    // The size and since when it holds stay: the end, reached again, is found at rest.
    end.unfinished = false;
    end.endPacketTime = AV_NOPTS_VALUE;
    return true;
}
