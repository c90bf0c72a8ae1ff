/*
 * Turns a host stream number into pointers to the audio and video headers behind it, or into an
 * error naming the counts. mapHostStream first tries the audio-only case, then picks the split or
 * combined numbering, checks the number against the resulting count and fills the mapping last.
 * The mapping points into the caller's stream list, which must outlive it and stay unchanged.
 */
#include "importer/StreamMapping.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace {
// Only the first video header counts. A single frame or a frame rate with a zero part is not
// playable.
bool hasPlayableVideo(const NrFileStreamList& streams) {
    if (streams.videoHeaders.empty()) return false;
    const NrFileHeader& video = streams.videoHeaders.front();
    return video.frameCount > 1 && video.frameRateNum > 0 && video.frameRateDen > 0;
}
}  // namespace

NrResult mapHostStream(NrResult& out, const NrFileStreamList& streams, std::int32_t hostStream, std::uint32_t prefsWord20,
                       std::uint32_t prefsWord24, bool splitCapableHost, HostStreamMapping* mapping) {
    HostStreamMapping result;
    // Counts and numbers are 64-bit until the range check has passed.
    const std::int64_t number = hostStream == -1 ? 0 : hostStream;
    const std::int64_t audioCount = static_cast<std::int64_t>(streams.audioHeaders.size());
    const std::int64_t videoCount = streams.videoHeaders.empty() ? 0 : 1;

    // Without this case a song with cover art would map as combined and carry its picture as
    // video.
    if (number == 0 && prefsWord20 == 0 && audioCount == 1 && !hasPlayableVideo(streams)) {
        result.streamCount = 1;
        result.audio = &streams.audioHeaders.front();
    } else {
        result.split = prefsWord24 == 1 && splitCapableHost;
        // With 1 video and 3 audio streams, split gives 4 streams and combined gives 3.
        const std::int64_t count = result.split ? videoCount + audioCount : std::max(videoCount, audioCount);
        // A list without streams has count 0, so even stream 0 fails; mapping is then left
        // untouched.
        if (number < 0 || number >= count || count > std::numeric_limits<std::int32_t>::max()) {
            out = nrUnknownError("Invalid {} stream ID {} for {} video and {} audio streams",
                                 result.split ? "split" : "combined", hostStream, videoCount, audioCount);
            return out;
        }
        result.streamCount = static_cast<std::int32_t>(count);
        if (result.split) {
            // In the same file split stream 2 is audio 2 - 1 = 1.
            if (number < videoCount) result.video = &streams.videoHeaders.front();
            else result.audio = &streams.audioHeaders[static_cast<std::size_t>(number - videoCount)];
        } else {
            // Combined stream 0 carries video and audio 0, stream 1 audio 1 alone.
            if (number < videoCount) result.video = &streams.videoHeaders.front();
            if (number < audioCount) result.audio = &streams.audioHeaders[static_cast<std::size_t>(number)];
        }
    }
    if (result.audio != nullptr) result.audioStream = result.audio->audioStream;
    if (result.video != nullptr) result.videoStream = result.video->videoStream;
    if (mapping != nullptr) *mapping = result;
    out = NrResult{};
    return out;
}

// The arguments follow the placeholders in order; both durations are printed in microseconds,
// without a unit.
std::string streamSummaryText(std::int32_t hostStream, std::int32_t streamCount, const NrFileHeader& header) {
    return fmt::format(
        "STREAM {}:{}\n\n    {}\n        dimensions:{} x {}\n        fps: {} / {}\n        duration: {}\n"
        "        has alpha: {}\n\n    {}\n        sample rate: {}\n        channels: {}\n        duration: {}",
        hostStream, streamCount, header.hasVideo ? "VIDEO" : "NO VIDEO", header.width, header.height,
        header.frameRateNum, header.frameRateDen, header.durationMicros, header.hasAlpha ? "true" : "false",
        header.hasAudio ? "AUDIO" : "NO AUDIO", header.sampleRate, header.channels, header.audioDurationMicros);
}
