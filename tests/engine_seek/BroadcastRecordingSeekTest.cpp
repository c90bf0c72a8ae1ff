// Broadcast recordings as receivers write them, read cold (a fresh object per read) and checked
// against the ffmpeg command line's constant-rate output (-fps_mode cfr): a drop-out in mid-GOP
// (bytes lost, the packet after the hole corrupt), a recording that starts mid-GOP shortly before
// the 33-bit clock wraps, and a short forward jump soon after opening a short-GOP MPEG-TS. The cost
// of a read is the number of packets the decoder took, which does not depend on the machine's load.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ProbeOracle.h"
#include "ReadOracle.h"
#include "support/TestSupport.h"

using namespace readtest;

namespace {

void ffmpeg(const std::vector<std::string>& args) {
    std::string error;
    ASSERT_TRUE(runFfmpeg(args, &error)) << error;
}

struct VideoPacket {
    double pts = 0;
    std::int64_t pos = 0;
    bool keyframe = false;
};

// The video packets in file order with their byte positions.
std::vector<VideoPacket> videoPackets(const std::string& path) {
    const ChildOutput child = runChild({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "packet=pts_time,pos,flags", "-of", "csv=p=0", path});
    EXPECT_EQ(child.status, 0) << child.err;
    std::vector<VideoPacket> packets;
    std::istringstream lines(child.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string pts, pos, flags;
        std::getline(fields, pts, ',');
        std::getline(fields, pos, ',');
        std::getline(fields, flags, ',');
        packets.push_back({std::stod(pts), std::stoll(pos), flags.find('K') != std::string::npos});
    }
    return packets;
}

// The byte of the TS packet that carries part of the video packet, a few TS packets in.
std::int64_t insideVideoPacket(const VideoPacket& packet, int tsPackets) { return packet.pos / 188 * 188 + 188 * tsPackets; }

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

struct ColdRead {
    ReadOutcome outcome;
    std::int64_t packetsSent = 0;
};

ColdRead readCold(const std::string& path, int n) {
    std::string error;
    nr_file* file = openForRead(path, NrOpenOptions{}, &error);
    EXPECT_NE(file, nullptr) << error;
    ColdRead read;
    if (file == nullptr) return read;
    read.outcome = readDecoded(file, n);
    read.packetsSent = file->nr_video_stream.run.videoPacketsSent;
    closeFile(file);
    return read;
}

TEST(BroadcastRecordingSeek, PictureInsideADropOutCostsAboutAColdReadBesideIt) {
    zeltest::TempDir folder;
    const std::string source = (folder.path() / "source.ts").string(), path = (folder.path() / "dropout.ts").string();
    // MPEG-2 with MP2 as a DVB receiver records it: groups of 12, two B-frames.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=20", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:duration=20", "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v",
            "800k", "-threads", "1", "-c:a", "mp2", "-b:a", "128k", "-f", "mpegts", source});
    // The signal lost from inside a picture 6.6 s in to inside one 10.6 s in: four seconds of bytes.
    const std::vector<VideoPacket> packets = videoPackets(source);
    auto firstNonKeyFrom = [&](double seconds) {
        for (const VideoPacket& p : packets)
            if (p.pts >= packets.front().pts + seconds && !p.keyframe) return p;
        return packets.back();
    };
    const std::int64_t holeStart = insideVideoPacket(firstNonKeyFrom(6.6), 3);
    const std::int64_t holeEnd = insideVideoPacket(firstNonKeyFrom(10.6), 2);
    const std::string bytes = zeltest::readFileBytes(source);
    writeBytes(path, bytes.substr(0, static_cast<std::size_t>(holeStart)) + bytes.substr(static_cast<std::size_t>(holeEnd)));

    const std::vector<std::string> expected = constantRateFrames(path);
    ASSERT_GT(expected.size(), 400u);
    FrameCacheSwitch cacheOff(false);
    // Beside the hole: the last group before it, and the first after it has settled.
    const ColdRead before = readCold(path, 160);
    ASSERT_TRUE(before.outcome.result.ok()) << before.outcome.result.details;
    EXPECT_EQ(before.outcome.md5, expected[160]);
    const ColdRead after = readCold(path, 280);
    ASSERT_TRUE(after.outcome.result.ok()) << after.outcome.result.details;
    EXPECT_EQ(after.outcome.md5, expected[280]);
    const std::int64_t beside = std::max(before.packetsSent, after.packetsSent);
    // Inside the hole: the held picture, at about the cost of a read beside it.
    for (int n : {168, 200, 250}) {
        const ColdRead inside = readCold(path, n);
        ASSERT_TRUE(inside.outcome.result.ok()) << "frame " << n << ": " << inside.outcome.result.details;
        EXPECT_EQ(inside.outcome.md5, expected[static_cast<std::size_t>(n)]) << "frame " << n;
        EXPECT_LE(inside.packetsSent, 4 * beside) << "frame " << n << " decoded from far before the hole";
    }
}

