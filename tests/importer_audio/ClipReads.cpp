#include "ClipReads.h"

namespace recordingtest {

ClipReads readClip(simhost::SimClip& clip, std::span<const std::int64_t> frames,
                   std::span<const std::int64_t> audioPositions, std::uint32_t samples) {
    ClipReads reads;
    for (std::int64_t frame : frames) {
        const simhost::SimFrame read = clip.readFrame(frame, PrPixelFormat_BGRA_4444_8u);
        reads.frames.push_back(read.ok() ? read.md5() : "error " + std::to_string(read.result));
    }
    for (std::int64_t position : audioPositions) {
        const simhost::AudioRead read = clip.readAudio(position, samples);
        reads.audioResults.push_back(read.result);
        reads.audio.push_back(read.result == imNoErr && !read.channels.empty() ? read.channels[0]
                                                                                : std::vector<float>{});
    }
    return reads;
}

}  // namespace recordingtest
