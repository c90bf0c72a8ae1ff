#include "engine/timing/HeldTailEnd.h"

#include <limits>
#include <vector>

#include "engine/demux/DemuxPrimitives.h"
#include "engine/demux/OneStreamRead.h"
#include "engine/demux/StreamTailScan.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/file/FlvTags.h"
#include "engine/file/WrittenEnd.h"
#include "engine/state/FileAtRest.h"

namespace {

// The FLV bytes read to find the last tags: a few seconds of any stream a recorder writes, more
// than the reordering of its last pictures spans.
constexpr std::int64_t flvTailWindow = 2 * 1024 * 1024;

// The file position of the first tag in the FLV file's last bytes that a second whole tag (or the
// file's end) follows; -1 when none is found. FFmpeg's FLV demuxer has no seek of its own without a
// keyframe table: it would read the whole file to find the last keyframe, where its packets can as
// well be read from a tag boundary near the end. The boundary is looked for in the window's first
// bytes, then in the whole window (a tag larger than those bytes).
std::int64_t flvTagStartNearEnd(nr_file* file) {
    HeldBytes held(file->heldFile);
    if (held.open(file->path) < 0) return -1;
    AVIOContext* input = held.get();
    const std::int64_t size = avio_size(input);
    const std::int64_t from = std::max<std::int64_t>(0, size - flvTailWindow);
    std::int64_t found = -1;
    for (const std::int64_t glance : {flvTailWindow / 8, flvTailWindow}) {
        const std::int64_t count = std::min(glance, size - from);
        std::vector<unsigned char> bytes(static_cast<std::size_t>(std::max<std::int64_t>(0, count)));
        if (count <= 0 || avio_seek(input, from, SEEK_SET) != from ||
            avio_read(input, bytes.data(), static_cast<int>(count)) != static_cast<int>(count))
            break;
        const std::int64_t at = flvFirstTagPair(bytes.data(), bytes.size(), from + count == size);
        if (at >= 0) {
            found = from + at;
            break;
        }
        if (from + count == size) break;
    }
    return found;
}

// Whether a packet cut short (the file's end inside it) still gives a picture: the decoder shows
// what the bytes hold of it, damaged. Not so where H.264 and HEVC travel as NAL units prefixed by
// their length (MP4, FLV, Matroska: the configuration record's version byte 1 first), whose decoder
// refuses a unit that runs past the packet's end.
bool cutPacketShowsPicture(const AVCodecParameters* parameters) {
    const AVCodecID codec = parameters->codec_id;
    if (codec != AV_CODEC_ID_H264 && codec != AV_CODEC_ID_HEVC) return true;
    return parameters->extradata_size <= 0 || parameters->extradata[0] != 1;
}

// The frame count an AVI writer puts in a stream's header where it cannot go back to fill it in (a
// pipe): the RIFF size limit, 1 GiB.
constexpr std::int64_t placeholderFrameCount = std::int64_t{1} << 30;

bool frameCountsArePlaceholders(const nr_file& file, const AVFormatContext* demuxer) {
    if (!file.container.placeholderFrameCounts) return false;
    for (unsigned i = 0; i < demuxer->nb_streams; ++i)
        if (demuxer->streams[i]->nb_frames == placeholderFrameCount) return true;
    return false;
}

}  // namespace

std::int64_t heldPicturesEnd(nr_file* file, DemuxerSlot& demuxer, const AVStream* stream, std::int64_t from,
                             std::int64_t oneFrame) {
    if (demuxer.ctx == nullptr) return AV_NOPTS_VALUE;
    const OnlyStreamRead onlyPictures(demuxer.ctx, stream->index);
    TailScan scan;
    scan.streamIndex = stream->index;
    scan.from = from;
    scan.putBack = TailPutBack::streamStart;
    std::int64_t end = AV_NOPTS_VALUE;
    const bool cutShowsPicture = cutPacketShowsPicture(stream->codecpar);
    const PacketVisitor visit = [&](const AVPacket& packet) {
        if (packet.size <= 0 || (packet.flags & AV_PKT_FLAG_DISCARD)) return TailStep::next;
        if ((packet.flags & AV_PKT_FLAG_CORRUPT) && !cutShowsPicture) return TailStep::next;
        const std::int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        if (time == AV_NOPTS_VALUE || time > std::numeric_limits<std::int64_t>::max() / 2) return TailStep::next;
        const std::int64_t packetEnd = time + (packet.duration > 0 ? packet.duration : oneFrame);
        if (end == AV_NOPTS_VALUE || packetEnd > end) end = packetEnd;
        return TailStep::next;
    };
    if (file->container.flvTags) {
        const std::int64_t tagStart = flvTagStartNearEnd(file);
        if (tagStart >= 0 && av_seek_frame(demuxer.ctx, -1, tagStart, AVSEEK_FLAG_BYTE) >= 0) {
            visitPacketsToEnd(demuxer, scan, visit);
            seekStreamToStart(file, demuxer, stream->index);
            if (end != AV_NOPTS_VALUE) return end;
        }
    }
    const TailScanEnd tail = scanStreamTail(file, demuxer, scan, visit);
    if (!tail.seeked || end == AV_NOPTS_VALUE) {
        // No index to seek by (an FLV without a keyframe table, an AVI without its index): the
        // seek fails or lands past the last packet, and every packet from the start is read.
        if (!seekStreamToStart(file, demuxer, stream->index).ok()) return AV_NOPTS_VALUE;
        visitPacketsToEnd(demuxer, scan, visit);
        seekStreamToStart(file, demuxer, stream->index);
    }
    return end;
}

bool heldEndMeasuredNow(const nr_file& file, const AVFormatContext* demuxer) {
    if (fileAtRest(file)) return true;
    if (demuxer == nullptr) return false;
    return demuxer->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE || frameCountsArePlaceholders(file, demuxer);
}

std::int64_t lastHeldIndexTime(AVStream* stream, std::int64_t fileSize) {
    if (fileSize <= 0) return AV_NOPTS_VALUE;
    const int count = avformat_index_get_entries_count(stream);
    std::int64_t lastHeld = AV_NOPTS_VALUE;
    bool pastEnd = false;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (entry == nullptr) continue;
        if (entry->pos + entry->size > fileSize) {
            pastEnd = true;
            continue;
        }
        if (entry->timestamp != AV_NOPTS_VALUE && (lastHeld == AV_NOPTS_VALUE || entry->timestamp > lastHeld))
            lastHeld = entry->timestamp;
    }
    return pastEnd ? lastHeld : AV_NOPTS_VALUE;
}
