// Files whose picture times are not where a plain reading of the container puts them: a phone-like
// clip whose jittered last picture comes a little early on its frame's time and carries no
// duration; a fragmented MP4 with AAC as live recorders write it (no edit list, so the muxer moved
// the first picture back to 0 and stretched it); and one picture beside three seconds of sound in
// Matroska and MP4. Every frame is checked against FFmpeg's own decode, one picture per frame,
// read sequentially, in seeded random order and cold.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <tuple>

#include "ReadOracle.h"
#include "support/SoftTelecineMpeg2.h"
#include "support/TestSupport.h"

using namespace readtest;

namespace {

// Frame n is the file's n-th picture, however its order is read.
void expectEveryPictureAtItsFrame(const std::string& path, const Oracle& oracle) {
    std::string error;
    nr_file* file = openForRead(path, NrOpenOptions{}, &error);
    ASSERT_NE(file, nullptr) << error;
    const int pictures = static_cast<int>(oracle.frames.size());
    EXPECT_EQ(file->header.frameCount, pictures);
    auto check = [&](nr_file* reader, int n, const char* pattern) {
        const ReadOutcome got = readDecoded(reader, n);
        ASSERT_TRUE(got.result.ok()) << pattern << " frame " << n << ": " << got.result.details;
        EXPECT_EQ(got.md5, oracle.frames[static_cast<std::size_t>(n)].md5) << pattern << " frame " << n;
    };
    for (int n = 0; n < pictures; ++n) check(file, n, "sequential");
    std::mt19937 random(7);
    for (int i = 0; i < 80; ++i) check(file, static_cast<int>(random() % static_cast<unsigned>(pictures)), "random");
    closeFile(file);
    for (int n : {0, 1, 2, pictures / 2, pictures - 2, pictures - 1}) {
        nr_file* cold = openForRead(path, NrOpenOptions{}, &error);
        ASSERT_NE(cold, nullptr) << error;
        check(cold, n, "cold");
        closeFile(cold);
    }
}

TEST(PictureTimingFrames, JitteredPhoneClipAnswersItsLastFrame) {
    zeltest::TempDir folder;
    const std::string path = (folder.path() / "phone.mp4").string();
    // 300 pictures at 30 fps on a 1/90000 clock, a few ms of seeded jitter, the last 10 ms early;
    // with B-frames the last presented picture's packet carries no duration.
    ffmpegWhole({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30", "-frames:v", "300", "-vf",
            "settb=1/90000,setpts=N*3000+if(gt(N\\,0)\\,(random(0)-0.5)*900\\,0)+if(eq(N\\,299)\\,-900\\,0)",
            "-fps_mode", "passthrough", "-enc_time_base", "1/90000", "-c:v", "libx264", "-preset", "ultrafast", "-bf",
            "2", "-g", "30", "-threads", "2", "-pix_fmt", "yuv420p", "-video_track_timescale", "90000", path});
    const Oracle oracle = loadOracle(path, "yuv420p");
    ASSERT_EQ(oracle.frames.size(), 300u);
    expectEveryPictureAtItsFrame(path, oracle);
    // The fast strategy reading on to the end answers the last frame too.
    std::string error;
    nr_file* file = openForRead(path, NrOpenOptions{}, &error);
    ASSERT_NE(file, nullptr) << error;
    for (int n = 296; n < 300; ++n) {
        const ReadOutcome got = readDecoded(file, n, 1);
        EXPECT_TRUE(got.result.ok()) << "fast frame " << n << ": " << got.result.details;
    }
    closeFile(file);
}

TEST(PictureTimingFrames, LiveFormFragmentedMp4WithAacKeepsItsRate) {
    zeltest::TempDir folder;
    const std::string path = (folder.path() / "live.mp4").string();
    ffmpegWhole({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000", "-t", "6", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0",
            "-g", "30", "-threads", "2", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov",
            path});
    const Oracle oracle = loadOracle(path, "yuv420p");
    ASSERT_EQ(oracle.frames.size(), 180u);
    {
        std::string error;
        nr_file* file = openForRead(path, NrOpenOptions{}, &error);
        ASSERT_NE(file, nullptr) << error;
        EXPECT_EQ(file->header.frameRateNum, 30);
        EXPECT_EQ(file->header.frameRateDen, 1);
        closeFile(file);
    }
    expectEveryPictureAtItsFrame(path, oracle);
}

// A title card: one 0.04 s picture with 3 s of sound. Frame 0 is the picture, the clip runs as long
// as the file (so that a host keeps the picture beside the sound), and the frames after the
// picture lie past its end.
TEST(PictureTimingFrames, OnePictureBesideLongerSoundIsFrameZero) {
    zeltest::TempDir folder;
    for (const char* name : {"card.mkv", "card.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = (folder.path() / name).string();
        ffmpegWhole({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=0.04", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "libx264", "-preset", "ultrafast",
                "-threads", "2", "-pix_fmt", "yuv420p", "-c:a", "aac", path});
        const Oracle oracle = loadOracle(path, "yuv420p");
        ASSERT_EQ(oracle.frames.size(), 1u);
        std::string error;
        nr_file* file = openForRead(path, NrOpenOptions{}, &error);
        ASSERT_NE(file, nullptr) << error;
        EXPECT_EQ(file->header.frameCount, 75);
        const ReadOutcome first = readDecoded(file, 0);
        ASSERT_TRUE(first.result.ok()) << first.result.details;
        EXPECT_EQ(first.md5, oracle.frames[0].md5);
        for (int n : {1, 40, 74}) EXPECT_EQ(readDecoded(file, n).result.code, nrEof) << "frame " << n;
        EXPECT_EQ(readDecoded(file, 0).md5, oracle.frames[0].md5);
        closeFile(file);
    }
}

// Streams whose pictures lie on the grid of a standard rate that their stated or average rate
// does not give. At that rate every frame holds the latest picture on or before it (the command
// line's decode held on the grid), and every picture the stream holds is shown at some frame, the
// last one included.
struct GridClip {
    const char* name;
    std::vector<std::string> make;  // the ffmpeg arguments before the output path
    std::int64_t rateNum, rateDen;
    // Each frame the held grid's; else only every picture shown. A picture half a
    // period off the grid (a three-field picture's successor) may fall either side.
    bool sameFramesAsConstantRate = true;
    const char* pixFmt = "yuv420p";  // the decoder's own
};

void expectEveryPictureOnTheGrid(const std::string& path, const GridClip& clip) {
    const Oracle oracle = loadOracle(path, clip.pixFmt);
    const std::vector<std::string> expected =
        heldGridFrames(path, std::to_string(clip.rateNum) + "/" + std::to_string(clip.rateDen), clip.pixFmt);
    ASSERT_GT(oracle.frames.size(), 2u);
    ASSERT_GE(expected.size(), oracle.frames.size());
    std::string error;
    nr_file* file = openForRead(path, NrOpenOptions{}, &error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_EQ(file->header.frameRateNum, clip.rateNum);
    EXPECT_EQ(file->header.frameRateDen, clip.rateDen);
    // The grid may repeat the last picture for its duration; the clip reaches at least its first
    // frame.
    int frames = static_cast<int>(expected.size());
    while (frames > 1 && expected[static_cast<std::size_t>(frames - 2)] == expected[static_cast<std::size_t>(frames - 1)])
        --frames;
    EXPECT_GE(file->header.frameCount, frames);
    // Every described frame is read: the constant-rate output may leave the last picture out.
    frames = file->header.frameCount;
    std::set<std::string> shown;
    auto check = [&](nr_file* reader, int n, const char* pattern) {
        const ReadOutcome got = readDecoded(reader, n);
        ASSERT_TRUE(got.result.ok()) << pattern << " frame " << n << ": " << got.result.details;
        if (clip.sameFramesAsConstantRate && static_cast<std::size_t>(n) < expected.size())
            EXPECT_EQ(got.md5, expected[static_cast<std::size_t>(n)]) << pattern << " frame " << n;
        shown.insert(got.md5);
    };
    for (int n = 0; n < frames; ++n) check(file, n, "sequential");
    std::size_t unshown = 0;
    for (const OracleFrame& picture : oracle.frames) unshown += shown.count(picture.md5) == 0 ? 1 : 0;
    EXPECT_EQ(unshown, 0u) << "of " << oracle.frames.size() << " pictures";
    std::mt19937 random(11);
    for (int i = 0; i < 60; ++i) check(file, static_cast<int>(random() % static_cast<unsigned>(frames)), "random");
    closeFile(file);
    for (int n : {1, frames / 2, frames - 1}) {
        nr_file* cold = openForRead(path, NrOpenOptions{}, &error);
        ASSERT_NE(cold, nullptr) << error;
        check(cold, n, "cold");
        closeFile(cold);
    }
}

TEST(PictureTimingFrames, PicturesOnAStandardGridAreEachShown) {
    const GridClip clips[] = {
        // A screen capture at 60 fps that leaves frames out while nothing moves: it averages to 105/4.
        {"screen.mp4",
         {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=60:duration=10", "-vf",
          "select='lt(mod(n\\,100)\\,40)+not(mod(n\\,25))'", "-fps_mode", "passthrough", "-c:v", "libx264",
          "-preset", "ultrafast", "-bf", "0", "-g", "60", "-threads", "2", "-pix_fmt", "yuv420p"},
         60, 1},
        // A phone clip whose first picture is held for a second, then 60 fps, on a 1/600 clock.
        {"phone.mp4",
         {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=60", "-frames:v", "301", "-vf",
          "settb=1/60,setpts='if(eq(N\\,0)\\,0\\,N+59)'", "-fps_mode", "passthrough", "-c:v", "libx264",
          "-preset", "ultrafast", "-bf", "0", "-g", "60", "-threads", "2", "-pix_fmt", "yuv420p",
          "-video_track_timescale", "600"},
         60, 1},
        // Matroska without a frame duration, copied from an MP4: an output rate of 1000 fps is
        // finer than its millisecond clock, so the muxer writes none, and the demuxer estimates the
        // rate from the first blocks.
        {"ntsc60.mkv", {"-i", "ntsc60.mp4", "-c", "copy", "-r", "1000"}, 60000, 1001},
        {"film.mkv", {"-i", "film.mp4", "-c", "copy", "-r", "1000"}, 24000, 1001},
        // A phone's 240 fps clip on a 1/600 clock: its pictures last 3 and 2 ticks in turn.
        {"hfr.mp4",
         {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=240", "-frames:v", "480", "-vf",
          "settb=1/600,setpts='floor((5*N+1)/2)'", "-fps_mode", "passthrough", "-c:v", "libx264", "-preset",
          "ultrafast", "-bf", "0", "-g", "240", "-threads", "2", "-pix_fmt", "yuv420p", "-video_track_timescale",
          "600"},
         240, 1},
        // 1000 fps copied from Matroska into MP4: every picture a millisecond after the last, stated
        // at an average its muxer counted over 1.997 s.
        {"hfr1000.mp4", {"-i", "hfr1000.mkv", "-c", "copy"}, 1000, 1},
        // Animations whose pictures are held for different times, averaging to a rate that passes
        // over some of them: delays of 1, 2 and 3 tenths (on the 30 fps grid); the first picture
        // held 2 s, then 20 a second (on no standard grid: the pictures' spacing); delays of one and
        // two sevenths of a second (the coarsest standard rate that shows each; a picture between two
        // frames is shown at the nearer, where the constant-rate output may take the other).
        {"tenths.gif",
         {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10", "-frames:v", "30", "-vf",
          "settb=1/100,setpts='60*floor(N/3)+10*mod(N\\,3)+5*mod(N\\,3)*(mod(N\\,3)-1)'", "-fps_mode", "passthrough"},
         30, 1, true, "bgra"},
        {"held.gif",
         {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=20", "-frames:v", "30", "-vf",
          "settb=1/100,setpts='if(eq(N\\,0)\\,0\\,N*5+195)'", "-fps_mode", "passthrough"},
         20, 1, true, "bgra"},
        // Held a tenth of a second each, then a fiftieth from the 191st picture on: the delays of
        // all the pictures, not only of the first ones, choose the rate.
        {"late.gif",
         {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10", "-frames:v", "210", "-vf",
          "settb=1/100,setpts='if(lt(N\\,190)\\,10*N\\,1900+2*(N-190))'", "-fps_mode", "passthrough"},
         50, 1, true, "bgra"},
        {"tenths.apng",
         {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10", "-frames:v", "30", "-vf",
          "settb=1/100,setpts='60*floor(N/3)+10*mod(N\\,3)+5*mod(N\\,3)*(mod(N\\,3)-1)'", "-fps_mode", "passthrough",
          "-plays", "0"},
         30, 1, true, "rgb24"},
        {"sevenths.apng",
         {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10", "-frames:v", "30", "-vf",
          "settb=1/7,setpts='N+floor(N/2)'", "-fps_mode", "passthrough", "-enc_time_base", "1/7", "-plays", "0"},
         24, 1, false, "rgb24"},
    };
    zeltest::TempDir folder;
    for (const auto& [name, rate, pictures] :
         {std::tuple{"ntsc60.mp4", "60000/1001", "480"}, std::tuple{"film.mp4", "24000/1001", "192"},
          std::tuple{"hfr1000.mkv", "1000", "2000"}})
        ffmpegWhole({"-f", "lavfi", "-i", std::string("testsrc2=size=160x90:rate=") + rate, "-frames:v", pictures, "-c:v",
                "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "30", "-threads", "2", "-pix_fmt", "yuv420p",
                (folder.path() / name).string()});
    for (const GridClip& clip : clips) {
        SCOPED_TRACE(clip.name);
        const std::string path = (folder.path() / clip.name).string();
        std::vector<std::string> args = clip.make;
        for (std::string& arg : args)
            if (arg.size() > 4 && (arg.compare(arg.size() - 4, 4, ".mp4") == 0 || arg.compare(arg.size() - 4, 4, ".mkv") == 0))
                arg = (folder.path() / arg).string();
        args.push_back(path);
        ffmpegWhole(args);
        expectEveryPictureOnTheGrid(path, clip);
    }
}

// H.264 whose VUI states 30 fps, stamped at 12.5 pictures a second in MPEG-TS: described at the
// stated rate, every frame answers as the pictures held on that rate's grid, the last ones (past
// the last picture's stated duration, within the stamps' spacing) included.
TEST(PictureTimingFrames, StatedRateAboveTheStampedOneAnswersEveryFrame) {
    zeltest::TempDir folder;
    const std::string raw = (folder.path() / "vui30.h264").string();
    const std::string path = (folder.path() / "stamped.ts").string();
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30", "-frames:v", "60", "-c:v", "libx264", "-preset",
            "ultrafast", "-bf", "0", "-g", "30", "-threads", "2", "-pix_fmt", "yuv420p", "-f", "h264", raw});
    ffmpegWhole({"-i", raw, "-c", "copy", "-bsf:v", "setts=ts=N*7200+126000", "-f", "mpegts", path});
    expectEveryPictureOnTheGrid(path, GridClip{"stamped.ts", {}, 30, 1});
}

// Film coded with repeat-field flags in a program stream, as DVDs hold it (B pictures, the flags in
// display order): the sequence states 29.97 and the pictures last three fields and two in turn, so
// an average over the first pictures lands between the two rates. At the stated rate every film
// picture is shown, the last one included, over a short clip and a minute.
TEST(PictureTimingFrames, RepeatFieldFilmInAProgramStreamShowsEveryPicture) {
    zeltest::TempDir folder;
    for (const auto& [name, pictures] : {std::pair{"short.vob", "120"}, std::pair{"minute.vob", "1439"}}) {
        SCOPED_TRACE(name);
        const std::string film = (folder.path() / "film.m2v").string();
        const std::string telecined = (folder.path() / "telecined.m2v").string();
        const std::string path = (folder.path() / name).string();
        ffmpegWhole({"-f", "lavfi", "-i", "testsrc2=size=160x96:rate=24000/1001", "-frames:v", pictures, "-c:v",
                "mpeg2video", "-bf", "2", "-g", "12", "-b:v", "1M", "-pix_fmt", "yuv420p", "-f", "mpeg2video", film});
        {
            std::ofstream out(telecined, std::ios::binary);
            out << zeltest::withRepeatedFields(zeltest::readFileBytes(film));
        }
        // The raw stream's times come from its flags as FFmpeg's parser reads them.
        ffmpegWhole({"-fflags", "+genpts", "-r", "30000/1001", "-i", telecined, "-c", "copy", "-f", "vob", path});
        expectEveryPictureOnTheGrid(path, GridClip{name, {}, 30000, 1001, false});
    }
}

}  // namespace
