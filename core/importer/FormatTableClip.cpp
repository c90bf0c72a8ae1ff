/*
 * Unpacks an opened clip for isClipClaimedByOverride; without an entry, only the stream number and
 * the configured extensions can claim it.
 */
#include "importer/ClipOpening.h"
#include "importer/FormatTable.h"
#include "importer/ZelkorPrivateData.h"

bool isClipOverriddenForHighPriority(const ZelkorPrivateData& clip, const nr_file_entry* entry) {
    return isClipClaimedByOverride(clip.streamIndex, clip.extension, clip.config, clip.hostApp,
                                   entry != nullptr ? &entry->streams.codecIds : nullptr);
}
