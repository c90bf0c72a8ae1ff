// Every kind of file people bring, kept reading as FFmpeg decodes it: one row per kind that takes
// its own road through the importer (container, codec family, sound format, layout), each a small
// file made by tests/fixtures/make_kinds.sh with the options of the device or program it imitates.
// Each row is described through the simulated host and checked against FFmpeg's own decode of the
// same bytes: the frame rate, the frame count and the sound's length the host is told, seeded
// random pictures in one open and cold pictures each from a fresh open (the decoder's own picture
// against the command line's, so every pixel format compares exactly), and every sound sample the
// host reads, block after block and after a far jump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
}

#include "AudioTestSupport.h"
#include "ProbeOracle.h"
#include "ReadOracle.h"
#include "engine/audio/AudioRead.h"
#include "engine/timing/Timestamps.h"
#include "host/SimHost.h"
#include "support/TestSupport.h"

using namespace readtest;

namespace {

// How a row's frames are numbered: one picture per frame period (frame N is FFmpeg's N-th picture),
// or on the frame-rate grid where the presented times skip periods (frame N is the picture FFmpeg's
// decode presents at frame N's time, and the length runs to the end of the last picture).
enum class Numbering { sequential, presentedTimes };

struct KindRow {
    const char* file;  // in the fixtures' kinds folder
    Numbering numbering = Numbering::sequential;
    // A kind the importer answers wrongly today, with what is wrong: the row is kept, disabled,
    // to be switched on with the fix.
    const char* knownFault = nullptr;
};

constexpr Numbering byTime = Numbering::presentedTimes;

// Cameras and recorders of people's own footage.
const KindRow kRecorderRows[] = {
    // Camcorders: MBAFF H.264 with AC-3 5.1 and with LPCM (pcm_bluray) in M2TS, field pictures each
    // in a PES packet of their own, HEVC field pictures.
    {"cam_mbaff.ts"},
    {"cam_lpcm51.m2t"},
    // The last frame's first field is a keyframe whose decode time FFmpeg's search of the TS cannot
    // reach (a seek there once failed).
    {"cam_paff.m2t"},
    {"hevc_fields.ts"},
    // Phones: an edit list starting the picture late, 30/60/30 fps on a 1/600 scale, HEVC 10-bit HLG,
    // a subtitle track first with two sound tracks and a timecode, trims without re-encoding, 3GP.
    {"ph_editlist_late.mp4"},
    {"ph_vfr_30_60_30.mov", byTime},
    {"ph_hevc10_hlg.mov"},
    {"ph_2audio_data.mp4"},
    {"ph_trim_midgop.mov"},
    // Two edits: FFmpeg presents the second edit's pictures a frame period after the first edit's
    // last, so the last picture lies past the edit list's length; its sound plays the first edit's
    // last frame whole, the second edit after it.
    {"ph_two_edits.mp4", byTime},
    {"ph_h263.3gp"},
    // AVI as PCs wrote it: Xvid with packed B-frames and MP3.
    {"xvid_bf2_mp3.avi"},
    // AVI as GStreamer's avimux writes it: PCM sound longer than the pictures, the index's sound
    // entries unmarked (the sound was described as long as the pictures).
    {"gst_avimux_pcm.avi"},
    // Screen recorders: the hybrid MP4 a fragmented recording is finished as, lossless RGB.
    {"scr_hybrid.mp4"},
    {"scr_x264rgb.mkv"},
    // Capture cards (AVI with PCM sound was once described with a few packets of its sound).
    {"cap_uyvy.avi"},
    {"cap_mjpeg_drops.avi", byTime},
    {"cap_v210.mov"},
    {"cap_ffv1_422p10.mkv"},
    {"cap_prores4444_alpha.mov"},
    {"cap_qtrle_argb.mov"},
    // IP cameras: G.711 in Matroska and AVI, intra refresh.
    {"ipc_hevc_mulaw.mkv"},
    {"ipc_alaw.avi"},
    {"ipc_intra_refresh.mp4"},
    // A recording that starts on P-frames: frame 0 is the first picture the decoder gives.
    {"ipc_pframe_start.mkv"},
};

// Professional ingest and post-production, and rates and layouts off the common grid.
const KindRow kProductionRows[] = {
    // Ingest servers and cinema cameras: MXF and camera MOVs with their PCM layouts.
    {"mxf_mpeg2_422.mxf"},
    {"mxf_d10.mxf"},
    {"mxf_dnxhd.mxf"},
    {"mxf_dv25.mxf"},
    {"mxf_avcintra.mxf"},
    {"dslr_tmcd_first.mov"},
    {"dslr_allintra_in24.mov"},
    {"cam_xavcs.mp4"},
    // Telecine: DVD soft telecine in a program stream, H.264 pic_struct pulldown in TS.
    {"tele_soft.vob", byTime},
    // A DVD with LPCM sound, its PES times up to a frame later than the samples they carry (the
    // sound was described past what decodes).
    {"dvd_ntsc_lpcm.vob"},
    {"tele_h264.m2t", byTime},
    // Variable rates and time bases; a broadcast recording cut inside a group of pictures.
    {"vfr_static_drops.mp4", byTime},
    {"vfr_ms_5994_nodefdur.mkv"},
    {"odd_120fps_90k.mp4"},
    // Cut inside a group of pictures: frame 0 is the first picture the decoder gives.
    {"misc_dvb_h264_midgop.ts", byTime},
    {"misc_ts_wrap.ts"},
    {"misc_negcts.mp4"},
    // Odd pictures.
    {"odd_size_vp9.webm"},
    // A live recorder's WebM without a length, its sound first: the sound ends where its last block's
    // discard padding begins.
    {"rec_live_vp9_opus.webm"},
    {"odd_hevc_444_10.mp4"},
    {"odd_h264_gray.mkv"},
    {"odd_mjpeg422.mov"},
    {"odd_rip_truehd.mkv"},
    // One picture beside a sound track that holds no packet: a still, without sound (it was once
    // described as 40 ms of sound alone).
    {"odd_1frame_emptyaudio.mkv"},
};

// Distribution: older and web codecs, stills and animations, audio files.
const KindRow kDistributionRows[] = {
    // Older codecs and containers: VCD, WMV, streaming FLV.
    {"odd_vcd.mpg"},
    {"misc_wmv2.wmv"},
    {"misc_stream.flv"},
    // Web video.
    {"web_vp9_altref.webm"},
    {"web_av1_svt.webm"},
    {"web_theora.ogv"},
    // Ogg recorded from the middle of a stream: frame 0 is the first picture, not time 0.
    {"web_theora_late.ogv"},
    {"web_vp8_late.ogv"},
    {"web_browser_live.webm"},
    // Stills, animations and raw pictures.
    {"still.png"},
    {"anim_vfr.gif", byTime},
    {"raw_422p10_tff.y4m"},
    // Audio files.
    {"au_mp3_cover.mp3"},
    {"au_flac_cover.flac"},
    {"au_wma_cover.wma"},
    {"au_wav71_24.wav"},
    {"au_rf64_51.wav"},
    {"au_mp3_vbr.mp3"},
    {"au_opus51.mka"},
    {"au_vorbis.ogg"},
    // Ogg Opus whose granules start at 10 s; chained Ogg (two logical streams one after the other).
    {"au_opus_late.opus"},
    {"au_chained.opus"},
    {"au_chained.ogg"},
    {"au_aiff24.aiff"},
    {"au_adts.aac"},
    {"au_ac3_51.ac3"},
    {"au_dts_51.dts"},
    {"au_alac24.m4a"},
    // A browser's voice message (Opus in WebM without a length), and a DASH download's sound kept as
    // fetched (the encoder's priming hidden by the init segment's edit list only).
    {"au_voice_live.weba"},
    {"au_dash_cat.m4a"},
};

// The sound length the host is told is what the command line decodes, to the sample, with these
// expected differences only, each a rule of how the container states time (what the host must be
// told is then computed from what the file states, below):
// - MP4, MOV, 3GP, M4A: the length is the track's as it states it (its edit list's, else its own),
//   which leaves out the samples the encoder padded the last frame with; FFmpeg's decode gives
//   that frame whole. Told: the decode, less the last frame's samples past its packet's stated
//   duration; where fragments state every frame whole and a start before 0 the priming (a DASH
//   download), no longer than the stream's stated end.
// - Sound stamped on a millisecond clock (Matroska, WebM, ASF, FLV): its start and its end are
//   known to the clock's tick only, each stamp rounding a time between two ticks by up to half a
//   tick. Told: the decode, less the samples its last frame runs past the track's stated end (a
//   Matroska track's DURATION, which leaves out the encoder's padding), within one tick.
enum class SoundLengthRule { asDecoded, statedTrackLength, millisecondClock };

// What the command line's probe says of the first audio stream's packets and decoded frames.
struct SoundFacts {
    SoundLengthRule rule = SoundLengthRule::asDecoded;
    std::int64_t rate = 0;
    int channels = 0;
    std::int64_t tick = 0;                        // the stream's time base, in samples
    std::int64_t statedEnd = AV_NOPTS_VALUE;      // the track's stated end (DURATION), in samples
    std::int64_t lastStamp = 0, lastPacketSamples = 0;  // the last packet's time and stated duration
    std::int64_t lastFrameSamples = 0;            // the last decoded frame's
    std::int64_t statedStreamStart = 0;           // the stream's stated start
    std::int64_t statedStreamEnd = 0;             // the stream's start plus its stated duration (0: none)
};

SoundFacts probeSoundFacts(const std::string& path) {
    SoundFacts facts;
    const rapidjson::Document probe = probeJson(
        path, {"-select_streams", "a:0", "-show_entries",
               "packet=pts,duration:frame=nb_samples:stream=sample_rate,channels,time_base,start_pts,duration_ts:"
               "stream_tags=DURATION:"
               "format=format_name"});
    if (!probe.IsObject() || !probe.HasMember("streams") || probe["streams"].Empty() ||
        !probe.HasMember("packets_and_frames"))
        return facts;
    const rapidjson::Value& stream = probe["streams"][0];
    AVRational timeBase{0, 1};
    facts.rate = std::stoll(stream["sample_rate"].GetString());
    facts.channels = stream["channels"].GetInt();
    if (std::sscanf(stream["time_base"].GetString(), "%d/%d", &timeBase.num, &timeBase.den) != 2 || facts.rate <= 0)
        return facts;
    const AVRational sampleTime{1, static_cast<int>(facts.rate)};
    facts.tick = av_rescale_q(1, timeBase, sampleTime);
    int hours = 0, minutes = 0;
    double seconds = 0;
    if (stream.HasMember("tags") && stream["tags"].HasMember("DURATION") &&
        std::sscanf(stream["tags"]["DURATION"].GetString(), "%d:%d:%lf", &hours, &minutes, &seconds) == 3)
        facts.statedEnd = std::llround((hours * 3600.0 + minutes * 60.0 + seconds) * static_cast<double>(facts.rate));
    const auto samples = [&](const rapidjson::Value& entry, const char* key) {
        return entry.HasMember(key) && entry[key].IsInt64() ? av_rescale_q(entry[key].GetInt64(), timeBase, sampleTime)
                                                            : std::int64_t{0};
    };
    bool firstPacket = true;
    for (const rapidjson::Value& entry : probe["packets_and_frames"].GetArray()) {
        if (std::string(entry["type"].GetString()) == "packet") {
            const std::int64_t stamp = samples(entry, "pts");
            if (firstPacket || stamp >= facts.lastStamp)
                facts.lastStamp = stamp, facts.lastPacketSamples = samples(entry, "duration");
            firstPacket = false;
        } else if (entry.HasMember("nb_samples")) {
            facts.lastFrameSamples = entry["nb_samples"].GetInt64();
        }
    }
    const std::string container = probe["format"]["format_name"].GetString();
    if (container.rfind("mov,", 0) == 0) {
        facts.rule = SoundLengthRule::statedTrackLength;
        if (stream.HasMember("start_pts") && stream.HasMember("duration_ts") && stream["start_pts"].IsInt64() &&
            stream["duration_ts"].IsInt64()) {
            facts.statedStreamStart = av_rescale_q(stream["start_pts"].GetInt64(), timeBase, sampleTime);
            facts.statedStreamEnd =
                av_rescale_q(stream["start_pts"].GetInt64() + stream["duration_ts"].GetInt64(), timeBase, sampleTime);
        }
    } else if (timeBase.num == 1 && timeBase.den == 1000)
        facts.rule = SoundLengthRule::millisecondClock;
    return facts;
}

// The sound length the host must be told, from the samples the command line decodes and the
// expected differences: the length, and how far the clock lets it be off.
struct ExpectedSoundLength {
    std::int64_t samples = 0;
    std::int64_t within = 0;
};

ExpectedSoundLength expectedSoundLength(const SoundFacts& facts, std::int64_t decoded) {
    switch (facts.rule) {
        case SoundLengthRule::statedTrackLength: {
            const std::int64_t stated =
                decoded - std::max<std::int64_t>(0, facts.lastFrameSamples - facts.lastPacketSamples);
            // Fragments state every frame whole, the priming only by a start before 0 (a DASH
            // download): the stream's stated end leaves the padding out.
            const bool fragmentsWhole = stated == decoded && facts.statedStreamStart < 0 && facts.statedStreamEnd > 0;
            return {fragmentsWhole ? std::min(stated, facts.statedStreamEnd) : stated, 0};
        }
        case SoundLengthRule::millisecondClock: {
            const std::int64_t decodedEnd = facts.lastStamp + facts.lastFrameSamples;
            const std::int64_t padding =
                facts.statedEnd != AV_NOPTS_VALUE ? std::max<std::int64_t>(0, decodedEnd - facts.statedEnd) : 0;
            return {decoded - padding, facts.tick};
        }
        case SoundLengthRule::asDecoded: break;
    }
    return {decoded, 0};
}

std::string rowName(const testing::TestParamInfo<KindRow>& info) {
    std::string name = info.param.file;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return info.param.knownFault != nullptr ? "DISABLED_" + name : name;
}

std::pair<int, int> reduced(int num, int den) {
    const int divisor = std::gcd(num, den);
    return divisor > 0 ? std::pair{num / divisor, den / divisor} : std::pair{num, den};
}

// The command line's rates of the first video stream (r_frame_rate and avg_frame_rate), reduced.
std::vector<std::pair<int, int>> commandLineRates(const std::string& path) {
    const rapidjson::Document probe =
        probeJson(path, {"-select_streams", "v:0", "-show_entries", "stream=r_frame_rate,avg_frame_rate"});
    std::vector<std::pair<int, int>> rates;
    if (!probe.IsObject() || !probe.HasMember("streams") || probe["streams"].Empty()) return rates;
    const rapidjson::Value& stream = probe["streams"][0];
    for (const char* key : {"r_frame_rate", "avg_frame_rate"}) {
        int num = 0, den = 0;
        if (stream.HasMember(key) && std::sscanf(stream[key].GetString(), "%d/%d", &num, &den) == 2 && num > 0 && den > 0)
            rates.push_back(reduced(num, den));
    }
    return rates;
}

class KindsTable : public testing::TestWithParam<KindRow> {
protected:
    std::string path() const { return zeltest::fixturePath(std::string("kinds/") + GetParam().file).string(); }
};

// The pictures of a row through the engine's read against the command line's decode.
class PictureCheck {
public:
    PictureCheck(const std::string& path, Numbering numbering) : path_(path), numbering_(numbering) {}

