#pragma once
// Helpers of the audio tests: opening a file's audio stream through the engine's interface,
// reading samples as interleaved float bytes, and FFmpeg's command line as the oracle.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/audio/AudioRead.h"
#include "engine/state/NrFile.h"

namespace audiotest {

std::string fixture(const char* name);

// Messages logged since the last call (the logger accepts debug and below).
std::vector<std::string> takeLogLines();

// Opens the file and its first audio stream; the format is the header's output format with the
// rate replaced when outputRate is not 0. Null (with a test failure) when that fails.
nr_file* openAudio(const std::string& path, AudioOutputFormat* format, const NrOpenOptions& options = {},
                   std::int32_t outputRate = 0);

struct ReadResult {
    NrResult result;
    AudioReadOutcome outcome;
    std::vector<float> interleaved;  // the delivered samples, channels interleaved
};

// One readNrAudioFrame call of count samples from first on.
ReadResult readSamples(nr_file* file, const AudioOutputFormat& format, std::int64_t first, std::int64_t count);

// Reads from 0 in blocks of the given size until a read delivers fewer samples; the samples
// interleaved, and every read's delivered count.
std::vector<float> readToEnd(nr_file* file, const AudioOutputFormat& format, std::int64_t block,
                             std::vector<std::int64_t>* delivered = nullptr);

// ffmpeg -v error -i FILE -map 0:a:0 <extra...> -c:a pcm_f32le -f f32le -
std::vector<float> ffmpegSamples(const std::string& path, const std::vector<std::string>& extra = {});

// The index of the first differing float, -1 when equal (sizes included).
std::int64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace audiotest
