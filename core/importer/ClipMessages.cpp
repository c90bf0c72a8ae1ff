/*
 * Shows a clip's result unless its message text was shown for that clip before.
 */
#include "importer/ClipMessages.h"

#include "importer/ResultMessage.h"
#include "importer/ZelkorPrivateData.h"

void showClipResultMessage(const imStdParms* stdParms, ZelkorPrivateData* clip, const NrResult& result) {
    if ((result.code == nrOk || result.code == nrSkipped) && result.message.empty()) return;
    if (clip != nullptr && clip->shownMessages) {
        std::lock_guard<std::mutex> lock(clip->shownMessages->mutex);
        // Inserting both tests and records the text, so two threads cannot both show it.
        if (!clip->shownMessages->titles.insert(result.message).second) return;
    }
    showResultMessage(stdParms, result);
}
