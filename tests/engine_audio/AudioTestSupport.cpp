/*
 * Supplies both sides of the audio comparisons: samples read through the engine, and the same file
 * decoded by the ffmpeg command line. Both end up as interleaved floats, so they can be compared
 * bit by bit. A second group of helpers asks ffprobe when sound and picture really start and pads
 * or cuts FFmpeg's samples to put them on the picture's time line. Failures are recorded as test
 * expectations inside the helpers, so callers still have to check for a null file or an empty
 * result.
 */
#include "AudioTestSupport.h"

#include <algorithm>
#include <cmath>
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

// Opens in three steps, headers, stream search, then streams, each run only if the one before
// succeeded. On success the caller owns the file and must close it with CloseMediaFile. On failure
// the file is closed here and null is returned, with the reason already reported.
nr_file* openAudio(const std::string& path, AudioOutputFormat* format, const NrOpenOptions& options,
                   std::int32_t outputRate) {
    nr_file* file = nullptr;
    NrFileStreamList list;
    NrResult result = OpenMediaFileHeaders(&file, &list, path.c_str(), options);
    EXPECT_TRUE(result.ok()) << path << ": " << result.message << " " << result.details;
    if (result.ok()) result = FindMediaStreamHeaders(file, &list);
    EXPECT_TRUE(result.ok()) << path << ": " << result.details;
    EXPECT_FALSE(list.audioHeaders.empty()) << path;
    if (result.ok() && !list.audioHeaders.empty()) {
        NrFileHeader header;
        // Takes the first audio stream and passes -1 so that no video stream is opened.
        result = OpenMediaStreams(file, &header, list.audioHeaders.front().audioStream, -1);
        EXPECT_TRUE(result.ok()) << path << ": " << result.message << " " << result.details;
        *format = header.output;
        // Changes only the format handed back to the caller. The file is already open, so the
        // conversion comes about when this format is passed to a read.
        if (outputRate != 0) format->sampleRate = outputRate;
        if (result.ok()) return file;
    }
    CloseMediaFile(&file);
    return nullptr;
}

// Reads into one plane per channel, then weaves them together: planes L0 L1 and R0 R1 become L0 R0
// L1 R1. count must not be negative, because it sizes the planes. After a failed read the result
// holds no samples unless keepWhenNotOk is set.
ReadResult readSamples(nr_file* file, const AudioOutputFormat& format, std::int64_t first, std::int64_t count,
                       bool keepWhenNotOk) {
    const int channels = format.layout.nb_channels;
    // Filled with -7 so that a sample reported as delivered but never written shows up as a
    // difference.
    std::vector<std::vector<float>> planes(static_cast<std::size_t>(channels),
                                           std::vector<float>(static_cast<std::size_t>(count), -7.0f));
    // These point into the planes, which must not be resized from here on.
    std::vector<float*> pointers;
    for (auto& plane : planes) pointers.push_back(plane.data());
    AudioChannelBuffers dest{pointers.data(), count, channels};
    ReadResult read;
    read.result = readNrAudioFrame(file, &read.outcome, &dest, first, count, &format);
    const std::int64_t n = read.result.ok() || keepWhenNotOk ? read.outcome.samplesDelivered : 0;
    for (std::int64_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) read.interleaved.push_back(planes[c][i]);
    return read;
}

// Reads block after block until one comes back short. A stream of 10,000 samples read in blocks of
// 5,000 gives 5,000, 5,000 and 0, and the final 0 is also put in delivered. block must be above 0,
// or the loop would not end.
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

// Has FFmpeg decode the first audio stream to raw 32-bit floats on its standard output. A failed
// run is reported as a test failure, and whatever was output is still returned.
std::vector<float> ffmpegSamples(const std::string& path, const std::vector<std::string>& extra) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0"};
    // Options placed after the input and before the output apply to the output, which is what
    // makes "-ar" or "-ac" convert the result.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"-c:a", "pcm_f32le", "-f", "f32le", "-"});
    const ChildOutput child = runChild(argv);
    EXPECT_EQ(child.status, 0) << child.err;
    // The division drops trailing bytes that do not fill a float. The bytes are copied, not cast,
    // so their alignment does not matter.
    std::vector<float> samples(child.out.size() / sizeof(float));
    std::memcpy(samples.data(), child.out.data(), samples.size() * sizeof(float));
    return samples;
}

