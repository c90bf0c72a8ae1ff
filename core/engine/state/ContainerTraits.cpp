/*
 * Turns an opened container's row in the containers' table into the flat facts that the engine's
 * rules read. Two facts come from the demuxer itself instead: its time stamp flag and whether it
 * is a raw video demuxer.
 */
#include "engine/state/ContainerTraits.h"

#include <cstring>

namespace {

bool isRawVideoDemuxer(const AVFormatContext* container) {
    // The raw video demuxers share this private class name, so one comparison covers them whatever
    // their format names.
    const AVClass* privateClass = container->iformat->priv_class;
    return privateClass != nullptr && privateClass->class_name != nullptr &&
           std::strcmp(privateClass->class_name, "generic raw video demuxer") == 0;
}

}  // namespace

ContainerTraits containerTraitsOf(const AVFormatContext* container) {
    ContainerTraits traits;
    if (container == nullptr || container->iformat == nullptr) return traits;
    const ContainerRow& row = containerRowOf(container);
    static_cast<ContainerDemuxing&>(traits) = row.demuxing;
    traits.kind = row.kind;
    traits.discontinuousTimestamps = (container->iformat->flags & AVFMT_TS_DISCONT) != 0;
    traits.rawElementaryStream = isRawVideoDemuxer(container);
    traits.finishedEnd = row.finishedEnd;
    // One enum value spreads over five flags, so at most one is true: lastCluster sets only the
    // second.
    traits.heldLengthFromLastPackets = row.heldLength == HeldLengthSource::lastPackets;
    traits.heldLengthFromLastCluster = row.heldLength == HeldLengthSource::lastCluster;
    traits.heldLengthFromOpeningIndex = row.heldLength == HeldLengthSource::openingIndex;
    traits.heldLengthFromHeaderFrames = row.heldLength == HeldLengthSource::headerFrames;
    traits.heldLengthFromIndexedPartitions = row.heldLength == HeldLengthSource::indexedPartitions;
    traits.placeholderFrameCounts = row.placeholderFrameCounts;
    traits.soundSoughtToAnyEntry = row.soundEntriesUnmarked;
    return traits;
}
