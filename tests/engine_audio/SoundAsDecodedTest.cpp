// Sound described and placed as the file holds it, judged sample by sample against FFmpeg's decode
// on the picture's time line: the declared length is the length of what decodes (raw streams whose
// length FFmpeg guesses from the bit rate, which a clip's open reads whole once, Ogg's pre-skip, a
// late start in Matroska), samples sit at the times of the decoded frames that carry them (decoders
// that give nothing for their first packets), sound that overlaps at the joins of recordings laid
// end to end is dropped there while an edit list's pieces follow one another as decoded, and a
// crashed or cut file at rest is described as far as it holds sound.
// The files are made here by the ffmpeg command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AudioTestSupport.h"
#include "ProbeOracle.h"
#include "engine/open/MediaFile.h"
#include "support/TestSupport.h"

using namespace audiotest;

namespace {

std::unique_ptr<zeltest::TempDir> folder;

std::string made(const std::string& name) { return (folder->path() / name).string(); }

void ffmpeg(std::vector<std::string> args) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ChildOutput child = runChild(argv);
    ASSERT_EQ(child.status, 0) << child.err;
    zeltest::dateBack(args.back());
}

const std::vector<std::string> kPicture{"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=3"};

std::vector<std::string> tone(const char* rate, const char* seconds = "3") {
    return {"-f", "lavfi", "-i", std::string("sine=frequency=440:sample_rate=") + rate + ":duration=" + seconds};
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Three recordings of different picture sizes joined by the concat demuxer and remuxed: the AAC
// sound of each runs past its picture, so the next one's sound starts before it ends.
void makeJoinedSizes(const std::string& output) {
    const char* sizes[] = {"160x90", "320x180", "240x136"};
    std::string list;
    for (int i = 0; i < 3; ++i) {
        const std::string part = made("part" + std::to_string(i) + ".ts");
        ffmpeg({"-f", "lavfi", "-i", std::string("testsrc2=size=") + sizes[i] + ":rate=25:duration=2", "-f", "lavfi",
                "-i", "sine=frequency=" + std::to_string(440 + 220 * i) + ":sample_rate=48000:duration=2", "-c:v",
                "libx264", "-preset", "veryfast", "-bf", "2", "-g", "25", "-threads", "2", "-pix_fmt", "yuv420p",
                "-c:a", "aac", "-b:a", "96k", part});
        list += "file '" + part + "'\n";
    }
    std::ofstream(made("parts.txt")) << list;
    ffmpeg({"-f", "concat", "-safe", "0", "-i", made("parts.txt"), "-c", "copy", output});
}

// Chained Ogg, as a radio stream's dump holds it: two logical streams of the codec one after the
// other, each with its own headers and granules from 0.
void makeChainedOgg(const std::string& output, const char* codec, const char* rate) {
    std::ofstream chained(output, std::ios::binary);
    for (int link = 1; link <= 2; ++link) {
        const std::string part = made("link" + std::to_string(link) + ".ogg");
        ffmpeg({"-f", "lavfi", "-i",
                "sine=frequency=" + std::to_string(330 * link) + ":sample_rate=" + rate + ":duration=1.5", "-c:a", codec,
                "-serial_offset", std::to_string(link), "-fflags", "+bitexact", "-f", "ogg", part});
        chained << std::ifstream(part, std::ios::binary).rdbuf();
    }
    chained.close();
    zeltest::dateBack(output);
}

// Files a crash or a cut left: an AVI written to a pipe (its header's counts never patched),
// Matroska, FLV, WebM and faststart MP4 files cut at 70 % (their stated lengths from before the cut),
// and an MP3 with an Info header cut at 30 %.
void makeCrashedFiles() {
    const std::vector<std::string> source = joined({{"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=6"},
                                                   tone("48000", "6"), {"-fflags", "+bitexact", "-threads", "1"}});
    const ChildOutput piped = runChild(joined({{"ffmpeg", "-nostdin", "-v", "error"}, source,
                                               {"-c:v", "mpeg4", "-c:a", "libmp3lame", "-f", "avi", "pipe:1"}}));
    ASSERT_EQ(piped.status, 0) << piped.err;
    zeltest::writeBytes(made("piped.avi"), piped.out);
    zeltest::dateBack(made("piped.avi"));
    const std::vector<std::string> h264Aac{"-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-c:a", "aac"};
    const std::pair<const char*, std::vector<std::string>> cut[] = {
        {"cut.mkv", h264Aac},
        {"cut.flv", h264Aac},
        {"cut.webm", {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"}},
        {"cut_faststart.mp4", joined({h264Aac, {"-movflags", "+faststart"}})},
    };
    for (const auto& [name, codecs] : cut) {
        const std::string whole = made(std::string("whole_") + name);
        ffmpeg(joined({source, codecs, {whole}}));
        const std::string bytes = zeltest::readFileBytes(whole);
        zeltest::writeBytes(made(name), bytes.substr(0, bytes.size() * 7 / 10));
        zeltest::dateBack(made(name));
    }
    // An MP3 whose Info header states the whole length, cut at 30 % (a copy or download cut short).
    ffmpeg(joined({tone("44100", "10"), {"-c:a", "libmp3lame", "-b:a", "128k", made("whole_info.mp3")}}));
    const std::string mp3 = zeltest::readFileBytes(made("whole_info.mp3"));
    zeltest::writeBytes(made("cut_info.mp3"), mp3.substr(0, mp3.size() * 3 / 10));
    zeltest::dateBack(made("cut_info.mp3"));
}

// Finished AVI files with a picture and each kind of sound an AVI carries: sound stored in blocks
// (PCM of more than one byte a block, IMA ADPCM), A-law in one-byte blocks, MP3 in frames.
const char* const kAviSounds[][3] = {
    {"pcm_s16le.avi", "pcm_s16le", "1"},     {"pcm_s24le.avi", "pcm_s24le", "1"},
    {"pcm_u8_stereo.avi", "pcm_u8", "2"},    {"adpcm_ima_wav.avi", "adpcm_ima_wav", "1"},
    {"alaw.avi", "pcm_alaw", "1"},           {"mp3.avi", "libmp3lame", "1"},
};

void makeAviSounds() {
    for (const auto& sound : kAviSounds)
        ffmpeg(joined({kPicture, tone("48000"),
                       {"-c:v", "mjpeg", "-c:a", sound[1], "-ac", sound[2], "-fflags", "+bitexact", made(sound[0])}}));
}

// AVI in the layout GStreamer's avimux writes (the writer beside the kinds table's recipes leaves the
// index's sound entries unmarked, as avimux does): 16-bit PCM beside Motion JPEG, the sound longer
// and shorter than the pictures.
const char* const kAvimuxLayouts[][3] = {
    {"avimux_longer_sound.avi", "2", "3"},
    {"avimux_shorter_sound.avi", "3", "2.1"},
};

void makeAvimuxLayouts() {
    const std::string rewrite = std::string(ZELKOR_SOURCE_DIR) + "/tests/fixtures/kinds/avimux_index.py";
    for (const auto& [name, pictureSeconds, soundSeconds] : kAvimuxLayouts) {
        const std::string whole = made(std::string("ffmpeg_") + name);
        ffmpeg({"-f", "lavfi", "-t", pictureSeconds, "-i", "testsrc2=size=160x90:rate=25", "-f", "lavfi", "-t",
                soundSeconds, "-i", "sine=frequency=440:sample_rate=48000", "-ac", "2", "-c:v", "mjpeg", "-c:a",
                "pcm_s16le", "-fflags", "+bitexact", whole});
        const ChildOutput child = runChild({"python3", rewrite, whole, made(name)});
        ASSERT_EQ(child.status, 0) << child.err;
        zeltest::dateBack(made(name));
    }
}

bool haveMkvmerge() { return runChild({"mkvmerge", "--version"}).status == 0; }

// Matroska as mkvmerge writes it: laced frames whose times it spreads over its 1 ms clock, which
// fall behind their sound by up to a few milliseconds until the next block.
void makeMkvmergeFiles() {
    if (!haveMkvmerge()) return;
    for (const auto& [name, codec] : {std::pair<const char*, const char*>{"mkvmerge_vorbis.mkv", "libvorbis"},
                                      std::pair<const char*, const char*>{"mkvmerge_aac.mkv", "aac"}}) {
        const std::string source = made(std::string("pre_") + name);
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-f", "lavfi", "-i",
                "aevalsrc=0.3*sin(2*PI*(220+20*t)*t):s=48000", "-t", "3", "-c:v", "libx264", "-preset", "ultrafast",
                "-threads", "2", "-c:a", codec, source});
        const ChildOutput child = runChild({"mkvmerge", "-q", "-o", made(name), source});
        ASSERT_EQ(child.status, 0) << child.err << child.out;
        zeltest::dateBack(made(name));
    }
}

// Cuts without re-encoding that play pieces of a recording one after the other through an edit
// list (the writer beside the kinds table's recipes): AAC in MP4 in two pieces, PCM in QuickTime in
// three, the last going back in the recording. Each piece but the last ends inside a frame.
void makeEditListPieces() {
    const std::string elst = std::string(ZELKOR_SOURCE_DIR) + "/tests/fixtures/kinds/elst.py";
    const std::vector<std::string> source{"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-f", "lavfi", "-i",
                                          "aevalsrc=0.3*sin(2*PI*(220+20*t)*t):s=48000", "-t", "4", "-c:v", "libx264",
                                          "-preset", "ultrafast", "-threads", "2", "-g", "25"};
    const std::pair<const char*, std::vector<std::string>> cuts[] = {
        {"edits_aac.mp4", {"aac", "0.5:1,2.1:1"}},
        {"edits_pcm.mov", {"pcm_s16le", "0.5:1,2.1:0.7,1.2:1"}},
    };
    for (const auto& [name, recipe] : cuts) {
        const std::string whole = made(std::string("whole_") + name);
        ffmpeg(joined({source, {"-c:a", recipe[0], whole}}));
        const ChildOutput child = runChild({"python3", elst, whole, made(name), recipe[1]});
        ASSERT_EQ(child.status, 0) << child.err;
        zeltest::dateBack(made(name));
    }
}

// Opus in WebM as browsers' recorders write it, without a length (no duration, no index, clusters
// of unknown size), each ending in a block with discard padding: a voice message, and a recording
// whose sound track comes first and starts a quarter second before its pictures.
void makeLiveRecordings() {
    const std::vector<std::string> live{"-c:a", "libopus", "-live", "1", "-f", "webm", "-fflags", "+bitexact"};
    ffmpeg(joined({{"-f", "lavfi", "-i", "aevalsrc=0.3*sin(2*PI*(440+30*t)*t):s=48000:c=mono", "-t", "2.3", "-b:a",
                    "32k"},
                   live, {made("voice_live.weba")}}));
    ffmpeg(joined({{"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30", "-f", "lavfi", "-i",
                    "aevalsrc=0.3*sin(2*PI*(220+20*t)*t)|0.3*sin(2*PI*(330+15*t)*t):s=48000:c=stereo", "-t", "2",
                    "-map", "1:a", "-map", "0:v", "-vf", "setpts=PTS+0.25/TB", "-c:v", "libvpx-vp9", "-threads", "1",
                    "-deadline", "realtime", "-cpu-used", "8", "-b:v", "200k", "-g", "300", "-b:a", "96k"},
                   live, {made("recorder_live.webm")}}));
}

// The sound of a DASH download kept as fetched: the init segment, whose edit list alone hides the
// encoder's priming, and the media segments concatenated; beside it the same encode as a plain file.
void makeDashDownload() {
    const std::vector<std::string> encode{"-f", "lavfi", "-i", "aevalsrc=0.3*sin(2*PI*(220+20*t)*t):s=48000:c=mono",
                                          "-t", "2.6", "-c:a", "aac", "-b:a", "128k", "-fflags", "+bitexact"};
    const std::filesystem::path parts = folder->path() / "dash";
    std::filesystem::create_directories(parts);
    ffmpeg(joined({encode, {"-f", "dash", "-seg_duration", "1", "-single_file", "0", (parts / "m.mpd").string()}}));
    std::vector<std::filesystem::path> chunks;
    for (const auto& entry : std::filesystem::directory_iterator(parts))
        if (entry.path().filename().string().rfind("chunk-", 0) == 0) chunks.push_back(entry.path());
    std::sort(chunks.begin(), chunks.end());
    ASSERT_GE(chunks.size(), 2u);
    std::string bytes = zeltest::readFileBytes((parts / "init-stream0.m4s").string());
    for (const auto& chunk : chunks) bytes += zeltest::readFileBytes(chunk.string());
    zeltest::writeBytes(made("dash_cat.m4a"), bytes);
    zeltest::dateBack(made("dash_cat.m4a"));
    ffmpeg(joined({encode, {made("dash_plain.m4a")}}));
}

class SoundAsDecoded : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = std::make_unique<zeltest::TempDir>();
        // Variable bit rate without a frame-count header: loud noise for 1.5 s, then a quiet tone,
        // so that the rate of the first frames says nothing of the rest.
        ffmpeg({"-f", "lavfi", "-i", "anoisesrc=duration=1.5:amplitude=0.9:seed=7:sample_rate=44100", "-f", "lavfi",
                "-i", "sine=frequency=440:sample_rate=44100:duration=8", "-filter_complex",
                "[0][1]concat=n=2:v=0:a=1", "-c:a", "libmp3lame", "-q:a", "0", "-write_xing", "0",
                made("vbr.mp3")});
        ffmpeg(joined({tone("48000"), {"-ac", "6", "-c:a", "dca", "-strict", "-2", made("surround.dts")}}));
        ffmpeg(joined({tone("48000"), {"-c:a", "aac", made("adts.aac")}}));
        ffmpeg(joined({tone("48000"), {"-c:a", "libopus", made("opus.opus")}}));
        // Ogg Opus recorded from the middle of a stream: its granules start at 10 s.
        ffmpeg(joined({tone("48000"), {"-c:a", "libopus", "-output_ts_offset", "10", made("late.opus")}}));
        makeChainedOgg(made("chained.opus"), "libopus", "48000");
        makeChainedOgg(made("chained.ogg"), "libvorbis", "44100");
        ffmpeg(joined({kPicture, {"-itsoffset", "0.3"}, tone("48000", "2.7"),
                       {"-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-threads", "2",
                        "-c:a", "ac3", made("late_ac3.mkv")}}));
        ffmpeg(joined({kPicture, tone("44100"), {"-c:v", "wmv2", "-c:a", "wmav2", made("wma.wmv")}}));
        ffmpeg(joined({tone("44100", "6.3"), {"-c:a", "wmav2", made("wma.wma")}}));
        // A DVD with LPCM sound: FFmpeg's muxer stamps each PES with the time of a frame that starts
        // inside it, so the last packet's time lies up to a frame past its samples' place.
        ffmpeg(joined({{"-f", "lavfi", "-i", "testsrc2=size=352x240:rate=30000/1001:duration=2"}, tone("48000", "2"),
                       {"-target", "ntsc-dvd", "-s", "352x240", "-b:v", "1M", "-c:a", "pcm_dvd", made("dvd_lpcm.vob")}}));
        ffmpeg(joined({kPicture, tone("48000"),
                       {"-c:v", "libvpx", "-b:v", "200k", "-threads", "2", "-c:a", "libvorbis", made("vorbis.webm")}}));
        makeLiveRecordings();
        makeDashDownload();
        makeJoinedSizes(made("sizes.ts"));
        makeCrashedFiles();
        makeAviSounds();
        makeAvimuxLayouts();
        makeMkvmergeFiles();
        makeEditListPieces();
        // Long raw streams at a variable rate, for what an open reads of them.
        ffmpeg({"-f", "lavfi", "-i", "anoisesrc=duration=40:amplitude=0.5:seed=11:sample_rate=48000", "-ac", "2",
                "-c:a", "aac", "-b:a", "256k", made("long_adts.aac")});
        ffmpeg({"-f", "lavfi", "-i", "anoisesrc=duration=40:amplitude=0.5:seed=13:sample_rate=44100", "-ac", "2", "-c:a",
                "libmp3lame", "-q:a", "0", "-write_xing", "0", made("long_vbr.mp3")});
    }
    static void TearDownTestSuite() { folder.reset(); }
};

