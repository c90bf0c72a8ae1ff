#include "engine/state/WrittenEndRecord.h"

#include <algorithm>

#include "engine/file/WrittenEnd.h"
#include "engine/state/FileAtRest.h"
#include "engine/state/NrFile.h"

namespace {

// The decode time of a packet: pictures presented before it came in earlier packets. A demuxer
// that stores presentation times only (Matroska) gives the first packets after a seek no decode
// time until it has seen enough of them to reorder: their own presentation times then lie after
// pictures whose packets come later (a P-frame before its B-frames). Such a packet's decode time is
// taken as the earliest presentation time of the packets without one read since the keyframe, which
// no picture of a later packet of the group comes before.
std::int64_t decodeTime(EndMet& met, const AVPacket& packet) {
    if (packet.dts != AV_NOPTS_VALUE) {
        met.undatedFrom = AV_NOPTS_VALUE;
        return packet.pts == AV_NOPTS_VALUE ? packet.dts : std::min(packet.pts, packet.dts);
    }
    if (packet.pts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    const bool startsRun = (packet.flags & AV_PKT_FLAG_KEY) != 0 || met.undatedFrom == AV_NOPTS_VALUE;
    met.undatedFrom = startsRun ? packet.pts : std::min(met.undatedFrom, packet.pts);
    return met.undatedFrom;
}

bool noteEnd(WrittenEndRecord& record, const nr_file& file, bool atWrittenEnd) {
    EndMet& met = record.met;
    // No packet read before an unfinished end (a fragment's moof written, its mdat not yet): every
    // picture lies at or after it.
    std::int64_t from = met.lastPacketTime != AV_NOPTS_VALUE ? met.lastPacketTime : beforeEveryTime;
    if (met.unfinished) from = std::min(from, met.endFrom);
    // A demuxer that indexed the file when it opened ends where the file ended then: its last
    // pictures may lie in a fragment written only in part, and the file has grown past them.
    const bool behindFile = indexBehindFile(record, file);
    met.sizeAtEnd = behindFile ? indexedFileSize(record, file) : file.heldFile.sizeNow();
    met.endFrom = from;
    met.unfinished = behindFile || (atWrittenEnd && !fileAtRest(file));
    if (!met.unfinished && met.lastPacketTime == AV_NOPTS_VALUE) met.endFrom = AV_NOPTS_VALUE;
    return met.unfinished;
}

}  // namespace

std::int64_t indexedFileSize(const WrittenEndRecord& record, const nr_file& file) {
    return record.openedAtFileSize >= 0 ? record.openedAtFileSize : file.heldFile.mark().identity.size;
}

bool indexBehindFile(const WrittenEndRecord& record, const nr_file& file) {
    return file.container.is(ContainerKind::mp4) && file.heldFile.held() &&
           file.heldFile.sizeNow() > indexedFileSize(record, file);
}

bool indexLacksStreamStart(const WrittenEndRecord& record, const nr_file& file, const AVStream* stream) {
    if (!file.container.is(ContainerKind::mp4)) return false;
    const AVIndexEntry* first = avformat_index_get_entry(const_cast<AVStream*>(stream), 0);
    if (first == nullptr) return true;
    const std::int64_t held = indexedFileSize(record, file);
    return held >= 0 && first->pos + first->size > held;
}

PacketAtEnd packetAtWrittenEnd(const WrittenEndRecord& record, const nr_file& file, const AVFormatContext* demuxer) {
    if (!demuxerReachedFileEnd(demuxer)) return PacketAtEnd::before;
    if (!record.endFlagFromOpening) return PacketAtEnd::atEnd;
    return file.container.wholePacketsOnly ? PacketAtEnd::wholeFromOpening : PacketAtEnd::lastOfOpeningOnly;
}

bool mayLieAtWrittenEnd(const WrittenEndRecord& record, const nr_file& file, const AVFormatContext* demuxer) {
    return packetAtWrittenEnd(record, file, demuxer) != PacketAtEnd::before;
}

bool packetMayBeDamaged(const WrittenEndRecord& record, const nr_file& file, const AVFormatContext* demuxer,
                        const AVPacket& packet) {
    return (packet.flags & AV_PKT_FLAG_CORRUPT) != 0 || mayLieAtWrittenEnd(record, file, demuxer);
}

void noteEndFlagFromOpening(WrittenEndRecord& record, const AVFormatContext* demuxer, bool nothingReadYet) {
    if (nothingReadYet && demuxerReachedFileEnd(demuxer)) record.endFlagFromOpening = true;
}

bool endMetAtWrittenEnd(const nr_file& file, const AVFormatContext* demuxer) {
    return demuxerReachedFileEnd(demuxer) || (file.container.is(ContainerKind::mp4) && file.heldFile.mp4EndsWithinBox());
}

bool notePacketRead(WrittenEndRecord& record, const nr_file& file, const AVPacket& packet, bool atWrittenEnd) {
    const std::int64_t time = decodeTime(record.met, packet);
    if (time != AV_NOPTS_VALUE) record.met.lastPacketTime = time;
    if (!atWrittenEnd || record.met.unfinished) return false;
    return noteEnd(record, file, true);
}

bool noteEndMet(WrittenEndRecord& record, const nr_file& file, const AVFormatContext* demuxer) {
    return noteEnd(record, file, endMetAtWrittenEnd(file, demuxer));
}

bool mayAnswer(const WrittenEndRecord& record, std::int64_t time) {
    const EndMet& met = record.met;
    return !met.unfinished || (time != AV_NOPTS_VALUE && time < met.endFrom);
}

EndMetNow followEndMet(WrittenEndRecord& record, const nr_file& file, EndMet* before) {
    EndMet& met = record.met;
    if (before != nullptr) *before = met;
    if (met.sizeAtEnd < 0) return EndMetNow::unchanged;
    const std::int64_t size = file.heldFile.sizeNow();
    if (size > met.sizeAtEnd) {
        forgetEndMet(record);
        return EndMetNow::grownPast;
    }
    if (!met.unfinished || size != met.sizeAtEnd || !fileAtRest(file)) return EndMetNow::unchanged;
    met.unfinished = false;
    met.endFrom = AV_NOPTS_VALUE;
    return EndMetNow::finished;
}

void forgetEndMet(WrittenEndRecord& record) { record.met = EndMet{}; }

bool lookAtFile(const nr_file& file, HeldFileIdentity& look) { return file.heldFile.identityNow(look); }

bool fileUnchangedSince(const nr_file& file, const HeldFileIdentity& look) {
    HeldFileIdentity now;
    return lookAtFile(file, now) && sameHeldFile(now, look) && fileStateUnchanged(look, now);
}
