#include "engine/timing/StreamHeadPass.h"

#include <map>
#include <memory>

#include "engine/file/FfmpegHelpers.h"
#include "engine/timing/FieldPictures.h"
#include "engine/timing/FirstDecodedPicture.h"
#include "engine/timing/H264PictureStructure.h"
#include "engine/timing/MpegH264FirstTimestamp.h"
#include "engine/timing/StreamPasses.h"

namespace {

// Tells which of an H.264 stream's packets are fields, and which complete a pair.
class FieldStructureReader {
public:
    explicit FieldStructureReader(const AVCodecParameters* parameters) : structure_(parameters) {}

    // The packet's picture structure; records in `head` whether it starts a picture or completes a
    // pair of fields, and the parity of the fields that complete pairs.
    std::uint8_t read(const AVPacket& packet, StreamHead& head) {
        const int structure = structure_.parse(packet);
        const bool field = structure == AV_PICTURE_STRUCTURE_TOP_FIELD || structure == AV_PICTURE_STRUCTURE_BOTTOM_FIELD;
        const bool completes = field && unpaired_ != AV_PICTURE_STRUCTURE_UNKNOWN && unpaired_ != structure;
        unpaired_ = field && !completes ? structure : AV_PICTURE_STRUCTURE_UNKNOWN;
        if (completes) ++head.fieldPairs;
        else if (packet.pts != AV_NOPTS_VALUE) head.pictureStarts.push_back(packet.pts);
        const AVFieldOrder order = structure_.pairOrder();
        const bool pairedInOrder = order == AV_FIELD_TT || order == AV_FIELD_BB;
        if (field && pairedInOrder && head.secondFieldStructure == AV_PICTURE_STRUCTURE_UNKNOWN)
            head.secondFieldStructure = static_cast<std::uint8_t>(structure);
        return static_cast<std::uint8_t>(structure);
    }

private:
    H264PictureStructure structure_;
    int unpaired_ = AV_PICTURE_STRUCTURE_UNKNOWN;
};

// Keeps the packet in its stream's head while the head has room.
void keepHeadPacket(const AVPacket& packet, std::int32_t readIndex, StreamHead& head, FieldStructureReader* fields) {
    HeadPacket kept;
    kept.pts = packet.pts;
    kept.dts = packet.dts;
    kept.readIndex = readIndex;
    kept.keyframe = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    kept.discard = (packet.flags & AV_PKT_FLAG_DISCARD) != 0;
    if (fields != nullptr) kept.structure = fields->read(packet, head);
    head.packets.push_back(kept);
}

template <typename Collector>
bool anyCollecting(const std::map<std::int32_t, Collector>& collectors) {
    for (const auto& [index, collector] : collectors)
        if (collector.collecting()) return true;
    return false;
}

// The containers whose length rules start a stream at its first picture (VideoStreamLength.cpp).
bool firstPictureWanted(const nr_file* file, const AVStream* stream) {
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           (file->container.mpegClock || file->container.matroskaLengthRules);
}

}  // namespace

void readStreamHeads(const nr_file* file, AVFormatContext* pass, std::map<std::int32_t, StreamHead>& heads) {
    std::map<std::int32_t, FieldStructureReader> fields;
    std::map<std::int32_t, FirstPictureGroup> groups;
    std::map<std::int32_t, FirstDecodedPicture> firstPictures;
    for (unsigned i = 0; i < pass->nb_streams; ++i) {
        const AVStream* stream = pass->streams[i];
        const auto index = static_cast<std::int32_t>(i);
        StreamHead& head = heads[index];
        head.timeBase = stream->time_base;
        head.codecId = stream->codecpar->codec_id;
        head.streamId = stream->id;
        ++head.timesRead;
        if (stream->codecpar->codec_id == AV_CODEC_ID_H264) fields.try_emplace(index, stream->codecpar);
        if (file->container.mpegClock && FirstPictureGroup::wanted(stream)) groups.try_emplace(index, stream);
        if (firstPictureWanted(file, stream)) firstPictures.try_emplace(index, stream);
    }
    std::size_t full = 0;  // streams that hold all the packets they keep
    // Owned, so that a failure while a packet is held (an allocation in the lists below) frees it.
    const std::unique_ptr<AVPacket, AVPacketDeleter> owned(av_packet_alloc());
    AVPacket* packet = owned.get();
    for (std::int32_t reads = 0;
         packet != nullptr && reads < FileStreamFacts::headReads &&
         (full < heads.size() || anyCollecting(groups) || anyCollecting(firstPictures));
         ++reads) {
        const int rc = av_read_frame(pass, packet);
        if (rc == AVERROR_EOF) {
            for (auto& [index, group] : groups) group.endOfFile();
            for (auto& [index, first] : firstPictures) first.endOfFile();
            for (auto& [index, head] : heads) head.readToEnd = true;
        }
        if (rc < 0) break;
        for (auto& [index, group] : groups) group.offer(*packet);
        for (auto& [index, first] : firstPictures) first.offer(*packet);
        const auto found = heads.find(packet->stream_index);
        if (found != heads.end() &&
            found->second.packets.size() < static_cast<std::size_t>(FileStreamFacts::headPacketsPerStream)) {
            const auto parser = fields.find(packet->stream_index);
            keepHeadPacket(*packet, reads, found->second, parser != fields.end() ? &parser->second : nullptr);
            if (found->second.packets.size() == static_cast<std::size_t>(FileStreamFacts::headPacketsPerStream))
                ++full;
        }
        av_packet_unref(packet);
    }
    // The first whole picture, now that the head tells whether the stream holds fields.
    for (auto& [index, group] : groups) {
        StreamHead& head = heads[index];
        head.firstWholePictureTime = group.firstWholePictureTime(fieldPictureRateOf(pass->streams[index], &head).num > 0);
    }
    for (const auto& [index, first] : firstPictures) heads[index].firstDecodedTime = first.time();
}

const StreamHead* streamHeadOf(nr_file* file, const AVStream* stream) {
    const StreamHead* head = file->facts->head(
        stream->index, [&](StreamPasses& passes) { readStreamPasses(file, passes, StreamPassWanted::head, stream); });
    return recordOfStream(head, stream) ? head : nullptr;
}