// The first sample of the sound on the picture's time line as its first packet's time puts it.
std::int64_t firstPacketLead(const std::string& path, std::int32_t rate) {
    const rapidjson::Document sound = probeJson(path, {"-show_streams", "-select_streams", "a:0"});
    const rapidjson::Document picture = probeJson(path, {"-show_streams", "-select_streams", "v:0"});
    return std::llround((std::stod(sound["streams"][0]["start_time"].GetString()) -
                         std::stod(picture["streams"][0]["start_time"].GetString())) *
                        rate);
}

struct Judged {
    std::int64_t declared = 0;   // the header's length in samples
    std::int64_t delivered = 0;  // samples read to the end
    std::int64_t firstDifference = 0;
};

// Opens the file's sound (with its picture where it has one), reads it to its end and compares it
// with the oracle's samples.
Judged judge(const std::string& path, const std::vector<float>& oracle, const NrOpenOptions& options = {}) {
    Judged judged;
    nr_file* file = nullptr;
    NrFileStreamList list;
    NrResult result = OpenMediaFileHeaders(&file, &list, path.c_str(), options);
    if (result.ok()) result = FindMediaStreamHeaders(file, &list);
    EXPECT_TRUE(result.ok() && !list.audioHeaders.empty()) << path << ": " << result.details;
    if (!result.ok() || list.audioHeaders.empty()) {
        CloseMediaFile(&file);
        return judged;
    }
    NrFileHeader header;
    result = OpenMediaStreams(file, &header, list.audioHeaders.front().audioStream,
                              list.videoHeaders.empty() ? -1 : list.videoHeaders.front().videoStream);
    EXPECT_TRUE(result.ok()) << path << ": " << result.details;
    if (result.ok()) {
        const AudioOutputFormat format = header.output;
        const int channels = format.layout.nb_channels;
        judged.declared = av_rescale_rnd(header.audioDurationMicros, format.sampleRate, 1000000, AV_ROUND_NEAR_INF);
        const std::vector<float> got = readToEnd(file, format, 4000);
        judged.delivered = static_cast<std::int64_t>(got.size()) / channels;
        judged.firstDifference = firstDifference(got, oracle);
        // A read far into the sound and back to the start places the samples the same way.
        if (judged.delivered > 60000) {
            EXPECT_TRUE(readSamples(file, format, judged.delivered - 20000, 1000).result.ok());
            const ReadResult again = readSamples(file, format, 0, 30000);
            EXPECT_EQ(firstDifference(again.interleaved,
                                      std::vector<float>(got.begin(), got.begin() + 30000 * channels)),
                      -1);
        }
    }
    CloseMediaFile(&file);
    return judged;
}

