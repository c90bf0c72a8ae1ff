#pragma once
// The one way a decoding object's video or audio demuxer is opened anew on the held file (a
// container indexed when opened that has grown since, a sound restarted by a fresh input): the new
// demuxer reads the one stream, and takes the slot's place with the joined timeline kept and the
// change counted as a seek. The end the old demuxer met is the caller's to forget.
#include <cstdint>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

struct DemuxerReopening {
    DemuxerHandle context;        // the new demuxer, its stream info read; empty on failure
    std::int64_t fileSize = -1;   // the held file's size just before it was opened
};

// Opens the held file anew for stream `streamIndex` alone (the other streams discarded) and reads
// its stream info. Fails when the held file no longer holds the bytes first seen, when it cannot
// be opened (the system's words) or probed, or has no such stream.
NrResult openDemuxerAnew(const nr_file* file, std::int32_t streamIndex, DemuxerReopening& reopening);
// Puts the new demuxer into the slot in place of the old one, reading from its start: the slot's
// records of the old demuxer (its read state, the end it met) go with it.
void replaceSlotDemuxer(DemuxerSlot& slot, DemuxerReopening reopening);
