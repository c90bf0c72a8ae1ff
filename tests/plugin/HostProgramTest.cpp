// The host program end to end: it loads the modules from a plug-in folder of copies and imports
// real media through them; every frame is checked against FFmpeg's own decode.
#include "PluginTestSupport.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

extern "C" {
#include <libavutil/md5.h>
}

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

using namespace plugintest;

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) out.push_back(line);
    return out;
}

// Frame index -> MD5 of FFmpeg's decode of the first video stream (framemd5, no conversion).
std::map<int64_t, std::string> oracleFrameMd5(const std::string& file)
{
    const ChildOutput output = runChild({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:v:0",
                                         "-f", "framemd5", "-"});
    std::map<int64_t, std::string> md5s;
    int64_t index = 0;
    for (const std::string& line : lines(output.out)) {
        if (line.empty() || line[0] == '#') continue;
        md5s[index++] = line.substr(line.rfind(',') + 2);
    }
    return md5s;
}

// "frame N FORMAT WxH md5 HEX T ms" -> N, HEX.
std::map<int64_t, std::string> hostFrameMd5(const std::string& out)
{
    std::map<int64_t, std::string> md5s;
    for (const std::string& line : lines(out)) {
        std::istringstream words(line);
        std::string word, format, size, md5Word, md5;
        int64_t frame = -1;
        if (words >> word >> frame >> format >> size >> md5Word >> md5 && word == "frame") md5s[frame] = md5;
    }
    return md5s;
}

// "refused frame N: ..." -> N, in the order read.
std::vector<int64_t> hostRefusedFrames(const std::string& out)
{
    std::vector<int64_t> refused;
    for (const std::string& line : lines(out)) {
        long long frame = -1;
        if (std::sscanf(line.c_str(), "refused frame %lld:", &frame) == 1) refused.push_back(frame);
    }
    return refused;
}

