/*
 * Picks the message level from the result code and hands both texts to the host.
 */
#include "importer/ResultMessage.h"

#include "importer/ShowMessage.h"

void showResultMessage(const imStdParms* stdParms, const NrResult& result) {
    // Details alone do not bring up a message for these codes; errors are shown even without text.
    if ((result.code == nrOk || result.code == nrSkipped) && result.message.empty()) return;
    const std::uint32_t level = result.code == nrOk        ? kMessageInformation
                                : result.code == nrSkipped ? kMessageWarning
                                                           : kMessageError;
    showMessage(stdParms, level, result.message.c_str(), result.details.c_str());
}
