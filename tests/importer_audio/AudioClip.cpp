/*
 * Opens a media file for the audio tests and answers each request by calling importClipAudio on
 * newly marked buffers. The constructor makes the audio state and the file that request() passes
 * on, and the destructor releases both. A failed opening is a test failure, not an exception, so
 * callers check open() first.
 */
#include "AudioClip.h"

#include <gtest/gtest.h>

#include "engine/open/MediaFile.h"

namespace audioimporttest {

AudioClip::AudioClip(const std::string& path, const NrOpenOptions& options) : state_(createClipAudioState()) {
    NrFileStreamList list;
    NrResult result = OpenMediaFileHeaders(&file_, &list, path.c_str(), options);
    if (result.ok()) result = FindMediaStreamHeaders(file_, &list);
    if (result.ok()) {
        // -1 stands for a kind of stream the file lacks, so a clip without audio still opens.
        const std::int32_t audio = list.audioHeaders.empty() ? -1 : list.audioHeaders.front().audioStream;
        const std::int32_t video = list.videoHeaders.empty() ? -1 : list.videoHeaders.front().videoStream;
        result = OpenMediaStreams(file_, &header_, audio, video);
    }
    EXPECT_TRUE(result.ok()) << path << ": " << result.message << " " << result.details;
    if (!result.ok()) CloseMediaFile(&file_);
}

AudioClip::~AudioClip() {
    CloseMediaFile(&file_);
    destroyClipAudioState(state_);
}

AudioClip::Block AudioClip::request(std::int64_t position, std::uint32_t count) {
    Block block;
    block.planes.assign(static_cast<std::size_t>(channels()), std::vector<float>(count, untouched));
    std::vector<float*> pointers;
    // The planes are not resized after this, so the pointers stay valid during the import.
    for (auto& plane : block.planes) pointers.push_back(plane.data());
    block.outcome = importClipAudio(*state_, 42, file_, header_, {position, count, pointers.data()});
    return block;
}

std::vector<float> AudioClip::Block::interleaved() const {
    std::vector<float> out;
    const std::size_t count = planes.empty() ? 0 : planes.front().size();
    out.reserve(count * planes.size());
    for (std::size_t i = 0; i < count; ++i)
        for (const auto& plane : planes) out.push_back(plane[i]);
    return out;
}

}  // namespace audioimporttest