namespace {

struct ProbedStart {
    bool found = false;
    double seconds = 0.0;  // the start time, exact from its ticks and time base
    std::int32_t sampleRate = 0;
};

ProbedStart firstStreamStart(const rapidjson::Value& streams, const char* type) {
    ProbedStart start;
    for (const auto& stream : streams.GetArray()) {
        if (std::string(stream["codec_type"].GetString()) != type) continue;
        // Cover art is listed as a video stream but has no place on the time line, so it is passed
        // over.
        if (stream.HasMember("disposition") && stream["disposition"]["attached_pic"].GetInt() == 1) continue;
        start.found = true;
        if (stream.HasMember("sample_rate")) start.sampleRate = std::stoi(stream["sample_rate"].GetString());
        // A stream without a start time counts as found, with its start left at 0.
        if (!stream.HasMember("start_pts")) return start;
        const std::string base = stream["time_base"].GetString();
        const std::size_t slash = base.find('/');
        // Ticks times the time base: 126,000 ticks at 1/90000 give 1.4 seconds.
        start.seconds = static_cast<double>(stream["start_pts"].GetInt64()) * std::stod(base.substr(0, slash)) /
                        std::stod(base.substr(slash + 1));
        return start;
    }
    return start;
}

}  // namespace

// The time of the stream's first frame the decoder gives from the file's first `packets`, as the
// command line times it; a decoder that gives nothing for its first packets (sound priming, pictures
// before the first keyframe of a recording cut inside a group of pictures) starts later than the
// stream's first packet. Frames without a time are passed over, or, `untimedEnds`, leave the start
// as it is (a picture timed by its decode time only, as in AVI).
void takeFirstDecodedTime(const std::string& path, const char* stream, const char* packets, bool untimedEnds,
                          ProbedStart& start) {
    // ffprobe's interval syntax: from the beginning, reading the given number of packets, such as
    // "%+#20".
    const std::string interval = std::string("%+#") + packets;
    const rapidjson::Document frames = probeJson(
        path, {"-show_frames", "-select_streams", stream, "-read_intervals", interval, "-show_entries", "frame=pts_time"});
    if (!frames.HasMember("frames")) return;
    for (const auto& frame : frames["frames"].GetArray()) {
        if (!frame.HasMember("pts_time")) {
            if (untimedEnds) return;
            continue;
        }
        const double time = std::stod(frame["pts_time"].GetString());
        // The start is only ever moved later: with 1.4 seconds, a first frame at 1.48 replaces it
        // and one at 1.36 does not. A caller that wants the frame's time whatever it is starts
        // from -1e9.
        if (time > start.seconds) start.seconds = time;
        return;
    }
}

namespace {

// Compares the whole format name. On these clocks a negative start is taken as real, while for
// other containers the callers treat it as 0 or as priming.
bool onMpegClock(const rapidjson::Document& probe) {
    const std::string format = probe["format"]["format_name"].GetString();
    return format == "mpeg" || format == "mpegts" || format == "mpegvideo";
}

// The time of the first frame the decoder gives (ffprobe's), -1e9 when it gives none.
double firstDecodedSoundTime(const std::string& path) {
    ProbedStart decoded;
    decoded.seconds = -1e9;
    takeFirstDecodedTime(path, "a:0", "20", false, decoded);
    return decoded.seconds;
}

// Outside the MPEG clock what the decoder gives before time 0 is priming the container only hides
// (a fragmented MP4's edit list): not sound.
bool primingDecoded(bool mpegClock, double firstDecoded) { return !mpegClock && firstDecoded < 0 && firstDecoded > -1e9; }

}  // namespace

// Cuts decoded priming off FFmpeg's samples. A first frame at -0.021333 seconds and 48,000 Hz
// gives -1023.98, rounded to a lead of -1,024, so 1,024 samples per channel go. Without priming
// the lead is 0 and nothing changes.
std::vector<float> ffmpegSamplesFromTimeZero(const std::string& path) {
    const rapidjson::Document probe = probeJson(path, {"-show_streams", "-show_format", "-select_streams", "a:0"});
    const auto& stream = probe["streams"][0];
    const double first = firstDecodedSoundTime(path);
    const std::int64_t lead = primingDecoded(onMpegClock(probe), first)
                                  ? std::llround(first * std::stoi(stream["sample_rate"].GetString()))
                                  : 0;
    return onPictureTime(ffmpegSamples(path), stream["channels"].GetInt(), lead);
}

