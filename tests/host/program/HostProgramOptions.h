#pragma once
// The command line of the host program.
#include <cstdint>
#include <string>
#include <vector>

namespace simhost {

struct FrameSelection {
    enum class Kind { none, list, sequence, random } kind = Kind::none;
    std::vector<int64_t> list;
    int64_t randomCount = 0;
    uint64_t randomSeed = 0;
    // The frame numbers for a clip of `frameCount` frames (random ones drawn reproducibly from the seed).
    std::vector<int64_t> resolve(int64_t frameCount) const;
};

struct HostProgramOptions {
    std::string file;
    std::string pluginFolder;     // empty: the program's own folder
    uint32_t pixelFormat = 0;     // a PrPixelFormat_ code
    int32_t width = 0;
    int32_t height = 0;
    int32_t renderIntent = 0;
    FrameSelection frames;
    bool audio = false;
    bool describe = true;
    std::string pngFolder;
    bool verbose = false;
    // A new canary-filled buffer for every frame instead of the host's buffer pool: a picture byte
    // the importer leaves unwritten then shows as canary rather than as the previous frame's byte.
    bool freshBuffers = false;
};

// Parses argv; false with a one-line reason (or the usage text for --help) in `error`.
bool parseHostProgramOptions(int argc, char** argv, HostProgramOptions& options, std::string& error);
const char* hostProgramUsage();

}  // namespace simhost