// MD5 of FFmpeg's decode of the first audio stream as little-endian floats, interleaved, cut to
// `samples` samples per channel.
std::string oracleAudioMd5(const std::string& file, int64_t samples, int channels)
{
    const ChildOutput output = runChild({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:a:0",
                                         "-c:a", "pcm_f32le", "-f", "f32le", "-"});
    const size_t bytes = std::min(output.out.size(), size_t(samples) * size_t(channels) * sizeof(float));
    uint8_t digest[16];
    av_md5_sum(digest, reinterpret_cast<const uint8_t*>(output.out.data()), int(bytes));
    std::string text;
    for (uint8_t b : digest) {
        static const char* const hex = "0123456789abcdef";
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

// "frame N FORMAT WxH md5 HEX T ms" -> "N FORMAT WxH HEX", in the order read (repeats kept).
std::vector<std::string> hostFrameLines(const std::string& out)
{
    std::vector<std::string> read;
    for (const std::string& line : lines(out)) {
        std::istringstream words(line);
        std::string word, frame, format, size, md5Word, md5;
        if (words >> word >> frame >> format >> size >> md5Word >> md5 && word == "frame") {
            read.push_back(frame + " " + format + " " + size + " " + md5);
        }
    }
    return read;
}

std::string lastLine(const std::string& text)
{
    const std::vector<std::string> all = lines(text);
    return all.empty() ? std::string() : all.back();
}

}  // namespace

TEST(HostProgram, ImportsAFileThroughTheModulesAndDeliversFFmpegsFrames)
{
    PluginFolder folder({kModule, kHpModule, kCore});
    const std::string file = fixture("h264_aac.mp4");
    const ChildOutput output = runHost(folder, {"--fresh-buffers", "--format",
                                                "YUV_420_MPEG4_FRAME_PICTURE_PLANAR_8u_709", "--frames",
                                                "0,1,37,50,99", "--audio", file});
    ASSERT_EQ(output.status, 0) << output.err;

    rapidjson::Document description;
    description.Parse(lines(output.out).at(0).c_str());
    ASSERT_TRUE(description.IsObject()) << output.out;
    EXPECT_STREQ(description["result"].GetString(), "imNoErr");
    EXPECT_EQ(description["width"].GetInt(), 320);
    EXPECT_EQ(description["height"].GetInt(), 240);
    EXPECT_EQ(description["frameRate"][0].GetInt(), 25);
    EXPECT_EQ(description["frameRate"][1].GetInt(), 1);
    EXPECT_EQ(description["frameCount"].GetInt64(), 100);
    EXPECT_TRUE(description["hasAudio"].GetBool());
    EXPECT_EQ(description["audioChannels"].GetInt(), 1);
    EXPECT_EQ(description["audioSampleRate"].GetDouble(), 48000.0);

    const std::map<int64_t, std::string> oracle = oracleFrameMd5(file);
    const std::map<int64_t, std::string> delivered = hostFrameMd5(output.out);
    ASSERT_EQ(delivered.size(), 5u) << output.out;
    for (const auto& [frame, md5] : delivered) {
        EXPECT_EQ(md5, oracle.at(frame)) << "frame " << frame;
    }
    // The audio is FFmpeg's decode over the duration the description gives.
    const int64_t samples = description["audioDurationSamples"].GetInt64();
    const std::string audioLine = "audio 1 channels 48000 Hz " + std::to_string(samples) + " samples md5 " +
                                  oracleAudioMd5(file, samples, 1);
    EXPECT_NE(output.out.find("\n" + audioLine + "\n"), std::string::npos) << output.out;
}

// The host program reuses the frame buffers it takes back unless told to make a fresh one per frame;
// the pixels are the same either way, also for repeated frames that the host's cache hands out
// again while the buffers go round the pool.
TEST(HostProgram, PooledAndFreshFrameBuffersDeliverTheSamePixels)
{
    struct Case {
        const char* file;
        const char* format;
        const char* frames;
        size_t reads;
    };
    const Case cases[] = {
        {"h264_aac.mp4", "BGRA_4444_8u", "seq", 100},  // the importer answers with planar YUV
        {"vp9_alpha.webm", "BGRA_4444_8u", "seq", 25},  // packed, bottom-up
        {"hevc_main10.mp4", "YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709", "seq", 75},
        {"h264_aac.mp4", "YUV_420_MPEG4_FRAME_PICTURE_PLANAR_8u_709", "0,1,2,3,3,7,4,4,0,0", 10},
    };
    PluginFolder folder({kModule, kHpModule, kCore});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.format + " " + c.frames);
        const std::vector<std::string> common{"--no-describe", "--format", c.format, "--frames", c.frames,
                                              fixture(c.file)};
        std::vector<std::string> fresh{"--fresh-buffers"};
        fresh.insert(fresh.end(), common.begin(), common.end());
        const ChildOutput pooledRun = runHost(folder, common);
        const ChildOutput freshRun = runHost(folder, fresh);
        ASSERT_EQ(pooledRun.status, 0) << pooledRun.err;
        ASSERT_EQ(freshRun.status, 0) << freshRun.err;
        const std::vector<std::string> pooled = hostFrameLines(pooledRun.out);
        EXPECT_EQ(pooled.size(), c.reads) << pooledRun.out;
        EXPECT_EQ(pooled, hostFrameLines(freshRun.out));
    }
}

TEST(HostProgram, RandomFramesAreReproducibleAndPngsAreWritten)
{
    PluginFolder folder({kModule, kHpModule, kCore});
    const std::string file = fixture("h264_aac.mp4");
    const std::string pngFolder = folder.path() + "/png";
    const ChildOutput first = runHost(folder, {"--no-describe", "--frames", "rand", "4", "7", "--png", pngFolder, file});
    const ChildOutput second = runHost(folder, {"--no-describe", "--frames", "rand", "4", "7", file});
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;
    const std::map<int64_t, std::string> a = hostFrameMd5(first.out);
    EXPECT_EQ(a, hostFrameMd5(second.out));
    ASSERT_FALSE(a.empty());

    const std::string png = pngFolder + "/frame-" + std::string(6 - std::to_string(a.begin()->first).size(), '0') +
                            std::to_string(a.begin()->first) + ".png";
    const rapidjson::Document probe = probeJson(png, {"-show_streams"});
    ASSERT_TRUE(probe.HasMember("streams")) << png;
    EXPECT_STREQ(probe["streams"][0]["codec_name"].GetString(), "png");
    EXPECT_EQ(probe["streams"][0]["width"].GetInt(), 320);
}

