#include "engine/decode/UnfinishedFileEnd.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "engine/decode/DecodeLoop.h"
#include "engine/decode/DecoderSlots.h"
#include "engine/decode/GlobalFrameCache.h"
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

// Whether the file has kept the size `end` found and has not changed for the settle time: by its
// last modification, or, when that lies ahead of this machine's clock, by how long ends have found
// it unchanged.
bool atRest(const FileEndSeen& end, const HeldFileIdentity& now) {
    if (now.size < 0 || now.size != end.sizeAtEnd) return false;
    if (settledSince(now.modifiedNs)) return true;
    return now.modifiedNs == end.modifiedNsAtEnd &&
           std::chrono::steady_clock::now() - end.unchangedSince >= unfinishedEndSettleTime;
}

// The file as it is now; size -1 when it cannot be told.
HeldFileIdentity identityNow(const nr_file* file) {
    HeldFileIdentity now;
    if (!file->heldFile.identityNow(now)) now.size = -1;
    return now;
}

// Drops what was decoded from the end reached (the decoder's slots, the cached frames that reach
// it when it looked unfinished, a keyframe group closed there) and flushes the decoder: the next
// read positions afresh.
void discardDecodedEnd(nr_file* file) {
    VideoDecoderState& state = file->nr_video_stream;
    if (state.endSeen.unfinished && state.endSeen.endPacketTime != AV_NOPTS_VALUE)
        eraseCachedFramesOfFileFrom(file->id, state.endSeen.endPacketTime);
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

}  // namespace

std::int64_t videoIndexedFileSize(const nr_file* file) {
    const std::int64_t indexed = file->nr_video_stream.indexedFileSize;
    return indexed >= 0 ? indexed : file->heldFile.mark().identity.size;
}

void noteVideoPacketAtEnd(nr_file* file, const AVPacket* packet) {
    const std::int64_t time = decodeTime(packet);
    if (time != AV_NOPTS_VALUE) file->nr_video_stream.endSeen.lastPacketTime = time;
}

bool noteVideoStreamEnd(nr_file* file) {
    FileEndSeen& end = file->nr_video_stream.endSeen;
    // No packet read before an unfinished end (a fragment's moof written, its mdat not yet): every
    // picture lies at or after it.
    const std::int64_t endTime = end.lastPacketTime != AV_NOPTS_VALUE ? end.lastPacketTime : beforeEveryPicture;
    const bool before = end.unfinished && end.endPacketTime == endTime;
    HeldFileIdentity now = identityNow(file);
    // A demuxer that indexed the file when it opened ends where the file ended then: its last
    // pictures may lie in a fragment written only in part, and the file has grown past them.
    const bool behindFile = grownPastVideoIndex(file, now.size);
    if (behindFile) now.size = videoIndexedFileSize(file);
    if (now.size != end.sizeAtEnd || now.modifiedNs != end.modifiedNsAtEnd)
        end.unchangedSince = std::chrono::steady_clock::now();
    end.sizeAtEnd = now.size;
    end.modifiedNsAtEnd = now.modifiedNs;
    end.endPacketTime = endTime;
    end.unfinished =
        behindFile || (!atRest(end, now) && file->heldFile.endLooksUnfinished(file->container.unfinishedEnd));
    if (!end.unfinished && end.lastPacketTime == AV_NOPTS_VALUE) end.endPacketTime = AV_NOPTS_VALUE;
    if (!end.unfinished) return false;
    if (!before)
        ZEL_LOG_INFO("[FILE] nr_file#{} reached an end of '{}' that is still being written ({} bytes); pictures from "
                     "timestamp {} on wait until the file holds them",
                     file->id, stripExtendedPathPrefix(file->path), end.sizeAtEnd, end.endPacketTime);
    eraseCachedFramesOfFileFrom(file->id, end.endPacketTime);
    return true;
}

bool reachesUnfinishedEnd(const nr_file* file, const DecodedFrameSlot& slot) {
    const FileEndSeen& end = file->nr_video_stream.endSeen;
    if (!end.unfinished) return false;
    return atOrAfter(slot.accurate.end, end.endPacketTime) || atOrAfter(slot.fast.end, end.endPacketTime) ||
           (slotHoldsFrame(slot) && atOrAfter(frameTimestampWithSource(slot.frame).timestamp, end.endPacketTime));
}

bool beyondUnfinishedEnd(const nr_file* file, std::int64_t timestamp) {
    const FileEndSeen& end = file->nr_video_stream.endSeen;
    return end.unfinished && atOrAfter(timestamp, end.endPacketTime);
}

bool discardEndAfterGrowth(nr_file* file) {
    FileEndSeen& end = file->nr_video_stream.endSeen;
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

void forgetEndReached(nr_file* file) {
    discardDecodedEnd(file);
    file->nr_video_stream.endSeen = FileEndSeen{};
}

bool finishEndAtRest(nr_file* file) {
    FileEndSeen& end = file->nr_video_stream.endSeen;
    if (!end.unfinished || !atRest(end, identityNow(file))) return false;
    ZEL_LOG_INFO("[FILE] nr_file#{} '{}' has stayed at {} bytes for {} s: its end is finished; decoding it to its "
                 "last picture",
                 file->id, stripExtendedPathPrefix(file->path), end.sizeAtEnd, unfinishedEndSettleTime.count());
    discardDecodedEnd(file);
    // The size and since when it holds stay: the end, reached again, is found at rest.
    end.unfinished = false;
    end.endPacketTime = AV_NOPTS_VALUE;
    return true;
}