    // Loads the oracle in the decoder's own pixel format; false (with a failure) when it cannot.
    bool prepare() {
        nr_file* file = open();
        if (file == nullptr) return false;
        const ReadOutcome first = readDecoded(file, 0);
        const AVCodecContext* context = file->nr_video_stream.handles.codecContext;
        const char* format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(context->pix_fmt));
        if (!first.result.ok() || format == nullptr) {
            ADD_FAILURE() << "frame 0 failed: " << first.result.message << " " << first.result.details;
            closeFile(file);
            return false;
        }
        oracle_ = loadOracle(path_, format);
        if (oracle_.frames.empty()) {
            ADD_FAILURE() << "the command line decoded no picture";
            closeFile(file);
            return false;
        }
        length_ = numbering_ == Numbering::presentedTimes ? framesToLastPictureEnd(oracle_, file) : held();
        closeFile(file);
        return true;
    }

    nr_file* open() const {
        std::string error;
        nr_file* file = openForRead(path_, NrOpenOptions{}, &error);
        if (file == nullptr) ADD_FAILURE() << "open failed: " << error;
        return file;
    }

    int held() const { return static_cast<int>(oracle_.frames.size()); }
    // The length the host must be told.
    int expectedLength() const { return length_; }

    void check(nr_file* file, int n, const char* pattern) {
        ++requests_;
        const ReadOutcome got = readDecoded(file, n);
        const std::vector<int> expected = numbering_ == Numbering::sequential
                                              ? (n < held() ? std::vector<int>{n} : std::vector<int>{})
                                              : shownAt(file, n);
        if (!got.result.ok()) {
            if (++failed_ <= 5)
                ADD_FAILURE() << pattern << " frame " << n << " failed: " << got.result.message << " " << got.result.details;
            return;
        }
        if (std::any_of(expected.begin(), expected.end(), [&](int i) { return oracle_.frames[i].md5 == got.md5; }))
            return;
        if (++wrong_ <= 5)
            ADD_FAILURE() << pattern << " frame " << n << " gave " << describe(got.md5) << ", not the picture "
                          << (expected.empty() ? -1 : expected[0]) << " shown at its time";
    }