std::int64_t samplesOf(const std::string& path, const std::vector<float>& interleaved) {
    const rapidjson::Document probe = probeJson(path, {"-show_streams", "-select_streams", "a:0"});
    return static_cast<std::int64_t>(interleaved.size()) / probe["streams"][0]["channels"].GetInt();
}

TEST_F(SoundAsDecoded, DeclaredLengthIsWhatDecodes) {
    // Raw streams (the bit-rate guess: MP3 3.4 s short, DTS short, ADTS long), Ogg Opus (its
    // pre-skip counted; its granules starting at 10 s counted from 0), chained Ogg Opus (each link's
    // pre-skip counted), chained Ogg Vorbis (its first packet, which decodes to nothing, counted),
    // AC-3 starting 0.3 s after its picture in Matroska (the start counted twice),
    // an MP3 whose Info header counts the encoder's end padding (the decoder drops it), WMA alone
    // (its decoder gives nothing for its first two packets and one frame once drained), Ogg Opus
    // from the middle of a stream and chained, Opus in WebM without a length, alone and placed from
    // its first picture (its last block's discard padding and its pre-skip are no sound, its blocks'
    // times rounded to milliseconds), a DVD's LPCM (its last packet's time lies past its samples'
    // place).
    for (const char* name : {"vbr.mp3", "surround.dts", "adts.aac", "opus.opus", "late.opus", "chained.opus",
                             "chained.ogg", "late_ac3.mkv", "whole_info.mp3", "wma.wma", "voice_live.weba",
                             "recorder_live.webm", "dvd_lpcm.vob"}) {
        SCOPED_TRACE(name);
        const std::string path = made(name);
        const std::vector<float> oracle = ffmpegSamplesOnPictureTime(path);
        const std::int64_t expected = samplesOf(path, oracle);
        ASSERT_GT(expected, 0);
        const Judged judged = judge(path, oracle);
        EXPECT_NEAR(static_cast<double>(judged.declared), static_cast<double>(expected), 1.0);
        EXPECT_EQ(judged.delivered, expected);
        EXPECT_EQ(judged.firstDifference, -1);
    }
}

