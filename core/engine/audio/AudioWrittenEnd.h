#pragma once
// A recording still being written: the end the audio demuxer meets is where the writer has got
// to, not where the sound ends. Sound past such an end is not answered as sound (the host asks
// again), and nothing is kept in its place: once the file has grown past the end that was met,
// the stream is read on afresh and delivers what the file holds then.
#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
}

#include "foundation/NrResult.h"

struct nr_file;

// The audio demuxer met the end of the stream: notes the file's size and whether that end is
// unfinished: it lies at the written end and the file is not at rest, whatever the container, or the
// demuxer indexed the file when it opened and the file has grown past that since (the sound the file
// gained is not answered as silence: the next read opens the input anew on the grown file), in the
// audio demuxer slot's written-end record (noteEndMet, WrittenEndRecord.h). True when it is.
bool noteAudioDemuxerEnd(nr_file* file);

// A packet of the sound read: the written end's rule for a packet (notePacketRead, WrittenEndRecord.h).
// `atWrittenEnd`: the record placed it at the written end (packetAtWrittenEnd; of the packets the
// opening pass buffered, only the last). True when it ends the sound: it was read at an end that is
// unfinished, and may be cut short where the writer has got to.
bool noteAudioPacketRead(nr_file* file, const AVPacket& packet, bool atWrittenEnd);

// Whether the end the audio demuxer last met was unfinished.
bool audioEndUnfinished(const nr_file* file);

// Whether the sound past the stream's last sample found at the end the audio demuxer met may be
// answered: the written end's one question (WrittenEndRecord.h), asked of the stream's end, which
// has no time of its own and lies past every packet read.
bool soundPastEndMayBeAnswered(const nr_file* file);

// Records the stream's last sample at the end the demuxer met (-1: no sample before it).
void markAudioStreamEnd(nr_file* file, std::int64_t lastSample);

// When the file has grown past the end the audio demuxer met (unfinished, or looking finished at
// a pause of its writer), or an end that was unfinished is at rest now (its writer stopped): forgets that end and the stream's last sample, so that the sound is read on
// past it or its end found again. True when it did.
bool forgetOutdatedAudioEnd(nr_file* file);

// The answer for a range that reaches past an unfinished end: code 3 without texts; the samples
// before the end are delivered.
NrResult soundNotYetWritten();

// Whether a read's result is that answer.
bool isSoundNotYetWritten(const NrResult& result);
