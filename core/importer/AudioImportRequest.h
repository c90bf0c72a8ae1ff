#pragma once
// One host audio request on a clip whose decoding entry is at hand: the samples of a range, read
// by the engine from the clip's main decoding object or answered from the clip's copy of an exact
// repeat. The host-facing selector wraps it (AudioImport.h).
#include <cstdint>
#include <optional>

#include "engine/state/NrFile.h"
#include "engine/state/NrFileHeader.h"
#include "foundation/NrResult.h"
#include "importer/ClipAudioState.h"

enum class AudioImportAnswer { ok, decompressionError, memoryError };

struct AudioImportOutcome {
    AudioImportAnswer answer = AudioImportAnswer::ok;
    std::optional<NrResult> message;  // an engine result the user is to be shown
};

// What the request asks for: the first sample (negative continues after the previous request),
// the samples per channel and the host's per-channel buffers, each with room for count samples.
struct HostAudioRequest {
    std::int64_t position = -1;
    std::uint32_t count = 0;
    float** buffers = nullptr;
};

// Writes samples zero floats into each of the first channels buffers (null buffers are skipped).
void clearChannelBuffers(float** buffers, std::uint32_t samples, std::int32_t channels);

// Serves the request for the clip (zelkorId names it in the logs) from its main decoding object
// and that object's header. A header without audio writes nothing: the host was told the clip
// has no channels, so it has no buffers to fill.
AudioImportOutcome importClipAudio(ClipAudioState& state, std::uint32_t zelkorId, nr_file* file,
                                   const NrFileHeader& header, const HostAudioRequest& request);