// The encoder's priming that only the init segment's edit list hides is no sound: the download
// reads as the command line decodes it from time 0, which is the plain encode's sound, and is as
// long as the plain encode.
TEST_F(SoundAsDecoded, DashDownloadKeptAsFetchedReadsAsThePlainEncode) {
    const std::string path = made("dash_cat.m4a");
    const std::vector<float> oracle = ffmpegSamplesFromTimeZero(path);
    const std::vector<float> plain = ffmpegSamples(made("dash_plain.m4a"));
    ASSERT_EQ(samplesOf(path, ffmpegSamples(path)) - samplesOf(path, oracle), 1024) << "the priming the CLI decodes";
    ASSERT_EQ(oracle, plain);
    const Judged judged = judge(path, oracle);
    EXPECT_EQ(judged.firstDifference, -1) << judged.delivered << " delivered";
    EXPECT_EQ(judged.delivered, samplesOf(path, oracle));
    EXPECT_EQ(judged.declared, judge(made("dash_plain.m4a"), plain).declared);
}

// A finished AVI describes the sound it holds whatever the sound's kind: the look at its last packets
// must not land on them with wrong times (sound in blocks was described as a few packets long).
TEST_F(SoundAsDecoded, FinishedAviDeclaresItsWholeSoundOfEveryKind) {
    for (const auto& sound : kAviSounds) {
        SCOPED_TRACE(sound[0]);
        const std::string path = made(sound[0]);
        const std::vector<float> oracle = ffmpegSamplesOnPictureTime(path);
        const std::int64_t expected = samplesOf(path, oracle);
        ASSERT_GT(expected, 140000);
        const Judged judged = judge(path, oracle);
        EXPECT_EQ(judged.declared, expected);
        EXPECT_EQ(judged.delivered, expected);
        EXPECT_EQ(judged.firstDifference, -1);
    }
}