    int wrong() const { return wrong_; }
    int failed() const { return failed_; }
    int requests() const { return requests_; }

private:
    // The picture shown at frame n's time: consecutive pictures meet at their midpoint, and none
    // shows at a frame before the one it is nearest to (a frame a period or more ahead of the next
    // picture holds the one before). Several only where pictures share that time.
    std::vector<int> shownAt(const nr_file* file, int n) const {
        const std::int64_t period = frameToTimestamp(file, 1) - frameToTimestamp(file, 0);
        return framesPresenting(oracle_, frameToTimestamp(file, n), period);
    }

    std::string describe(const std::string& md5) const {
        for (int i = 0; i < held(); ++i)
            if (oracle_.frames[i].md5 == md5) return "the command line's picture " + std::to_string(i);
        return "a picture the command line never decodes";
    }

    std::string path_;
    Numbering numbering_;
    Oracle oracle_;
    int length_ = 0;
    int wrong_ = 0, failed_ = 0, requests_ = 0;
};

// The expected interleaved samples of [start, start + count): FFmpeg's, and silence past its end.
std::vector<float> slice(const std::vector<float>& all, int channels, std::int64_t start, std::int64_t count) {
    std::vector<float> part(static_cast<std::size_t>(count * channels), 0.0f);
    const std::int64_t total = static_cast<std::int64_t>(all.size()) / channels;
    for (std::int64_t i = 0; i < count && start + i < total; ++i)
        std::copy_n(all.begin() + (start + i) * channels, channels, part.begin() + i * channels);
    return part;
}

