#include <algorithm>

#include "foundation/Logger.h"
#include "importer/ClipOpening.h"
#include "importer/FileDescription.h"
#include "importer/FilenameOptions.h"
#include "importer/NothingToImport.h"
#include "importer/ShowMessage.h"
#include "importer/ZelkorPrivateData.h"

// The clip's entry is reused when the clip is already open (a repeated imGetInfo8 must not place
// a second slot for the same clip and orphan the first with its decoders), else opened.
std::int32_t ReadNerithFileHeader(const imStdParms* stdParms, ZelkorPrivateData* zelData, const void* prefs,
                                  std::int32_t* streamCount) {
    ZEL_LOG_DEBUG("[{}] open {}", zelData->importerId, escapeLogFieldText(zelData->path));
    NrResult result;
    nr_file_entry* entry = nullptr;
    getOrOpenNrFile(result, stdParms, zelData, prefs, &entry);
    if (result.code == nrOk) {
        if (streamCount != nullptr) *streamCount = entry != nullptr ? std::max(1, entry->streamCount) : 1;
        return imNoErr;
    }
    if (result.code == nrSkipped) return 255;
    showMessage(stdParms, kMessageError, result.message.c_str(), result.details.c_str());
    if (isNothingToImportResult(result)) return imFileHasNoImportableStreams;
    return result.code == nrOutOfMemory ? imMemErr : imBadFile;
}
