// Files at rest whose last video packet is cut inside a picture, as a crashed recorder or an
// interrupted copy leaves them: an FLV and a fragmented MP4 (H.264 with B-frames) cut inside a
// packet that the decoder then refuses, and a transport stream from x264's fastest preset (no
// B-frames) cut inside the packet of the keyframe at frame 100, which the decoder conceals. The
// damage is that packet's alone: every frame FFmpeg's own decode of the file shows a picture for
// reads as that picture, cold and in one clip in any order (the damaged picture asked first, the
// frames before it backwards, then the start); the damaged picture itself may be answered or
// refused. The reference path, which numbers frames by counting FFmpeg's pictures, reads them the
// same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ProbeOracle.h"
#include "ReadOracle.h"
#include "engine/read/FrameRead.h"
#include "engine/state/FrameRequest.h"
#include "engine/timing/Timestamps.h"
#include "foundation/PixelFormat.h"
#include "support/TestSupport.h"

using namespace readtest;
namespace fs = std::filesystem;

struct CutPacketCase {
    const char* name;
    const char* extension;
    std::vector<std::string> encode;  // the encoder and muxer arguments, before the output path
    int cutPacket;                    // the video packet cut in the middle, in decode order
    bool cutPictureConcealed;         // the decoder conceals the cut picture (a keyframe) instead of refusing it
};