TEST_P(KindsTable, ReadsAsFfmpegDecodesIt) {
    const std::string file = path();
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    // Every picture must come from this read's decode, not from an earlier open's cached frame.
    FrameCacheSwitch cacheOff(false);

    simhost::SimHost host(simhost::coreEntry(false));
    host.registerImporter();
    {
        const auto clip = host.openClip(file, 0);
        ASSERT_TRUE(clip->opened()) << "imGetInfo8 answered " << clip->infoResult;
        const HostFileInfo& info = clip->info;

        if (info.hasVideo) {
            PictureCheck pictures(file, GetParam().numbering);
            ASSERT_TRUE(pictures.prepare());
            // A still is described without rate or length; a moving picture by the command line's
            // rate (where it keeps one picture a period) and length.
            if (info.isStill == 0) {
                const std::vector<std::pair<int, int>> rates = commandLineRates(file);
                const std::pair<int, int> told = reduced(+info.frameRateNum, +info.frameRateDen);
                if (GetParam().numbering == Numbering::sequential) {
                    EXPECT_NE(std::find(rates.begin(), rates.end(), told), rates.end())
                        << "told " << told.first << "/" << told.second << ", the command line's rates "
                        << (rates.empty() ? 0 : rates[0].first) << "/" << (rates.empty() ? 0 : rates[0].second);
                }
                EXPECT_EQ(+info.frameCount, pictures.expectedLength()) << pictures.held() << " pictures held";
            }
            const int n = info.isStill != 0 ? 1 : std::max(1, std::min<int>(+info.frameCount, pictures.expectedLength()));
            {
                FileCloser warm{pictures.open()};
                ASSERT_NE(warm.file, nullptr);
                std::mt19937 random(20261217);
                std::uniform_int_distribution<int> pick(0, n - 1);
                pictures.check(warm.file, n - 1, "last");
                for (int i = 0; i < 8; ++i) pictures.check(warm.file, pick(random), "random");
            }
            std::mt19937 random(4242);
            std::uniform_int_distribution<int> pick(0, n - 1);
            std::vector<int> cold{0, n - 1};
            while (cold.size() < 4) cold.push_back(pick(random));
            for (int i : cold) {
                FileCloser fresh{pictures.open()};
                ASSERT_NE(fresh.file, nullptr);
                pictures.check(fresh.file, i, "cold");
            }
            EXPECT_EQ(pictures.wrong() + pictures.failed(), 0)
                << pictures.wrong() << " wrong and " << pictures.failed() << " failed of " << pictures.requests();
        }

        if (info.hasAudio) {
            // Sound imported without a picture has no picture time line to be placed on: it starts
            // at its time 0.
            const SoundFacts facts = probeSoundFacts(file);
            const std::vector<float> expected =
                info.hasVideo ? audiotest::onPictureTime(audiotest::ffmpegSamples(file), facts.channels,
                                                         audiotest::soundLeadOverPicture(file, facts.rate))
                              : audiotest::ffmpegSamplesFromTimeZero(file);
            const int channels = +info.audioChannels;
            ASSERT_EQ(channels, facts.channels);
            const std::int64_t samples = static_cast<std::int64_t>(expected.size()) / channels;
            ASSERT_GT(samples, 0) << "told " << +info.audioDurationSamples << " samples of sound, the command line decodes none";
            // Exactly what decodes, but for the expected differences above.
            const ExpectedSoundLength length = expectedSoundLength(facts, samples);
            EXPECT_LE(std::llabs(+info.audioDurationSamples - length.samples), length.within)
                << "told " << +info.audioDurationSamples << " samples, expected " << length.samples << " (within "
                << length.within << "); the command line decodes " << samples;
            // Block after block from the start to the end, then a far jump back and the block after it.
            constexpr std::uint32_t block = 9601;
            std::int64_t firstWrong = -1;
            for (std::int64_t at = 0; at < samples && firstWrong < 0; at += block) {
                const simhost::AudioRead read = clip->readAudio(at, block);
                ASSERT_EQ(read.result, imNoErr) << "sound at " << at;
                const std::int64_t difference =
                    audiotest::firstDifference(read.interleaved(), slice(expected, channels, at, block));
                if (difference >= 0) firstWrong = at + difference / channels;
            }
            EXPECT_EQ(firstWrong, -1) << "the first sample that differs of " << samples;
            const std::int64_t jump = std::mt19937(77)() % samples;
            for (const std::int64_t at : {jump, std::int64_t{-1}}) {
                const simhost::AudioRead read = clip->readAudio(at, block);
                ASSERT_EQ(read.result, imNoErr);
                const std::int64_t from = at < 0 ? jump + block : at;
                EXPECT_EQ(audiotest::firstDifference(read.interleaved(), slice(expected, channels, from, block)), -1)
                    << "the block from " << from;
            }
        }
        EXPECT_TRUE(info.hasVideo || info.hasAudio);
        clip->close();
    }
    host.clearFrameCache();
    host.shutdown();
}

// Three suites, so that CTest runs them side by side.
INSTANTIATE_TEST_SUITE_P(Recorders, KindsTable, testing::ValuesIn(kRecorderRows), rowName);
INSTANTIATE_TEST_SUITE_P(Production, KindsTable, testing::ValuesIn(kProductionRows), rowName);
INSTANTIATE_TEST_SUITE_P(Distribution, KindsTable, testing::ValuesIn(kDistributionRows), rowName);

}  // namespace
