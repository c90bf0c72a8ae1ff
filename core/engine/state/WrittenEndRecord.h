#pragma once
// The written end as one demuxer of a file knows it: how far the demuxer indexed the file when it
// opened, and where it met the file's end. A file still being written ends where its writer has got
// to: a packet read there may be cut short, and pictures shown before it may come in packets not
// written yet. What was decoded from such an end is not known complete, and is not answered until
// the file is at rest (engine/state/FileAtRest.h). Each demuxer slot holds one record (the video's,
// the sound's), and so does the reference path's session; all of them ask it whether a packet or an
// end lies at the written end, the one question of what may be answered, and whether the file is
// unchanged.
#include <cstdint>

#include "platform/HeldFiles.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

struct nr_file;

// Where a demuxer met the file's end, and what it read up to there.
struct EndMet {
    // Decode time (the earlier of dts and pts) of the last packet of the stream read.
    std::int64_t lastPacketTime = AV_NOPTS_VALUE;
    // The earliest presentation time of the packets read without a decode time since the last
    // keyframe or the last packet with one (AV_NOPTS_VALUE: none).
    std::int64_t undatedFrom = AV_NOPTS_VALUE;
    // The file's size at the end met (-1: no end met yet), and the decode time of the first packet
    // read at it, or of the last before it when none was (AV_NOPTS_VALUE: no end met, or one met
    // at rest before any packet).
    std::int64_t sizeAtEnd = -1;
    std::int64_t endFrom = AV_NOPTS_VALUE;
    // Whether that end may still be written: what is presented at or after endFrom may then be
    // missing or incomplete.
    bool unfinished = false;
};

struct WrittenEndRecord {
    // The held file's size when the demuxer was opened on it: a container indexed when opened reads
    // no further. -1 for a demuxer opened on the file as first seen (its mark's size).
    std::int64_t openedAtFileSize = -1;
    // The input's end-of-file flag was already set when nothing had been read or sought yet: it is
    // left from the opening pass, which buffers packets, and says nothing of the packets read next.
    // A seek clears the flag and this with it.
    bool endFlagFromOpening = false;
    EndMet met;
};

// Time before every time stamp: an unfinished end met before any packet holds back every picture.
inline constexpr std::int64_t beforeEveryTime = INT64_MIN + 1;

// The file's size the demuxer indexed: the size it was opened at, or the first open's.
std::int64_t indexedFileSize(const WrittenEndRecord& record, const nr_file& file);
// Whether the demuxer's index is behind the file: it indexed the file when it opened (a container
// indexed when opened) and the held file has grown past that since.
bool indexBehindFile(const WrittenEndRecord& record, const nr_file& file);

// Whether the demuxer's index does not hold the stream's first packet: it indexed the file when it
// opened (a container indexed when opened), and its index has no entry for the stream, or its first
// entry lies past the bytes the file held then (a fragment whose index is written, its media data
// not yet).
bool indexLacksStreamStart(const WrittenEndRecord& record, const nr_file& file, const AVStream* stream);

// "At the written end", asked alike by the video, the sound, the decoders' damage and the reference
// path. Where a packet the record's demuxer has just given lies:
enum class PacketAtEnd : std::uint8_t {
    // Read before the demuxer read to the file's end.
    before,
    // Read once it had (it asked for more bytes than there are): the packet, and every later one,
    // may be cut short where the writer has got to.
    atEnd,
    // The end-of-file flag was left by the opening pass, which buffered the packets read now (noted
    // before the first read: noteEndFlagFromOpening): only the last of them may be cut short. A
    // reader tells the last by reading ahead; one that does not takes each as at the end.
    lastOfOpeningOnly,
    // The same, in a container whose packets come whole or not at all: none of them is cut short
    // (a reader that does not read ahead still takes each as at the end).
    wholeFromOpening,
};
PacketAtEnd packetAtWrittenEnd(const WrittenEndRecord& record, const nr_file& file, const AVFormatContext* demuxer);
// For a reader that does not read ahead: whether the packet may lie at the written end.
bool mayLieAtWrittenEnd(const WrittenEndRecord& record, const nr_file& file, const AVFormatContext* demuxer);
// Whether the packet may damage the decoder it is sent to: its demuxer flagged it corrupt, or it may
// lie at the written end of a file cut inside it (its picture out or not).
bool packetMayBeDamaged(const WrittenEndRecord& record, const nr_file& file, const AVFormatContext* demuxer,
                        const AVPacket& packet);
// Before a read or seek of a demuxer opened afresh: an end-of-file flag already set was left by the
// opening pass. A seek that lands forgets it.
void noteEndFlagFromOpening(WrittenEndRecord& record, const AVFormatContext* demuxer, bool nothingReadYet);
// Whether the end a demuxer met is where the file's writer may have got to: it read to the file's
// end, or it reads no further than the index it made when it opened and the file holds bytes past
// the whole boxes of that index (a fragment written in part).
bool endMetAtWrittenEnd(const nr_file& file, const AVFormatContext* demuxer);

// A packet of the stream read: its decode time is the last read. A packet read at the written end
// (`atWrittenEnd`: packetAtWrittenEnd, above) may be cut short where the writer has got to: it is an
// end met (below), noted before its picture can come out, unless an unfinished end is noted already.
// True when it noted an unfinished end.
bool notePacketRead(WrittenEndRecord& record, const nr_file& file, const AVPacket& packet, bool atWrittenEnd);
// The demuxer met the end of its stream. The end is unfinished when it is where the writer may have
// got to (endMetAtWrittenEnd, or a packet at the written end) and the file is not at rest, or when the
// demuxer's index is behind the file: its last pictures or sound may lie in a fragment written only
// in part, and the file has grown past them (the size at the end is then the size indexed).
// From the decode time of the first packet read at it on, nothing is known complete; an end still
// unfinished keeps the earlier of its times. True when the end is unfinished.
bool noteEndMet(WrittenEndRecord& record, const nr_file& file, const AVFormatContext* demuxer);

// The one question: whether what is presented at `time` may be answered. Not when the end met is
// unfinished and the time lies at or after the time it holds back from; a time not known
// (AV_NOPTS_VALUE) is then not answered either.
bool mayAnswer(const WrittenEndRecord& record, std::int64_t time);

// What has become of the end met since it was noted: every route (the video, the sound, the
// reference path) asks before it reads.
enum class EndMetNow : std::uint8_t {
    unchanged,
    // The file has grown past it (unfinished, or looking finished at a pause of its writer): the end
    // is forgotten, what lies past it is read on.
    grownPast,
    // It was unfinished, and the file has kept its size since and is at rest: it is finished, what
    // it held back may be answered. The size stays.
    finished,
};
// Follows the end met to the file as it is now (above). `before`, when given, receives the end as it
// was.
EndMetNow followEndMet(WrittenEndRecord& record, const nr_file& file, EndMet* before = nullptr);
// Forgets the end met and what was read up to it; how far the demuxer indexed stays.
void forgetEndMet(WrittenEndRecord& record);

// "Unchanged", asked of the file by what keeps something made from it (the importer's copy of a
// sound range): a look at the held file now (false without a held file), and whether the file is
// still as that look found it: the same file, its size and modification time the same
// (fileStateUnchanged, HeldFileMark.h, which the held file's own check and its rest watch ask too).
bool lookAtFile(const nr_file& file, HeldFileIdentity& look);
bool fileUnchangedSince(const nr_file& file, const HeldFileIdentity& look);
