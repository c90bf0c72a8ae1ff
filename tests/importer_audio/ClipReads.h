#pragma once
// A few pictures and sound blocks of a clip read through the simulated host, to compare one read
// of a clip with another.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "host/SimHost.h"

namespace recordingtest {

struct ClipReads {
    std::vector<std::string> frames;  // MD5, or "error N"
    std::vector<int> audioResults;
    std::vector<std::vector<float>> audio;  // channel 0 of each block; empty on error
    bool operator==(const ClipReads&) const = default;
};

// The frames (BGRA) and the sound blocks of `samples` samples at the positions given.
ClipReads readClip(simhost::SimClip& clip, std::span<const std::int64_t> frames,
                   std::span<const std::int64_t> audioPositions, std::uint32_t samples);

// Writes `from`'s bytes over the file `to` in place (truncated, the same file).
void writeOver(const std::filesystem::path& from, const std::filesystem::path& to);

// The end of a clip whose file another recording was written over: the host was told once that
// the file changed; the clip closes and the importer gave back everything it held.
void expectToldChangedThenClose(simhost::SimHost& host, simhost::SimClip& clip, const std::string& path);

}  // namespace recordingtest
