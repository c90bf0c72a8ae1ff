/*
 * Answers the host's request for a range of a clip's audio and tells the quiet-file handler
 * whether the clip is in mid-audio. A request first gets the clip's decoding entry, then hands its
 * main file and header to importClipAudio, whose outcome becomes a host code and, where it carries
 * one, a message. Both functions work on the audio state in the clip's private data and give up
 * early without it.
 */
#include "importer/AudioImport.h"

#include "foundation/Logger.h"
#include "importer/ClipMessages.h"
#include "importer/ClipOpening.h"
#include "importer/ZelkorPrivateData.h"

std::int32_t NerithImportAudio7(const imStdParms* stdParms, HostAudioRecord* record, ZelkorPrivateData* data) {
    if (record == nullptr || data == nullptr || data->audioState == nullptr) return imDecompressionError;
    nr_file_entry* entry = nullptr;
    NrResult opened;
    getOrOpenNrFile(opened, stdParms, data, record->prefs, &entry);
    if (!opened.ok() || entry == nullptr) {
        showClipResultMessage(stdParms, data, opened);
        return imDecompressionError;
    }
    const AudioImportOutcome outcome = importClipAudio(*data->audioState, data->zelkorId, entry->main,
                                                       entry->mainHeader,
                                                       {record->position, record->size, record->buffers});
    // A message does not imply failure: a skipped read that carries text is shown here, and the
    // host can still get imNoErr.
    if (outcome.message) showClipResultMessage(stdParms, data, *outcome.message);
    switch (outcome.answer) {
        case AudioImportAnswer::ok: return imNoErr;
        case AudioImportAnswer::memoryError: return imMemErr;
        case AudioImportAnswer::decompressionError: break;
    }
    return imDecompressionError;
}

bool isDecodingAudio(ZelkorPrivateData* data) {
    if (data == nullptr || data->audioState == nullptr) return false;
    std::int64_t lastEnd = 0, totalSamples = 0;
    if (!clipAudioInProgress(*data->audioState, &lastEnd, &totalSamples)) return false;
    ZEL_LOG_FN(zlog::debug, "isDecodingAudio",
               "ZelkorID#{} quiet file skipped because audio decoding is in progress {} | {}", data->zelkorId, lastEnd,
               totalSamples);
    return true;
}