// An AVI whose index marks no sound entry as a keyframe (GStreamer's avimux) describes and delivers
// the sound it holds, longer or shorter than its pictures: the look at its last sound packets, and a
// jump far into the sound, must find them (its length was the pictures').
TEST_F(SoundAsDecoded, AviWhoseIndexMarksNoSoundEntryDeclaresItsWholeSound) {
    for (const auto& layout : kAvimuxLayouts) {
        SCOPED_TRACE(layout[0]);
        const std::string path = made(layout[0]);
        const std::vector<float> oracle = ffmpegSamplesOnPictureTime(path);
        const std::int64_t expected = samplesOf(path, oracle);
        ASSERT_EQ(expected, std::llround(std::stod(layout[2]) * 48000));
        const Judged judged = judge(path, oracle);
        EXPECT_EQ(judged.declared, expected);
        EXPECT_EQ(judged.delivered, expected);
        EXPECT_EQ(judged.firstDifference, -1);
    }
}

// At rest, the sound of a crashed or cut file is described as far as the file holds it, not as far
// as its container stated (the AVI hours long, the others seconds past the cut, the MP3's header
// the whole file's frames).
TEST_F(SoundAsDecoded, CrashedFileDeclaresTheSoundItHolds) {
    for (const char* name : {"piped.avi", "cut.mkv", "cut.flv", "cut.webm", "cut_faststart.mp4", "cut_info.mp3"}) {
        SCOPED_TRACE(name);
        const std::string path = made(name);
        const std::vector<float> oracle = ffmpegSamplesOnPictureTime(path);
        const std::int64_t expected = samplesOf(path, oracle);
        ASSERT_GT(expected, 48000);
        const Judged judged = judge(path, oracle);
        EXPECT_EQ(judged.firstDifference, -1) << judged.delivered << " delivered";
        EXPECT_EQ(judged.delivered, expected);
        // The last packet's end: within a frame of what decodes.
        EXPECT_NEAR(static_cast<double>(judged.declared), static_cast<double>(expected), 1152.0);
    }
}