// A recording cut mid-GOP (from inside its second group of 25) whose clock starts at the given
// second; the wrap of the 33-bit clock lies 95,443.7 s in.
std::string midGopRecording(const zeltest::TempDir& folder, const std::string& codec, const std::string& offset) {
    const std::string whole = (folder.path() / (codec + "_" + offset + "_whole.ts")).string();
    const std::string path = (folder.path() / (codec + "_" + offset + ".ts")).string();
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=8", "-c:v", codec, "-g", "25", "-bf", "2",
            "-b:v", "600k", "-threads", "1", "-output_ts_offset", offset, "-f", "mpegts", whole});
    const std::vector<VideoPacket> packets = videoPackets(whole);
    EXPECT_GT(packets.size(), 40u);
    if (packets.size() <= 40u) return path;
    const std::string bytes = zeltest::readFileBytes(whole);
    writeBytes(path, bytes.substr(static_cast<std::size_t>(packets[31].pos / 188 * 188)));
    return path;
}

TEST(BroadcastRecordingSeek, MidGopStartShortlyBeforeTheClockWrapsReadsAsWithASmallClock) {
    zeltest::TempDir folder;
    for (const std::string codec : {"mpeg2video", "libx264"}) {
        SCOPED_TRACE(codec);
        const std::string small = midGopRecording(folder, codec, "0");
        const std::vector<std::string> expected = constantRateFrames(small);
        ASSERT_GT(expected.size(), 150u);
        // 31 s before the wrap (the wrap after the file's end), and 6 s before it (inside the file).
        for (const std::string offset : {"95410", "95436"}) {
            SCOPED_TRACE(offset);
            const std::string path = midGopRecording(folder, codec, offset);
            EXPECT_EQ(constantRateFrames(path), expected);
            // The frames before the first keyframe hold its picture; then on into the first groups.
            for (int n : {0, 1, 10, 17, 18, 19, 30, 60}) {
                const ColdRead cold = readCold(path, n);
                ASSERT_TRUE(cold.outcome.result.ok()) << "frame " << n << ": " << cold.outcome.result.message;
                EXPECT_EQ(cold.outcome.md5, expected[static_cast<std::size_t>(n)]) << "frame " << n;
            }
            std::string error;
            nr_file* file = openForRead(path, NrOpenOptions{}, &error);
            ASSERT_NE(file, nullptr) << error;
            for (int n = 0; n < 80; ++n) {
                const ReadOutcome got = readDecoded(file, n);
                ASSERT_TRUE(got.result.ok()) << "sequential frame " << n << ": " << got.result.message;
                EXPECT_EQ(got.md5, expected[static_cast<std::size_t>(n)]) << "sequential frame " << n;
            }
            closeFile(file);
        }
    }
}

TEST(BroadcastRecordingSeek, ShortForwardJumpSoonAfterOpeningCostsAboutAColdRead) {
    zeltest::TempDir folder;
    const std::string path = (folder.path() / "gop12.ts").string();
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=30", "-c:v", "mpeg2video", "-g", "12", "-bf",
            "2", "-b:v", "800k", "-threads", "1", "-f", "mpegts", path});
    const Oracle oracle = loadOracle(path, "yuv420p");
    FrameCacheSwitch cacheOff(false);
    // Four to ten seconds forward from frame 0, onto a keyframe and into a group.
    for (int target : {100, 175, 240, 250}) {
        SCOPED_TRACE(target);
        const ColdRead cold = readCold(path, target);
        ASSERT_TRUE(cold.outcome.result.ok()) << cold.outcome.result.message;
        std::string error;
        nr_file* file = openForRead(path, NrOpenOptions{}, &error);
        ASSERT_NE(file, nullptr) << error;
        ASSERT_TRUE(readDecoded(file, 0).result.ok());
        const std::int64_t sentBefore = file->nr_video_stream.run.videoPacketsSent;
        const ReadOutcome jump = readDecoded(file, target);
        const std::int64_t sent = file->nr_video_stream.run.videoPacketsSent - sentBefore;
        const std::string decision = file->nr_video_stream.request.positionDecision;
        closeFile(file);
        ASSERT_TRUE(jump.result.ok()) << jump.result.message;
        EXPECT_EQ(jump.md5, oracle.frames[static_cast<std::size_t>(target)].md5);
        EXPECT_EQ(cold.outcome.md5, jump.md5);
        EXPECT_LE(sent, 3 * cold.packetsSent) << decision;
    }
}

}  // namespace
