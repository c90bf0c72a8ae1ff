#include "engine/demux/DemuxerReopen.h"

#include <utility>

NrResult openDemuxerAnew(const nr_file* file, std::int32_t streamIndex, DemuxerReopening& reopening) {
    reopening = DemuxerReopening{};
    // The file as first opened, never what its path names now.
    NrResult unchanged = file->heldFile.checkUnchanged(file->path);
    if (!unchanged.ok()) return unchanged;
    reopening.fileSize = file->heldFile.sizeNow();
    DemuxerHandle context;
    // A container indexed when opened (an MP4 recording that grew) is read anew from its start: the
    // boxes known from the opens before come from memory.
    int rc = file->container.is(ContainerKind::mp4) ? file->heldFile.openInputWithKnownMp4Boxes(context, file->path)
                                                    : file->heldFile.openInput(context, file->path);
    if (rc < 0) return fileOpenFailure(file->path, rc);
    for (unsigned i = 0; i < context->nb_streams; ++i)
        context->streams[i]->discard = static_cast<std::int32_t>(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    rc = avformat_find_stream_info(context, nullptr);
    if (rc < 0) return nrUnknownError(file, "Failed to reopen/probe the input (error {})", rc);
    // Some demuxers (FLV) make their streams only as their packets are read.
    if (streamIndex < 0 || streamIndex >= static_cast<std::int32_t>(context->nb_streams))
        return nrUnknownError(file, "Failed to reopen/probe the input (error {})", AVERROR_STREAM_NOT_FOUND);
    reopening.context = std::move(context);
    return NrResult();
}

void replaceSlotDemuxer(DemuxerSlot& slot, DemuxerReopening reopening) {
    const std::int32_t seekCount = slot.seek_count;
    // Joined recordings: the new demuxer's packets go onto the same timeline.
    const TimelineSegments* timeline = slot.timeline;
    const ContainerTraits* container = slot.container;
    slot = DemuxerSlot{};
    slot.timeline = timeline;
    slot.container = container;
    slot.seek_count = seekCount + 1;
    slot.ctx = std::move(reopening.context);
    slot.writtenEnd.openedAtFileSize = reopening.fileSize;
}
