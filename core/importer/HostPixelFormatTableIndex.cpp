// imGetIndPixelFormat: the pixel formats announced to the host, one per index.
#include "importer/ClipMessages.h"
#include "importer/ClipOpening.h"
#include "importer/HostPixelFormatTable.h"
#include "importer/ResultMessage.h"
#include "importer/ZelkorPrivateData.h"
#include "importer/hostsdk/HostSdk.h"

// Opens the clip through the shared store if needed, then answers for one index. An index equal to
// the list size already gives imBadFormatIndex, so an empty list ends at index 0. The stream's
// range picks between twin codes: YUV420P with fullRange 1 is announced as the FullRange layout.
std::int32_t getIndPixelFormat(const imStdParms* stdParms, std::uint32_t index, HostPixelFormatIndexRecord* record,
                               ZelkorPrivateData* data) {
    if (record == nullptr || data == nullptr) return imOtherErr;
    nr_file_entry* entry = nullptr;
    NrResult opened;
    getOrOpenNrFile(opened, stdParms, data, record->prefs, &entry);
    if (!opened.ok() || entry == nullptr) {
        showClipResultMessage(stdParms, data, opened);
        return imBadFile;
    }
    const NrFileHeader& header = entry->mainHeader;
    if (index >= header.outputFormats.size()) return imBadFormatIndex;
    record->pixelFormat = hostFormatForZelFormat(static_cast<ZelPixelFormat>(header.outputFormats[index]), header.fullRange);
    return imNoErr;
}
