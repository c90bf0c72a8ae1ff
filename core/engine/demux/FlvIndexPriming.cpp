#include "engine/demux/FlvIndexPriming.h"

#include <algorithm>
#include <vector>

#include "engine/demux/IndexAnchor.h"
#include "engine/file/FlvTags.h"

namespace {

// An indexed keyframe this close before the time needs no priming, and the first byte guess aims
// this far before the time (seconds); each guess that lands past the time aims twice as far back,
// so that keyframes up to a minute apart are found.
constexpr double tagGuessCloseEnoughSeconds = 2.0;
// Byte guesses tried before FFmpeg's seek is left to itself.
constexpr int guessesAtMost = 6;
// The bytes looked through for the first tag after a guess: two whole tags, a keyframe's among them.
constexpr std::size_t tagSearchBytes = 4 << 20;
// Packets read after a guess at most (a few seconds of a high-rate file).
constexpr int packetsAtMost = 4096;

// The index's entry at or before the time and the one after it (or the file's end and length).
void anchorsAround(const AVFormatContext* demuxer, const AVStream* stream, std::int64_t timestamp, IndexAnchor& before,
                   IndexAnchor& after) {
    const int count = avformat_index_get_entries_count(stream);
    const int at = av_index_search_timestamp(const_cast<AVStream*>(stream), timestamp, AVSEEK_FLAG_BACKWARD);
    if (const AVIndexEntry* entry = at >= 0 ? avformat_index_get_entry(const_cast<AVStream*>(stream), at) : nullptr)
        before = IndexAnchor{entry->timestamp, entry->pos};
    if (at + 1 < count) {
        const AVIndexEntry* entry = avformat_index_get_entry(const_cast<AVStream*>(stream), at + 1);
        if (entry != nullptr) after = IndexAnchor{entry->timestamp, entry->pos};
    }
    if (after.position < 0 && demuxer->duration > 0 && demuxer->pb != nullptr) {
        const std::int64_t size = avio_size(demuxer->pb);
        if (size > 0)
            after = IndexAnchor{av_rescale_q(demuxer->duration, AV_TIME_BASE_Q, stream->time_base), size};
    }
}

// The byte where the time `aim` lies, the file's bytes taken as spread evenly between the anchors.
std::int64_t guessPosition(const IndexAnchor& before, const IndexAnchor& after, std::int64_t aim) {
    if (aim <= before.time || after.time <= before.time || after.position <= before.position) return before.position;
    const double share = static_cast<double>(aim - before.time) / static_cast<double>(after.time - before.time);
    return before.position + static_cast<std::int64_t>(share * static_cast<double>(after.position - before.position));
}

// Where the first whole tag at or after `position` starts (the demuxer trusts the header it lands
// on, so a byte seek must land on a tag); -1 when the bytes looked through hold none.
std::int64_t tagStartFrom(AVIOContext* input, std::int64_t position) {
    std::vector<unsigned char> bytes(tagSearchBytes);
    if (avio_seek(input, position, SEEK_SET) < 0) return -1;
    const int count = avio_read(input, bytes.data(), static_cast<int>(bytes.size()));
    if (count <= 0) return -1;
    const bool toFileEnd = static_cast<std::size_t>(count) < bytes.size();
    const std::int64_t at = flvFirstTagPair(bytes.data(), static_cast<std::size_t>(count), toFileEnd);
    return at < 0 ? -1 : position + at;
}

// Reads on from a byte seek to the first tag at or after `position`: the time of the stream's first
// keyframe read, or AV_NOPTS_VALUE; the reading goes on past `timestamp` so that every keyframe up
// to it is indexed.
std::int64_t readKeyframesFrom(AVFormatContext* demuxer, std::int32_t streamIndex, std::int64_t position,
                               std::int64_t timestamp, AVPacket* packet) {
    const std::int64_t tag = tagStartFrom(demuxer->pb, position);
    if (tag < 0 || av_seek_frame(demuxer, -1, tag, AVSEEK_FLAG_BYTE) < 0) return AV_NOPTS_VALUE;
    std::int64_t first = AV_NOPTS_VALUE;
    for (int n = 0; n < packetsAtMost && av_read_frame(demuxer, packet) >= 0; ++n) {
        const bool keyframe = packet->stream_index == streamIndex && (packet->flags & AV_PKT_FLAG_KEY) != 0 &&
                              packet->dts != AV_NOPTS_VALUE;
        const std::int64_t time = packet->dts;
        av_packet_unref(packet);
        if (!keyframe) continue;
        if (first == AV_NOPTS_VALUE) first = time;
        if (first > timestamp || time > timestamp) break;
    }
    return first;
}

}  // namespace

void primeFlvIndexBefore(AVFormatContext* demuxer, std::int32_t streamIndex, std::int64_t timestamp) {
    if (demuxer == nullptr || streamIndex < 0 || static_cast<unsigned>(streamIndex) >= demuxer->nb_streams ||
        timestamp == AV_NOPTS_VALUE || demuxer->pb == nullptr || (demuxer->pb->seekable & AVIO_SEEKABLE_NORMAL) == 0)
        return;
    const AVStream* stream = demuxer->streams[streamIndex];
    const std::int64_t close = av_rescale_q(static_cast<std::int64_t>(tagGuessCloseEnoughSeconds * 1000), AVRational{1, 1000},
                                            stream->time_base);
    IndexAnchor before, after;
    anchorsAround(demuxer, stream, timestamp, before, after);
    if (before.position < 0 || timestamp - before.time <= close || after.position < 0) return;
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) return;
    // Aim a little before the time; a guess that lands past it bounds the next one from above.
    std::int64_t back = close;
    std::int64_t aim = timestamp - back;
    for (int guess = 0; guess < guessesAtMost; ++guess) {
        const std::int64_t position = guessPosition(before, after, aim);
        if (position <= before.position) break;
        const std::int64_t landed = readKeyframesFrom(demuxer, streamIndex, position, timestamp, packet);
        if (landed != AV_NOPTS_VALUE && landed <= timestamp) break;
        // Past the time (or nothing read): the time lies before this byte.
        after = IndexAnchor{landed != AV_NOPTS_VALUE ? landed : after.time, position};
        back *= 2;
        aim = std::max(before.time, timestamp - back);
    }
    av_packet_free(&packet);
}
