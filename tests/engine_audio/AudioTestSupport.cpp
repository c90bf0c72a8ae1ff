#include "AudioTestSupport.h"

#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "ProbeOracle.h"
#include "engine/open/MediaFile.h"
#include "foundation/Logger.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace audiotest {

std::vector<std::string> takeLogLines() { return zeltest::takeLoggedMessages(zlog::debug); }

std::string fixture(const char* name) { return zeltest::fixturePath(name).string(); }

nr_file* openAudio(const std::string& path, AudioOutputFormat* format, const NrOpenOptions& options,
                   std::int32_t outputRate) {
    nr_file* file = nullptr;
    NrFileStreamList list;
    NrResult result;
    OpenMediaFileHeaders(result, &file, &list, path.c_str(), options);
    EXPECT_TRUE(result.ok()) << path << ": " << result.message << " " << result.details;
    if (result.ok()) FindMediaStreamHeaders(result, file, &list);
    EXPECT_TRUE(result.ok()) << path << ": " << result.details;
    EXPECT_FALSE(list.audioHeaders.empty()) << path;
    if (result.ok() && !list.audioHeaders.empty()) {
        NrFileHeader header;
        OpenMediaStreams(result, file, &header, list.audioHeaders.front().audioStream, -1);
        EXPECT_TRUE(result.ok()) << path << ": " << result.message << " " << result.details;
        *format = header.output;
        if (outputRate != 0) format->sampleRate = outputRate;
        if (result.ok()) return file;
    }
    CloseMediaFile(&file);
    return nullptr;
}

ReadResult readSamples(nr_file* file, const AudioOutputFormat& format, std::int64_t first, std::int64_t count) {
    const int channels = format.layout.nb_channels;
    std::vector<std::vector<float>> planes(static_cast<std::size_t>(channels),
                                           std::vector<float>(static_cast<std::size_t>(count), -7.0f));
    std::vector<float*> pointers;
    for (auto& plane : planes) pointers.push_back(plane.data());
    AudioChannelBuffers dest{pointers.data(), count, channels};
    ReadResult read;
    readNrAudioFrame(read.result, file, &read.outcome, &dest, first, count, &format);
    const std::int64_t n = read.result.ok() ? read.outcome.samplesDelivered : 0;
    for (std::int64_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) read.interleaved.push_back(planes[c][i]);
    return read;
}

std::vector<float> readToEnd(nr_file* file, const AudioOutputFormat& format, std::int64_t block,
                             std::vector<std::int64_t>* delivered) {
    std::vector<float> all;
    for (std::int64_t position = 0;; position += block) {
        ReadResult read = readSamples(file, format, position, block);
        EXPECT_TRUE(read.result.ok()) << read.result.details;
        if (!read.result.ok()) break;
        if (delivered != nullptr) delivered->push_back(read.outcome.samplesDelivered);
        all.insert(all.end(), read.interleaved.begin(), read.interleaved.end());
        if (read.outcome.samplesDelivered < block) break;
    }
    return all;
}

std::vector<float> ffmpegSamples(const std::string& path, const std::vector<std::string>& extra) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"-c:a", "pcm_f32le", "-f", "f32le", "-"});
    const ChildOutput child = runChild(argv);
    EXPECT_EQ(child.status, 0) << child.err;
    std::vector<float> samples(child.out.size() / sizeof(float));
    std::memcpy(samples.data(), child.out.data(), samples.size() * sizeof(float));
    return samples;
}

std::int64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<std::int64_t>(i);
    return a.size() == b.size() ? -1 : static_cast<std::int64_t>(n);
}

}  // namespace audiotest
