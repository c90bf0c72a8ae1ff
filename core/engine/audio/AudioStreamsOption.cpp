/*
 * Picks stream headers by index into a separate list that replaces the caller's only after the
 * whole selection has passed; a bad index returns an error whose details depend on how many
 * streams exist.
 */
#include "engine/audio/AudioStreamsOption.h"

#include <fmt/format.h>

std::string streamSelectionDetails(const char* kind, std::size_t count) {
    if (count == 0) return fmt::format("Since the file has no {} streams, this key is not allowed", kind);
    if (count == 1) return fmt::format("Since the file has 1 {} stream, the only allowed value is 0", kind);
    // Counts 0 and 1 have returned above, so the unsigned subtraction cannot wrap; 3 streams give
    // "0 to 2".
    return fmt::format("Since the file has {} {} streams, only values 0 to {} are allowed", count, kind, count - 1);
}

NrResult validateAudioStreamsOption(std::vector<NrFileHeader>& audioHeaders,
                                    const std::vector<std::int32_t>& selection, const std::string& path) {
    std::vector<NrFileHeader> selected;
    selected.reserve(selection.size());
    for (std::int32_t index : selection) {
        if (index < 0 || static_cast<std::size_t>(index) >= audioHeaders.size()) {
            return nrResultMessage(nrError,
                                   fmt::format("Unable to find audio stream {} in file {}", index,
                                               stripExtendedPathPrefix(path)),
                                   streamSelectionDetails("audio", audioHeaders.size()));
        }
        // Copied, not moved: a later index may fail or repeat this one, so {1, 1} yields header 1
        // twice.
        selected.push_back(audioHeaders[static_cast<std::size_t>(index)]);
    }
    // An empty selection gets here too and leaves the list empty.
    audioHeaders = std::move(selected);
    return NrResult();
}
