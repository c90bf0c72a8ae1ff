#include "engine/demux/PipedPictureIndex.h"

#include <algorithm>

#include "engine/state/ContainerTraits.h"

namespace {

void moveToByte(PipedPictureReads& reads, std::int64_t number, std::int64_t byte) {
    reads.nextPicture = number;
    reads.nextByte = byte;
    reads.timeShift = 0;
    reads.shiftAwaited = number > 0;
}

// Notes the packet's picture in stored order: a picture not known yet is added; one known must
// have the size it had (else the count is lost, and nothing more is learned until a seek).
void notePicture(PipedPictureReads& reads, const AVPacket& packet) {
    if (reads.nextPicture < 0) return;
    const auto number = static_cast<std::size_t>(reads.nextPicture);
    if (number == reads.pictures.size()) {
        reads.pictures.push_back({reads.nextByte, packet.size, packet.pts});
    } else if (number > reads.pictures.size() || reads.pictures[number].size != packet.size) {
        reads.nextPicture = -1;
        return;
    }
    reads.nextByte += packet.size;
    ++reads.nextPicture;
}

bool knownThrough(const PipedPictureReads& reads, std::int64_t timestamp) {
    return reads.endMet || (!reads.pictures.empty() && reads.pictures.back().time != AV_NOPTS_VALUE &&
                            reads.pictures.back().time >= timestamp);
}

int seekToPicture(DemuxerSlot& demuxer, std::size_t number) {
    PipedPictureReads& reads = demuxer.pipedPictures;
    const std::int64_t byte = number < reads.pictures.size() ? reads.pictures[number].start : 0;
    const int rc = av_seek_frame(demuxer.ctx, -1, byte, AVSEEK_FLAG_BYTE);
    if (rc >= 0) moveToByte(reads, static_cast<std::int64_t>(number), byte);
    else reads.nextPicture = -1;
    return rc;
}

// Reads packets on, without decoding them, from the last picture known (the first byte when none
// is) until a picture at or past the time, or the file's end.
void learnPicturesThrough(DemuxerSlot& demuxer, std::int64_t timestamp) {
    PipedPictureReads& reads = demuxer.pipedPictures;
    if (knownThrough(reads, timestamp)) return;
    const std::size_t from = reads.pictures.empty() ? 0 : reads.pictures.size() - 1;
    if (seekToPicture(demuxer, from) < 0) return;
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) return;
    for (;;) {
        const int rc = av_read_frame(demuxer.ctx, packet);
        if (rc == AVERROR_EOF) reads.endMet = reads.nextPicture >= 0;
        if (rc < 0) break;
        placePipedPicturePacket(demuxer, packet);
        const bool past = packet->pts != AV_NOPTS_VALUE && packet->pts >= timestamp;
        av_packet_unref(packet);
        if (past || reads.nextPicture < 0) break;
    }
    av_packet_free(&packet);
}

}  // namespace

bool readsPipedPictures(DemuxerSlot& demuxer) {
    PipedPictureReads& reads = demuxer.pipedPictures;
    if (!reads.kindLearned && demuxer.ctx != nullptr) {
        reads.kindLearned = true;
        reads.piped = demuxer.container != nullptr && demuxer.container->pipedImages && demuxer.ctx->nb_streams == 1;
        // Nothing read yet: the packets start at the first byte.
        if (reads.piped && demuxer.at_start) moveToByte(reads, 0, 0);
    }
    return reads.piped;
}

int seekPipedPictures(DemuxerSlot& demuxer, std::int64_t timestamp, std::int32_t streamIndex) {
    PipedPictureReads& reads = demuxer.pipedPictures;
    if (streamIndex < 0 && timestamp != AV_NOPTS_VALUE)
        timestamp = av_rescale_q(timestamp, AV_TIME_BASE_Q, demuxer.ctx->streams[0]->time_base);
    learnPicturesThrough(demuxer, timestamp);
    // The latest picture at or before the time; the first when none is.
    const auto after = std::upper_bound(reads.pictures.begin(), reads.pictures.end(), timestamp,
                                        [](std::int64_t t, const PipedPicture& p) { return t < p.time; });
    const std::size_t number = after == reads.pictures.begin() ? 0 : static_cast<std::size_t>(after - reads.pictures.begin()) - 1;
    return seekToPicture(demuxer, number);
}

void notePipedPicturesMovedToFirstByte(DemuxerSlot& demuxer) {
    if (readsPipedPictures(demuxer)) moveToByte(demuxer.pipedPictures, 0, 0);
}

void placePipedPicturePacket(DemuxerSlot& demuxer, AVPacket* packet) {
    if (!readsPipedPictures(demuxer)) return;
    PipedPictureReads& reads = demuxer.pipedPictures;
    if (reads.shiftAwaited && reads.nextPicture >= 0 &&
        static_cast<std::size_t>(reads.nextPicture) < reads.pictures.size() && packet->pts != AV_NOPTS_VALUE) {
        reads.timeShift = reads.pictures[static_cast<std::size_t>(reads.nextPicture)].time - packet->pts;
        reads.shiftAwaited = false;
    }
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += reads.timeShift;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += reads.timeShift;
    notePicture(reads, *packet);
}