namespace {


// 640x360 at 25 fps: the size at which the engine decodes with frame threads, where a refused
// packet's error comes out of the receive call.
std::vector<std::string> cutPacketSource() {
    return {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000", "-t", "6", "-threads", "1", "-pix_fmt", "yuv420p",
            "-c:a", "aac", "-b:a", "64k", "-fflags", "+bitexact"};
}

const CutPacketCase kCutPacketCases[] = {
    {"flv_b_frames", ".flv",
     {"-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-bf", "2", "-f", "flv"}, 99, false},
    {"fragmented_mp4_b_frames", ".mp4",
     {"-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-bf", "2", "-movflags",
      "frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "1000000", "-f", "mp4"},
     99, false},
    {"transport_stream_ultrafast_keyframe", ".ts",
     {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-bf", "0", "-f", "mpegts"}, 100, true},
};

// The byte in the middle of the video packet `index` (decode order); 0 when ffprobe does not list it.
std::size_t middleOfVideoPacket(const fs::path& path, int index) {
    const rapidjson::Document probe = probeJson(path.string(), {"-select_streams", "v:0", "-show_packets"});
    const auto packets = probe["packets"].GetArray();
    if (index < 0 || static_cast<rapidjson::SizeType>(index) >= packets.Size()) return 0;
    const auto& packet = packets[static_cast<rapidjson::SizeType>(index)];
    return static_cast<std::size_t>(std::atoll(packet["pos"].GetString()) + std::atoll(packet["size"].GetString()) / 2);
}

std::vector<int> framesFrom(int first, int last, int step) {
    std::vector<int> frames;
    for (int n = first; step > 0 ? n <= last : n >= last; n += step) frames.push_back(n);
    return frames;
}

}  // namespace

class FileCutInsideLastPacket : public ::testing::TestWithParam<CutPacketCase> {
protected:
    void SetUp() override {
        const CutPacketCase& c = GetParam();
        const fs::path whole = folder_.path() / (std::string("whole") + c.extension);
        path_ = folder_.path() / (std::string("cut") + c.extension);
        std::vector<std::string> args = cutPacketSource();
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        args.push_back(whole.string());
        ASSERT_TRUE(ffmpeg(args));
        const std::size_t cut = middleOfVideoPacket(whole, c.cutPacket);
        ASSERT_GT(cut, 0u);
        zeltest::writeBytes(path_, zeltest::readFileBytes(whole).substr(0, cut));
        zeltest::dateBack(path_);
        oracle_ = loadOracle(path_.string(), "yuv420p");
        ASSERT_GT(oracle_.frames.size(), 90u);
        std::string error;
        nr_file* probe = openForRead(path_.string(), NrOpenOptions{}, &error);
        ASSERT_NE(probe, nullptr) << error;
        described_ = probe->header.frameCount;
        std::vector<int> unpictured;
        for (int n = 0; n < described_; ++n) {
            if (exactPicture(probe, n) >= 0) lastPictured_ = n;
            else unpictured.push_back(n);
        }
        closeFile(probe);
        ASSERT_GE(described_, lastPictured_ + 1);
        // The refused packet's picture: the last frame time FFmpeg shows no picture for before its
        // last picture (a B-frame's), else the one after it.
        cutFrame_ = lastPictured_ + 1;
        if (GetParam().cutPictureConcealed) cutFrame_ = lastPictured_;
        else
            for (int n : unpictured)
                if (n < lastPictured_) cutFrame_ = n;
    }

    // The index of FFmpeg's picture presented exactly at frame n's time; -1 when it shows none there.
    int exactPicture(nr_file* file, int n) const {
        const std::int64_t at = frameToTimestamp(file, n);
        for (std::size_t i = 0; i < oracle_.frames.size(); ++i)
            if (oracle_.frames[i].pts == at) return static_cast<int>(i);
        return -1;
    }

    // FFmpeg's picture a read of frame n must give: the one at frame n's time, or on the reference
    // path, which numbers frames by counting them, the (n+1)-th; -1 for none, or for the damaged
    // picture, which may be answered with what the decoder concealed or refused.
    int expectedPicture(nr_file* file, int n, bool reference) const {
        const int picture = reference ? (n < static_cast<int>(oracle_.frames.size()) ? n : -1) : exactPicture(file, n);
        const bool damaged = GetParam().cutPictureConcealed && picture == static_cast<int>(oracle_.frames.size()) - 1;
        return damaged ? -1 : picture;
    }

    // Reads the frames in order through one clip; every frame FFmpeg shows a picture for must read
    // as that picture. The count of wrong or refused answers.
    int readInOrder(nr_file* file, const std::vector<int>& frames, bool reference, const std::string& how) const {
        int faults = 0;
        for (int n : frames) {
            const ReadOutcome got =
                reference ? readAsYuv420(file, n, frameReadReferenceAccurate) : readDecoded(file, n);
            const int picture = expectedPicture(file, n, reference);
            if (picture < 0) continue;
            const bool right = got.result.ok() && got.md5 == oracle_.frames[static_cast<std::size_t>(picture)].md5;
            faults += right ? 0 : 1;
            EXPECT_TRUE(got.result.ok()) << how << ": frame " << n << " refused, code " << got.result.code;
            EXPECT_TRUE(!got.result.ok() || right) << how << ": frame " << n << " answered with another picture";
        }
        return faults;
    }

    // The frames read in one clip each (the cut picture first, backwards, the end then the start,
    // forward), then the last ones cold. The count of wrong or refused answers.
    int readEveryOrder(bool reference) const {
        const int end = described_ - 1;
        std::vector<int> damagedFirst = {cutFrame_};
        for (int n : framesFrom(cutFrame_ - 4, end, 1)) damagedFirst.push_back(n);
        const std::vector<int> orders[] = {
            damagedFirst,
            framesFrom(end, end - 12, -1),
            {end, cutFrame_ - 1, 0, 1, 50, cutFrame_ - 3, end - 1},
            framesFrom(cutFrame_ - 12, end, 1),
        };
        std::string error;
        int faults = 0;
        for (const std::vector<int>& order : orders) {
            nr_file* file = openForRead(path_.string(), NrOpenOptions{}, &error);
            EXPECT_NE(file, nullptr) << error;
            if (file == nullptr) return faults + 1;
            faults += readInOrder(file, order, reference, "in one clip from frame " + std::to_string(order.front()));
            closeFile(file);
        }
        for (int n = cutFrame_ - 4; n <= end; ++n) {
            nr_file* cold = openForRead(path_.string(), NrOpenOptions{}, &error);
            EXPECT_NE(cold, nullptr) << error;
            if (cold == nullptr) return faults + 1;
            faults += readInOrder(cold, {n}, reference, "cold");
            closeFile(cold);
        }
        return faults;
    }

    zeltest::TempDir folder_;
    fs::path path_;
    Oracle oracle_;
    int described_ = 0;
    int lastPictured_ = -1;
    int cutFrame_ = -1;  // the frame whose time the cut picture shows
};

TEST_P(FileCutInsideLastPacket, EveryPictureBeforeTheCutReadsRightColdAndInAnyOrder) {
    const int faults = readEveryOrder(false);
    std::printf("%s: %d wrong or refused answers\n", GetParam().name, faults);
}

TEST_P(FileCutInsideLastPacket, ReferencePathCountsEveryPictureBeforeTheCut) {
    const int faults = readEveryOrder(true);
    std::printf("%s, reference path: %d wrong or refused answers\n", GetParam().name, faults);
}

INSTANTIATE_TEST_SUITE_P(Files, FileCutInsideLastPacket, ::testing::ValuesIn(kCutPacketCases),
                         [](const ::testing::TestParamInfo<CutPacketCase>& info) {
                             return std::string(info.param.name);
                         });
