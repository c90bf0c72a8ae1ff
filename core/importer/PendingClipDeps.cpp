// Temporary weak stand-ins for functions that other parts of the importer provide, for as long as
// their definitions are not on this branch. A real definition replaces each at link time.
#include "importer/FormatTable.h"
#include "importer/NrFileEntry.h"
#include "importer/ZelkorPrivateData.h"

__attribute__((weak)) bool isClipOverriddenForHighPriority(const ZelkorPrivateData& clip, const nr_file_entry* entry) {
    return isClipClaimedByOverride(clip.streamIndex, clip.extension, clip.config, clip.hostApp,
                                   entry != nullptr ? &entry->streams.codecIds : nullptr);
}
