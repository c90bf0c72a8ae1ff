#pragma once
// Clips of the clip opening tests: private data pointing at a fixture and a store of the test's
// own, as the handlers build it.
#include <string>
#include <vector>

#include "importer/ClipOpening.h"
#include "importer/ZelkorPrivateData.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace cliptest {

inline ZelkorPrivateData makeClip(nr_file_storage* store, const std::string& fixture, std::int32_t stream = 0) {
    ZelkorPrivateData clip;
    clip.storage = store;
    clip.streamIndex = stream;
    clip.path = zeltest::fixturePath(fixture).string();
    const std::size_t dot = clip.path.rfind('.');
    clip.extension = dot == std::string::npos ? "" : clip.path.substr(dot + 1);
    clip.hostApp = kHostAppPremierePro;
    return clip;
}

// One request on the clip: a guard on its id and getOrOpenNrFile; the guard goes with the object.
struct ClipRequest {
    explicit ClipRequest(ZelkorPrivateData& clip) : guard(clip.storage, &clip.storageId) {
        getOrOpenNrFile(result, nullptr, &clip, &clip.prefs, &entry);
    }
    NrFileUseGuard guard;
    NrResult result;
    nr_file_entry* entry = nullptr;
};

inline int countContaining(const std::vector<std::string>& lines, const std::string& text) {
    int count = 0;
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) ++count;
    return count;
}

inline std::vector<std::string> takeLogs() { return zeltest::takeLoggedMessages(zlog::debug); }

}  // namespace cliptest
