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
// keepWhenNotOk: the samples delivered are kept whatever the result (a read answered "not yet
// written" delivers those before the written end).
ReadResult readSamples(nr_file* file, const AudioOutputFormat& format, std::int64_t first, std::int64_t count,
                       bool keepWhenNotOk = false);

// Reads from 0 in blocks of the given size until a read delivers fewer samples; the samples
// interleaved, and every read's delivered count.
std::vector<float> readToEnd(nr_file* file, const AudioOutputFormat& format, std::int64_t block,
                             std::vector<std::int64_t>* delivered = nullptr);

// ffmpeg -v error -i FILE -map 0:a:0 <extra...> -c:a pcm_f32le -f f32le -
std::vector<float> ffmpegSamples(const std::string& path, const std::vector<std::string>& extra = {});

// Output samples at the rate from the picture's first frame to the sound's first sample, as ffprobe
// gives the first video stream's start and the first decoded audio frame's time (not before the
// audio stream's start): positive when the sound starts later.
// A start below 0 outside the MPEG clock is priming cut from the front (the stream starts at 0), and
// so is what the decoder gives before time 0 (negative: those samples are left out).
// 0 when the file has no video stream.
std::int64_t soundLeadOverPicture(const std::string& path, std::int32_t rate);

// The samples placed on the picture's time line: the lead's silence before them, or the samples
// before the picture's first frame left out.
std::vector<float> onPictureTime(std::vector<float> interleaved, int channels, std::int64_t lead);

// ffmpegSamples of sound imported without a picture: from its time 0, what the decoder gives before
// it outside the MPEG clock left out as priming (a fragmented MP4's edit list only hides it).
std::vector<float> ffmpegSamplesFromTimeZero(const std::string& path);

// ffmpegSamples placed on the picture's time line at the stream's own rate.
std::vector<float> ffmpegSamplesOnPictureTime(const std::string& path, const std::vector<std::string>& extra = {});

// A recording whose sound starts kBeepOffsetSeconds after (or before) its picture: 4 s of 160x90
// H.264 with B-frames and 3 s of AAC at kBeepRate, silent but for a 1 kHz beep from
// kBeepSecondsOnSoundClock to 0.1 s later. MP4 or MPEG-TS by the output's extension.
inline constexpr double kBeepOffsetSeconds = 0.48;
inline constexpr double kBeepSecondsOnSoundClock = 1.0;
inline constexpr std::int64_t kBeepRate = 48000;
void makeBeepRecording(const std::string& output, bool soundLater);

// The first sample of the beep (the first one louder than half its peak), -1 when none.
std::int64_t beepStart(const std::vector<float>& interleaved, int channels);

// The index of the first differing float, -1 when equal (sizes included).
std::int64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace audiotest