// Sound whose decoder gives its first frame later than the stream's first packet, and how far the
// declared length may fall short of what decodes: it ends where the stream's times end, which the
// Vorbis decoder's padding of the last frame runs past by less than a frame; the WMA decoder gives
// its last frame, which holds the end of the recorded sound, only once drained, past the last
// packet's time, and the length reaches it (but for ASF's 1 ms clock), whether the container's
// length is checked against the last packets or the length is read from the packets as asked.
struct DecodedFramesCase {
    const char* file;
    std::int64_t mostShort;
};

const DecodedFramesCase kDecodedFramesCases[] = {{"wma.wmv", 2 * 44}, {"vorbis.webm", 2048}};

TEST_F(SoundAsDecoded, SamplesSitAtTheTimesOfTheirDecodedFrames) {
    // WMA gives nothing for its first two packets (92 ms), Vorbis for its first (3 ms): the first
    // decoded sample belongs at its frame's time, later than the stream's first packet.
    for (const auto& [name, mostShort] : kDecodedFramesCases) {
        SCOPED_TRACE(name);
        const std::string path = made(name);
        const rapidjson::Document probe = probeJson(path, {"-show_streams", "-select_streams", "a:0"});
        const int channels = probe["streams"][0]["channels"].GetInt();
        const std::int32_t rate = std::stoi(probe["streams"][0]["sample_rate"].GetString());
        // The command line's time of the first decoded frame; the first packet's would place it earlier.
        const std::int64_t lead = soundLeadOverPicture(path, rate);
        ASSERT_GT(lead, firstPacketLead(path, rate));
        const std::vector<float> oracle = onPictureTime(ffmpegSamples(path), channels, lead);
        const std::int64_t decoded = samplesOf(path, oracle);
        for (const bool accurate : {false, true}) {
            SCOPED_TRACE(accurate ? "length read from the packets" : "length as the file states it");
            NrOpenOptions options;
            options.accurate_duration = accurate;
            const Judged judged = judge(path, oracle, options);
            EXPECT_EQ(judged.firstDifference, -1) << judged.delivered << " delivered";
            EXPECT_LE(judged.declared, decoded);
            EXPECT_LT(decoded - judged.declared, mostShort);
        }
    }
}

