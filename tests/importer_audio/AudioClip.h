#pragma once
// A clip as the audio import sees it: the main decoding object opened the way the clip opening
// opens it (container, stream headers, then the first audio and video streams), its header, and
// the clip's audio state. Requests go through importClipAudio into host-style channel buffers.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/state/NrFile.h"
#include "engine/state/NrFileHeader.h"
#include "importer/AudioImportRequest.h"
#include "importer/ClipAudioState.h"

namespace audioimporttest {

class AudioClip {
public:
    explicit AudioClip(const std::string& path, const NrOpenOptions& options = {});
    ~AudioClip();
    AudioClip(const AudioClip&) = delete;
    AudioClip& operator=(const AudioClip&) = delete;

    bool open() const { return file_ != nullptr; }
    nr_file* file() const { return file_; }
    const NrFileHeader& header() const { return header_; }
    ClipAudioState& state() { return *state_; }
    int channels() const { return header_.output.layout.nb_channels; }

    struct Block {
        AudioImportOutcome outcome;
        std::vector<std::vector<float>> planes;  // one per channel, count samples each
        // Channels interleaved, as FFmpeg's f32le output has them.
        std::vector<float> interleaved() const;
    };
    // One host request; the buffers start filled with a marker value so that untouched samples show.
    Block request(std::int64_t position, std::uint32_t count);

private:
    nr_file* file_ = nullptr;
    NrFileHeader header_;
    ClipAudioState* state_ = nullptr;
};

inline constexpr float untouched = -7.0f;

}  // namespace audioimporttest
