#pragma once
// The passes over a media file's streams that the rules describing them share: one demuxer of the
// held file reads the first packets of every stream (StreamHeadPass.h) and, where the description
// reads the streams' last packets, each stream's tail after them (StreamTailPass.h). What they
// hold is kept in the file's facts (StreamFacts.h), so each pass reads the file once per file.
#include <cstdint>

#include "engine/state/NrFile.h"

enum class StreamPassWanted : std::uint8_t { head, tail };

// Reads what `passes` still lacks of what is wanted: the heads, and the tails when wanted or when
// the description of `asking` (the clip's stream that asks) reads them later anyway (an MPEG
// program or transport stream; a Matroska stream whose end its last cluster gives), both on one
// demuxer. Marks each pass it ran read, also when the file could not be read (nothing kept then).
void readStreamPasses(nr_file* file, StreamPasses& passes, StreamPassWanted wanted, const AVStream* asking);

// Whether a pass's record (a StreamHead or StreamTail) is of the stream as the caller's demuxer
// sees it: the same codec, time base and container id.
template <typename Record>
bool recordOfStream(const Record* record, const AVStream* stream) {
    return record != nullptr && record->codecId == stream->codecpar->codec_id && record->streamId == stream->id &&
           av_cmp_q(record->timeBase, stream->time_base) == 0;
}