TEST_F(SoundAsDecoded, MkvmergeLacedSoundRunsOnAsDecoded) {
    if (!haveMkvmerge()) GTEST_SKIP() << "mkvmerge (mkvtoolnix) is not installed";
    // Vorbis steps back 1.3 ms twice in 3 s, AAC once: no sample is dropped there.
    for (const char* name : {"mkvmerge_vorbis.mkv", "mkvmerge_aac.mkv"}) {
        SCOPED_TRACE(name);
        const std::string path = made(name);
        const std::vector<float> oracle = ffmpegSamplesOnPictureTime(path);
        const Judged judged = judge(path, oracle);
        EXPECT_EQ(judged.firstDifference, -1) << judged.delivered << " delivered of " << samplesOf(path, oracle);
    }
}

// Where an edit list's pieces meet, the frame that ends a piece is played whole and the next piece
// follows it, as FFmpeg's decode plays them: no sample is dropped there, and the length runs on by
// what the pieces' last frames add (the last piece is described to its end, the padding of the
// codec's last frame left out).
TEST_F(SoundAsDecoded, EditListPiecesFollowEachOtherAsDecoded) {
    for (const char* name : {"edits_aac.mp4", "edits_pcm.mov"}) {
        SCOPED_TRACE(name);
        const std::string path = made(name);
        const std::vector<float> oracle = ffmpegSamplesOnPictureTime(path);
        const std::int64_t decoded = samplesOf(path, oracle);
        const Judged judged = judge(path, oracle);
        EXPECT_EQ(judged.firstDifference, -1) << judged.delivered << " delivered of " << decoded;
        EXPECT_LE(judged.declared, decoded);
        EXPECT_LT(decoded - judged.declared, 256) << judged.declared << " declared";
    }
}