TEST(HostProgram, BadInputEndsWithOneClearLineAndAFailure)
{
    PluginFolder folder({kModule, kHpModule, kCore});
    const std::string notClaimed = folder.path() + "/notes.txt";
    std::ofstream(notClaimed) << "not media\n";

    const ChildOutput missing = runHost(folder, {folder.path() + "/missing.mp4"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(lines(missing.err), std::vector<std::string>{"zelkor-host: no such file: " + folder.path() + "/missing.mp4"});

    const ChildOutput unclaimed = runHost(folder, {notClaimed});
    EXPECT_EQ(unclaimed.status, 1);
    EXPECT_EQ(lastLine(unclaimed.err), "zelkor-host: no module claims " + notClaimed);

    const ChildOutput broken = runHost(folder, {fixture("garbage.mkv")});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(lastLine(broken.err).rfind("zelkor-host: " + fixture("garbage.mkv") + ": imGetInfo8 answered ", 0), 0u)
        << broken.err;

    // Nothing to import: the module's message, then the host's line with the code.
    for (const char* name : {"nothing_subtitles.mkv", "nothing_lyrics.mkv"}) {
        const ChildOutput nothing = runHost(folder, {fixture(name)});
        EXPECT_EQ(nothing.status, 1);
        EXPECT_EQ(lastLine(nothing.err), "zelkor-host: " + fixture(name) +
                                             ": imGetInfo8 answered imFileHasNoImportableStreams (32)")
            << nothing.err;
        EXPECT_NE(nothing.err.find("Nothing to import in file " + fixture(name)), std::string::npos) << nothing.err;
    }

    const ChildOutput badFormat = runHost(folder, {"--format", "NOPE", fixture("h264_aac.mp4")});
    EXPECT_EQ(badFormat.status, 2);
    EXPECT_EQ(lines(badFormat.err).at(0), "zelkor-host: unknown pixel format: NOPE");
}

TEST(HostProgram, TheHighPriorityModulesCallsCarryTheByteOne)
{
    // The stand-in core answers imInit with the priority 1000 + the module byte.
    PluginFolder folder({kModule, kHpModule, kFakeCore});
    const ChildOutput output = runHost(folder, {"--verbose", fixture("h264_aac.mp4")});
    EXPECT_NE(output.err.find("registered ZelkorAdobe.so priority 1000,"), std::string::npos) << output.err;
    EXPECT_NE(output.err.find("registered ZelkorAdobeHP.so priority 1001,"), std::string::npos) << output.err;
    EXPECT_EQ(output.status, 1);
}

TEST(HostProgram, AModuleWithoutTheCoreLibraryBesideItDoesNotLoad)
{
    PluginFolder folder({kModule});
    const ChildOutput output = runHost(folder, {fixture("h264_aac.mp4")});
    EXPECT_EQ(output.status, 1);
    EXPECT_NE(output.err.find("zelkor-host: cannot load ZelkorAdobe.so: "), std::string::npos) << output.err;
    EXPECT_NE(output.err.find("libZelkorAdobeBase.so: cannot open shared object file"), std::string::npos)
        << output.err;
    EXPECT_EQ(lastLine(output.err), "zelkor-host: no importer module could be loaded from " + folder.path());
}

namespace {

// Frame number -> MD5 of the pictures FFmpeg's decode of the first video stream gives, placed by
// their time stamps (a packet the decoder refuses leaves its frame out, not the frames after it).
std::map<int64_t, std::string> oracleFrameMd5ByTime(const std::string& file)
{
    const ChildOutput output = runChild({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", file, "-map",
                                         "0:v:0", "-fps_mode", "passthrough", "-f", "framemd5", "-"});
    std::map<int64_t, std::string> md5s;
    int64_t first = -1;
    for (const std::string& line : lines(output.out)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string stream, dts, pts;
        std::getline(fields, stream, ',');
        std::getline(fields, dts, ',');
        std::getline(fields, pts, ',');
        const int64_t time = std::stoll(pts);
        if (first < 0) first = time;
        md5s[time - first] = line.substr(line.rfind(',') + 2);
    }
    return md5s;
}

}  // namespace

// A VP9 WebM whose frame 5 has its header damaged, as bad storage or a broken download leaves it:
// the decoder refuses it and cannot go on before the next keyframe (24). The decoder that met the
// damage is replaced when the host jumps; VP9's decoder has no private options, and reading one
// from it took the host down. The pictures before the damage and from the next keyframe on are
// FFmpeg's, read before and after the jumps that replace the decoder.
TEST(HostProgram, DamagedVp9WebmNeitherTakesTheHostDownNorLosesItsUndamagedPictures)
{
    PluginFolder folder({kModule, kHpModule, kCore});
    const std::string whole = folder.path() + "/whole.webm";
    const std::string damaged = folder.path() + "/damaged.webm";
    const ChildOutput made = runChild({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc2=size=320x240:rate=24", "-frames:v", "48", "-c:v", "libvpx-vp9",
                                       "-deadline", "realtime", "-cpu-used", "8", "-g", "24", "-threads", "1",
                                       "-pix_fmt", "yuv420p", "-fflags", "+bitexact", "-f", "webm", whole});
    ASSERT_EQ(made.status, 0) << made.err;
    const rapidjson::Document probe = probeJson(whole, {"-select_streams", "v:0", "-show_packets"});
    const auto& packets = probe["packets"];
    ASSERT_EQ(packets.Size(), 48u);
    ASSERT_NE(std::string(packets[24]["flags"].GetString()).find('K'), std::string::npos);
    std::string bytes;
    {
        std::ifstream in(whole, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The frame's marker bits, in its first byte (a Matroska block's 4 header bytes before it).
    const size_t damagedAt = size_t(std::stoll(packets[5]["pos"].GetString())) + 4;
    ASSERT_LT(damagedAt, bytes.size());
    bytes[damagedAt] = char(uint8_t(bytes[damagedAt]) ^ 0xc0);
    std::ofstream(damaged, std::ios::binary) << bytes;

    const std::map<int64_t, std::string> oracle = oracleFrameMd5ByTime(damaged);
    ASSERT_EQ(oracle.count(5), 0u) << "FFmpeg's decoder must refuse the damaged frame";
    const auto undamaged = [](int64_t frame) { return frame < 5 || frame >= 24; };

    // The damaged frame first, then jumps back and on; then a jump on first, the damage met after.
    const char* const orders[] = {"0,5,30,3,40,24,1", "0,30,12,47,26,4"};
    for (const char* order : orders) {
        SCOPED_TRACE(order);
        const ChildOutput output = runHost(folder, {"--no-describe", "--format",
                                                    "YUV_420_MPEG4_FRAME_PICTURE_PLANAR_8u_709", "--frames", order,
                                                    damaged});
        // The host goes on to the end past a damaged frame refused, closes the clip and gets
        // everything back; it never dies.
        ASSERT_TRUE(output.status == 0 || output.status == 3) << output.status << "\n" << output.err;
        const std::map<int64_t, std::string> delivered = hostFrameMd5(output.out);
        EXPECT_TRUE(delivered.count(0)) << output.out;
        for (const auto& [frame, md5] : delivered) {
            if (!undamaged(frame)) continue;
            ASSERT_TRUE(oracle.count(frame)) << "frame " << frame;
            EXPECT_EQ(md5, oracle.at(frame)) << "frame " << frame;
        }
    }
}

namespace {

struct VpxDamageCase {
    const char* name;
    const char* encoder;
    bool pictureData;  // bytes inside frame 5's picture data changed, else its header bits broken
};

// A 48-frame WebM (keyframes 0 and 24) from `encoder`, with frame 5 damaged as the case says.
std::string makeDamagedVpxWebm(const PluginFolder& folder, const VpxDamageCase& damage)
{
    const std::string whole = folder.path() + "/" + damage.name + "-whole.webm";
    const std::string damaged = folder.path() + "/" + damage.name + ".webm";
    const ChildOutput made = runChild({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc2=size=320x240:rate=24", "-frames:v", "48", "-c:v", damage.encoder,
                                       "-deadline", "realtime", "-cpu-used", "8", "-g", "24", "-threads", "1",
                                       "-pix_fmt", "yuv420p", "-fflags", "+bitexact", "-f", "webm", whole});
    EXPECT_EQ(made.status, 0) << made.err;
    const rapidjson::Document probe = probeJson(whole, {"-select_streams", "v:0", "-show_packets"});
    EXPECT_EQ(probe["packets"].Size(), 48u);
    const auto& packet = probe["packets"][5];
    std::string bytes;
    {
        std::ifstream in(whole, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A Matroska block's 4 header bytes come before the frame.
    const size_t start = size_t(std::stoll(packet["pos"].GetString())) + 4;
    const size_t size = size_t(std::stoll(packet["size"].GetString()));
    if (damage.pictureData) {
        for (size_t at = start + size / 2; at < start + size / 2 + 8; ++at) bytes.at(at) ^= char(0x5a);
    } else {
        bytes.at(start) ^= char(0xc0);
    }
    std::ofstream(damaged, std::ios::binary) << bytes;
    return damaged;
}

// Frames first..last read in turn by the host in one clip; a frame refused (reported in its place,
// the host goes on) is marked "". The host must close the clip and get everything back.
std::map<int64_t, std::string> hostReadsInTurn(const PluginFolder& folder, const std::string& file, int64_t first,
                                               int64_t last)
{
    std::string order;
    for (int64_t frame = first; frame <= last; ++frame) order += (order.empty() ? "" : ",") + std::to_string(frame);
    const ChildOutput output = runHost(
        folder, {"--no-describe", "--format", "YUV_420_MPEG4_FRAME_PICTURE_PLANAR_8u_709", "--frames", order, file});
    EXPECT_TRUE(output.status == 0 || output.status == 3) << output.status << "\n" << output.err;
    std::map<int64_t, std::string> answered = hostFrameMd5(output.out);
    for (const int64_t frame : hostRefusedFrames(output.out)) answered[frame] = "";
    return answered;
}

}  // namespace

// Damaged VP9 WebM files: every frame the host reads is FFmpeg's picture for that frame (by its time
// stamp) or refused, never another frame's picture; read in turn and cold. Without alpha FFmpeg's own
// decoder decodes them, so every frame FFmpeg decodes is answered. A picture the decoder refuses
// (its header broken) leaves its frame refused, not the picture before in its place; and the
// pictures after it are a one-thread decode's, which is the same on every run (frame threads give
// pictures that depend on their timing after a refused one).
TEST(HostProgram, DamagedVpxWebmAnswersEveryFrameAsFfmpegDecodesIt)
{
    PluginFolder folder({kModule, kHpModule, kCore});
    const VpxDamageCase cases[] = {
        {"vp9-picture", "libvpx-vp9", true},
        {"vp9-header", "libvpx-vp9", false},
    };
    for (const VpxDamageCase& damage : cases) {
        SCOPED_TRACE(damage.name);
        const std::string file = makeDamagedVpxWebm(folder, damage);
        const std::map<int64_t, std::string> oracle = oracleFrameMd5ByTime(file);
        ASSERT_GE(oracle.size(), 40u);
        const std::map<int64_t, std::string> inTurn = hostReadsInTurn(folder, file, 0, 47);
        for (int64_t frame = 0; frame < 48; ++frame) {
            const auto answered = inTurn.find(frame);
            ASSERT_NE(answered, inTurn.end()) << "frame " << frame;
            const auto expected = oracle.find(frame);
            EXPECT_EQ(answered->second, expected == oracle.end() ? "" : expected->second) << "frame " << frame;
        }
        for (const int64_t frame : {5, 10, 20, 30}) {
            const ChildOutput cold = runHost(folder, {"--no-describe", "--format",
                                                      "YUV_420_MPEG4_FRAME_PICTURE_PLANAR_8u_709", "--frames",
                                                      std::to_string(frame), file});
            const std::map<int64_t, std::string> answered = hostFrameMd5(cold.out);
            const auto expected = oracle.find(frame);
            EXPECT_EQ(answered.count(frame) ? answered.at(frame) : "", expected == oracle.end() ? "" : expected->second)
                << "cold frame " << frame << "\n" << cold.err;
        }
    }
}