std::int64_t soundLeadOverPicture(const std::string& path, std::int32_t rate) {
    const rapidjson::Document probe = probeJson(path, {"-show_streams", "-show_format"});
    ProbedStart sound = firstStreamStart(probe["streams"], "audio");
    ProbedStart picture = firstStreamStart(probe["streams"], "video");
    if (!sound.found || !picture.found) return 0;
    const bool mpegClock = onMpegClock(probe);
    ProbedStart decoded;
    decoded.seconds = firstDecodedSoundTime(path);
    const double soundStart0 = !mpegClock && sound.seconds < 0 ? 0.0 : sound.seconds;
    // Takes the later of the stream's start and the first decoded frame. If no frame was decoded
    // the latter is -1e9, so the stream's start stands.
    sound.seconds = std::max(soundStart0, decoded.seconds);
    // Must come after the maximum, which would have raised a negative time to 0. Keeping the
    // negative time gives a negative lead, and that is what cuts the priming away.
    if (primingDecoded(mpegClock, decoded.seconds)) sound.seconds = decoded.seconds;
    takeFirstDecodedTime(path, "v:0", "200", true, picture);
    const double soundStart = sound.seconds;
    const double pictureStart = !mpegClock && picture.seconds < 0 ? 0.0 : picture.seconds;
    return std::llround((soundStart - pictureStart) * rate);
}

// A positive lead puts silence in front, a negative one removes samples. The shift covers whole
// samples of all channels, so a lead of 3 in stereo adds 6 zeros and the channels stay in order. A
// cut longer than the sound leaves it empty.
std::vector<float> onPictureTime(std::vector<float> interleaved, int channels, std::int64_t lead) {
    const std::size_t shift = static_cast<std::size_t>(std::llabs(lead)) * static_cast<std::size_t>(channels);
    if (lead > 0) interleaved.insert(interleaved.begin(), shift, 0.0f);
    if (lead < 0) interleaved.erase(interleaved.begin(), interleaved.begin() + std::min(shift, interleaved.size()));
    return interleaved;
}

// Rate and channel count come from the file, not from the converted output, so extra must leave
// both unchanged for the shift to be right.
std::vector<float> ffmpegSamplesOnPictureTime(const std::string& path, const std::vector<std::string>& extra) {
    const rapidjson::Document probe = probeJson(path, {"-show_streams", "-select_streams", "a:0"});
    const auto& stream = probe["streams"][0];
    const int channels = stream["channels"].GetInt();
    const std::int32_t rate = std::stoi(stream["sample_rate"].GetString());
    return onPictureTime(ffmpegSamples(path, extra), channels, soundLeadOverPicture(path, rate));
}

// Writes a 4-second picture with 3 seconds of sound, silent but for a tone from 1 to 1.1 seconds.
// On the picture's time line the tone is therefore due at 1 second plus or minus
// kBeepOffsetSeconds. Returns nothing because a fatal assertion needs a void function.
void makeBeepRecording(const std::string& output, bool soundLater) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    const std::vector<std::string> picture{"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=4"};
    const std::vector<std::string> sound{"-f", "lavfi", "-i",
                                         "aevalsrc=0.8*sin(2*PI*1000*t)*between(t\\,1\\,1.1):s=48000:d=3"};
    argv.insert(argv.end(), picture.begin(), picture.end());
    // The sound's input offset: after the picture, or before it (the MP4 muxer cuts that part with
    // an edit list, the MPEG-TS muxer keeps it before the picture's first frame).
    argv.insert(argv.end(), {"-itsoffset", std::to_string(soundLater ? kBeepOffsetSeconds : -kBeepOffsetSeconds)});
    // The offset applies to the input that follows it, so the sound has to come right after it and
    // the picture before it.
    argv.insert(argv.end(), sound.begin(), sound.end());
    for (const char* arg : {"-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g",
                            "25", "-threads", "2", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k"})
        argv.emplace_back(arg);
    argv.push_back(output);
    const ChildOutput child = runChild(argv);
    ASSERT_EQ(child.status, 0) << child.err;
    zeltest::dateBack(output);
}

// Gives the position per channel: element 96,001 in stereo is sample 48,000. The threshold is half
// the tone's peak of 0.8, so a clean 1 kHz tone at 48,000 Hz is noticed about five samples after
// it begins. Returns -1 when nothing is that loud.
std::int64_t beepStart(const std::vector<float>& interleaved, int channels) {
    for (std::size_t i = 0; i < interleaved.size(); ++i)
        if (std::fabs(interleaved[i]) > 0.4f) return static_cast<std::int64_t>(i) / channels;
    return -1;
}

// Compares bits, so 0.0 and -0.0 differ while identical NaNs match. The result is an index into
// the interleaved values, or -1 when equal. If one run is a prefix of the other, the shorter
// length is returned: 8 for lengths 8 and 10.
std::int64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<std::int64_t>(i);
    return a.size() == b.size() ? -1 : static_cast<std::int64_t>(n);
}

}  // namespace audiotest
