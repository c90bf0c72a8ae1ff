#pragma once
// The messages a clip's reads show: each one once per clip, however many reads fail for the same
// reason, so that a clip whose file went away gives its user one message, not one per frame.
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "foundation/NrResult.h"

struct imStdParms;
struct ZelkorPrivateData;

// The titles already shown for one clip.
struct ClipShownMessages {
    std::mutex mutex;
    std::set<std::string> titles;
};

// showResultMessage, unless the clip has shown a message of that title before (the title names
// the cause and the file). A result that shows nothing is not remembered; without a clip every
// result is shown.
void showClipResultMessage(const imStdParms* stdParms, ZelkorPrivateData* clip, const NrResult& result);
