#include "engine/state/ContainerTraits.h"

#include <cstring>
#include <string_view>

#include "engine/file/ContainerWriters.h"
#include "engine/file/FfmpegHelpers.h"

namespace {

bool isRawVideoDemuxer(const AVFormatContext* container) {
    const AVClass* privateClass = container->iformat->priv_class;
    return privateClass != nullptr && privateClass->class_name != nullptr &&
           std::strcmp(privateClass->class_name, "generic raw video demuxer") == 0;
}

// Image files read one after another from one input (image2pipe and the per-format pipes).
bool readsPipedImages(const AVFormatContext* container) {
    const std::string_view name = container->iformat->name != nullptr ? container->iformat->name : "";
    if (name == "image2pipe") return true;
    return name.size() >= 6 && name.compare(name.size() - 5, 5, "_pipe") == 0;
}

bool readsImageFiles(const AVFormatContext* container) {
    const std::string_view name = container->iformat->name != nullptr ? container->iformat->name : "";
    return name == "image2" || readsPipedImages(container);
}

// The row of the container's writer; a row of defaults for a container without one.
ContainerWriter writerOf(const AVFormatContext* container) {
    for (const ContainerWriter& writer : containerWriters())
        if (demuxerNameMatches(container, writer.demuxers)) return writer;
    return ContainerWriter{};
}

}  // namespace

ContainerTraits containerTraitsOf(const AVFormatContext* container) {
    ContainerTraits traits;
    if (container == nullptr || container->iformat == nullptr) return traits;
    traits.mpegClock = demuxerNameMatches(container, "mpeg,mpegts");
    traits.programStream = demuxerNameMatches(container, "mpeg");
    traits.decodeTimesOnly = demuxerNameMatches(container, "avi");
    traits.editListOffset = demuxerNameMatches(container, "mov");
    traits.matroskaLengthRules = demuxerNameMatches(container, "matroska");
    traits.wholePacketsOnly = demuxerNameMatches(container, "matroska");
    traits.picturesTimedEach = demuxerNameMatches(container, "matroska,flv,live_flv,gif,apng");
    traits.animationDelays = demuxerNameMatches(container, "gif,apng");
    traits.lengthFromLastGranule = demuxerNameMatches(container, "ogg");
    traits.discontinuousTimestamps = (container->iformat->flags & AVFMT_TS_DISCONT) != 0;
    traits.rawElementaryStream = isRawVideoDemuxer(container);
    traits.imageFiles = readsImageFiles(container);
    traits.pipedImages = readsPipedImages(container);
    traits.flvTags = demuxerNameMatches(container, "flv,live_flv");
    const ContainerWriter writer = writerOf(container);
    traits.finishedEnd = writer.finishedEnd;
    traits.statedLengthUnchecked = writer.heldLength == HeldLengthSource::lastPackets;
    traits.heldLengthFromLastCluster = writer.heldLength == HeldLengthSource::lastCluster;
    traits.indexedWhenOpened = writer.heldLength == HeldLengthSource::openingIndex;
    traits.headerFrameCount = writer.heldLength == HeldLengthSource::headerFrames;
    traits.mxfHeaderLength = writer.heldLength == HeldLengthSource::indexedPartitions;
    traits.placeholderFrameCounts = writer.placeholderFrameCounts;
    traits.soundSoughtToAnyEntry = writer.soundEntriesUnmarked;
    return traits;
}