TEST_F(SoundAsDecoded, SoundOverlappingAtJoinsIsDroppedThere) {
    const std::string path = made("sizes.ts");
    // The command line keeps to the times when told to drop what they overlap.
    const std::vector<float> all = ffmpegSamples(path);
    const std::vector<float> kept = ffmpegSamples(path, {"-af", "aresample=async=1:min_hard_comp=0.001"});
    ASSERT_GT(samplesOf(path, all) - samplesOf(path, kept), 2 * 200) << "two joins that overlap";
    const std::vector<float> oracle = onPictureTime(kept, 1, soundLeadOverPicture(path, 48000));
    const Judged judged = judge(path, oracle);
    EXPECT_EQ(judged.firstDifference, -1) << judged.delivered << " delivered";
    EXPECT_EQ(judged.delivered, samplesOf(path, oracle));
    EXPECT_NEAR(static_cast<double>(judged.declared), static_cast<double>(judged.delivered), 1.0);
}

}  // namespace

TEST_F(SoundAsDecoded, AClipsOpenReadsARawStreamWholeOnce) {
    // A raw stream's length is the sum of its packets' durations, which reads the whole file: the
    // open that describes the streams and opens the sound reads it once, not once per description.
    for (const char* name : {"long_adts.aac", "long_vbr.mp3"}) {
        SCOPED_TRACE(name);
        const std::string path = made(name);
        const std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(path));
        ASSERT_GT(size, 500000);  // far more than what the probe and one I/O buffer read
        const std::int64_t before = zeltest::bytesReadByProcess();
        ASSERT_GE(before, 0);
        nr_file* file = nullptr;
        NrFileStreamList list;
        NrResult result = OpenMediaFileHeaders(&file, &list, path.c_str(), NrOpenOptions{});
        if (result.ok()) result = FindMediaStreamHeaders(file, &list);
        ASSERT_TRUE(result.ok() && !list.audioHeaders.empty()) << result.details;
        NrFileHeader header;
        result = OpenMediaStreams(file, &header, list.audioHeaders.front().audioStream, -1);
        const std::int64_t read = zeltest::bytesReadByProcess() - before;
        ASSERT_TRUE(result.ok()) << result.details;
        EXPECT_EQ(header.audioDurationMicros, list.audioHeaders.front().audioDurationMicros);
        CloseMediaFile(&file);
        EXPECT_GE(read, size);
        EXPECT_LT(read, size + size / 4) << "read " << read << " bytes of a file of " << size;
    }
}
