// Hour-long recordings (320x180 at 25 fps, a keyframe every 2 s, sound beside; an hour made by
// stream copies of a short encode) read for what the request needs, counted in bytes the process
// reads: a Matroska without Duration and Cues (a recorder's, while writing or after a crash) opens
// reading its head and its last clusters, not every cluster, also where its sound runs on past its
// pictures; a clip kept open on a fragmented MP4 recording that grows reads what each step added,
// not the fragments it read before; so does one on a Matroska without Cues, and a clip opened
// afresh on it reads its head and tail and the newest picture's keyframe interval, not every
// cluster before it; a fragmented MP4 opened fresh, while written or finished, reads its moof boxes
// once, not the media data between them; random pictures in a Matroska without Cues decode from
// the keyframe before each. An MXF recording being written (its header open, no footer: no index
// for the demuxer) opens, and opens again after a growth step, reading its head and its last
// partitions, not every picture. Every picture read is the command line's (the same picture as
// the short encode's at that place in its loop).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ProbeOracle.h"
#include "ReadOracle.h"
#include "engine/open/MediaFile.h"
#include "support/TestSupport.h"

using namespace readtest;
namespace fs = std::filesystem;

namespace {

constexpr int kLoopSeconds = 20;
constexpr int kLoopFrames = kLoopSeconds * 25;
constexpr int kLoopsInAnHour = 3600 / kLoopSeconds;

// The short encodes the recordings repeat (pictures, and sound beside them), and FFmpeg's decode of
// the pictures.
struct ShortEncode {
    zeltest::TempDir dir;
    std::string path;
    std::string sound;
    Oracle oracle;
};

ShortEncode* shortEncode = nullptr;

// An hour of the short encode, stream-copied by the command line with `muxer` (its format and
// options), dated back as a finished file; its sound runs on `soundLoopsPast` loops past the pictures.
std::string anHourOf(const fs::path& folder, const std::string& name, const std::vector<std::string>& muxer,
                     int soundLoopsPast = 0) {
    const std::string path = (folder / name).string();
    const std::string loops = std::to_string(kLoopsInAnHour - 1);
    const std::string soundLoops = std::to_string(kLoopsInAnHour - 1 + soundLoopsPast);
    std::vector<std::string> args = {"-stream_loop", loops, "-i", shortEncode->path, "-stream_loop", soundLoops,
                                     "-i", shortEncode->sound, "-map", "0:v", "-map", "1:a", "-c", "copy"};
    args.insert(args.end(), muxer.begin(), muxer.end());
    args.push_back(path);
    return ffmpegWhole(args) ? path : "";
}

// Opens a clip of the file as a host does: its first video and sound streams.
nr_file* openClip(const std::string& path, std::string* error) {
    nr_file* file = nullptr;
    NrFileStreamList list;
    NrResult result = OpenMediaFileHeaders(&file, &list, path.c_str(), NrOpenOptions{});
    if (result.ok()) result = FindMediaStreamHeaders(file, &list);
    if (result.ok() && (list.videoHeaders.empty() || list.audioHeaders.empty()))
        result = NrResult(nrError, "no video or no sound stream", "");
    if (result.ok()) {
        NrFileHeader header;
        result = OpenMediaStreams(file, &header, list.audioHeaders.front().audioStream,
                                  list.videoHeaders.front().videoStream);
    }
    if (!result.ok()) {
        *error = result.message + " " + result.details;
        closeFile(file);
    }
    return file;
}

// Whether frame n reads as the command line decodes it: the short encode's picture at that place.
::testing::AssertionResult readsCommandLinePicture(nr_file* file, int n) {
    const ReadOutcome read = readDecoded(file, n);
    if (!read.result.ok()) return ::testing::AssertionFailure() << "frame " << n << ": " << read.result.details;
    const std::string& expected = shortEncode->oracle.frames[static_cast<std::size_t>(n % kLoopFrames)].md5;
    if (read.md5 != expected) return ::testing::AssertionFailure() << "frame " << n << " is another picture";
    return ::testing::AssertionSuccess();
}

// The bytes of the top-level moof boxes among the first `held` bytes of the MP4 file at `path`.
std::int64_t moofBytesOf(const std::string& path, std::int64_t held) {
    std::ifstream in(path, std::ios::binary);
    std::int64_t moofs = 0;
    for (std::int64_t at = 0; at + 16 <= held;) {
        unsigned char header[16] = {};
        in.seekg(at);
        if (!in.read(reinterpret_cast<char*>(header), sizeof header)) break;
        std::int64_t size = 0;
        for (int i = 0; i < 4; ++i) size = size << 8 | header[i];
        if (size == 1)
            for (int i = 8; i < 16; ++i) size = size << 8 | header[i];
        if (size < 8) break;
        if (std::string(reinterpret_cast<char*>(header) + 4, 4) == "moof") moofs += std::min(size, held - at);
        at += size;
    }
    return moofs;
}

// Bytes read by `step` through the system.
template <typename Step>
std::int64_t bytesReadBy(Step&& step) {
    const std::int64_t before = zeltest::bytesReadByProcess();
    step();
    return zeltest::bytesReadByProcess() - before;
}

constexpr std::int64_t kStep = 1 << 20;

// A recording under way: the first bytes of a finished file, grown by its next bytes a step at a
// time, just written after each.
class GrowingCopy {
public:
    GrowingCopy(const std::string& whole, std::string path, std::int64_t shortBy)
        : in_(whole, std::ios::binary), size_(static_cast<std::int64_t>(fs::file_size(whole))), path_(std::move(path)) {
        held_ = size_ - shortBy;
        zeltest::writeBytes(path_, bytesOfWhole(0, held_));
        zeltest::markJustWritten(path_);
    }
    void grow() {
        zeltest::appendBytes(path_, bytesOfWhole(held_, kStep));
        held_ += kStep;
        zeltest::markJustWritten(path_);
    }
    const std::string& path() const { return path_; }
    std::int64_t held() const { return held_; }
    // The newest picture two seconds inside what the file holds, by its share of the bytes.
    int newest() const {
        return static_cast<int>(static_cast<double>(held_) / static_cast<double>(size_) * kLoopsInAnHour * kLoopFrames) -
               50;
    }

private:
    std::string bytesOfWhole(std::int64_t from, std::int64_t count) {
        std::string bytes(static_cast<std::size_t>(count), '\0');
        in_.seekg(from);
        in_.read(bytes.data(), count);
        return bytes;
    }
    std::ifstream in_;
    std::int64_t size_;
    std::string path_;
    std::int64_t held_ = 0;
};

class LongRecordingRead : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        shortEncode = new ShortEncode;
        shortEncode->path = (shortEncode->dir.path() / "short.mp4").string();
        shortEncode->sound = (shortEncode->dir.path() / "short.m4a").string();
        ASSERT_TRUE(ffmpegWhole({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t",
                                 std::to_string(kLoopSeconds), "-c:v", "libx264", "-preset", "ultrafast", "-crf", "45",
                                 "-g", "50", "-threads", "1", "-pix_fmt", "yuv420p", "-fflags", "+bitexact",
                                 shortEncode->path}));
        ASSERT_TRUE(ffmpegWhole({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
                                 std::to_string(kLoopSeconds), "-c:a", "aac", "-ac", "1", "-b:a", "16k", "-fflags",
                                 "+bitexact", shortEncode->sound}));
        shortEncode->oracle = loadOracle(shortEncode->path, "yuv420p");
        ASSERT_EQ(shortEncode->oracle.frames.size(), static_cast<std::size_t>(kLoopFrames));
    }
    static void TearDownTestSuite() {
        delete shortEncode;
        shortEncode = nullptr;
    }
    zeltest::TempDir dir_;
};

}  // namespace

TEST_F(LongRecordingRead, MatroskaWithoutCuesOpensReadingItsHeadAndItsLastClusters) {
    // The command line's live Matroska states no duration and writes no Cues, as a recorder leaves
    // its file while writing or after a crash.
    const std::string path = anHourOf(dir_.path(), "live.mkv", {"-f", "matroska", "-live", "1"});
    ASSERT_FALSE(path.empty());
    const std::int64_t size = static_cast<std::int64_t>(fs::file_size(path));
    ASSERT_GT(size, 40 << 20);
    for (const bool atRest : {true, false}) {
        SCOPED_TRACE(atRest ? "at rest" : "while written");
        if (!atRest) zeltest::markJustWritten(path);
        nr_file* file = nullptr;
        std::string error;
        const std::int64_t read = bytesReadBy([&] {
            file = openClip(path, &error);
            if (file != nullptr) EXPECT_TRUE(readsCommandLinePicture(file, 0));
        });
        ASSERT_NE(file, nullptr) << error;
        FileCloser closer{file};
        // The head, the last clusters and the file's last bytes looked through for them.
        EXPECT_LT(read, 16 << 20) << "read " << read << " bytes of a file of " << size;
        const std::int64_t frames = file->header.frameCount;
        EXPECT_GE(frames, static_cast<std::int64_t>(kLoopsInAnHour) * kLoopFrames - 1);
        EXPECT_LE(frames, static_cast<std::int64_t>(kLoopsInAnHour) * kLoopFrames + 1);
        // Near the end (while written the last pictures wait), in the middle, near the start.
        for (const int n : {(kLoopsInAnHour - 2) * kLoopFrames + 17, 47 * kLoopFrames + 123, 1234})
            EXPECT_TRUE(readsCommandLinePicture(file, n));
    }
}

TEST_F(LongRecordingRead, MatroskaWithoutCuesRandomPicturesDecodeFromTheKeyframeBefore) {
    // Seeded random pictures in one clip of ten minutes at an ordinary quality, its sound at
    // 32 kb/s (clusters that do not start with a keyframe): each seek lands on the cluster holding
    // the keyframe before the picture (found from the file's bytes, or read to by the demuxer), not
    // clusters before it, so a read decodes about a keyframe interval.
    const std::string video = (dir_.path() / "ordinary.mp4").string();
    ASSERT_TRUE(ffmpegWhole({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", std::to_string(kLoopSeconds),
                             "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-threads", "1", "-pix_fmt",
                             "yuv420p", "-fflags", "+bitexact", video}));
    const std::string sound = (dir_.path() / "ordinary.m4a").string();
    ASSERT_TRUE(ffmpegWhole({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
                             std::to_string(kLoopSeconds), "-c:a", "aac", "-ac", "1", "-b:a", "32k", "-fflags",
                             "+bitexact", sound}));
    const Oracle oracle = loadOracle(video, "yuv420p");
    ASSERT_EQ(oracle.frames.size(), static_cast<std::size_t>(kLoopFrames));
    const std::string path = (dir_.path() / "ordinary.mkv").string();
    constexpr int loops = 30;
    ASSERT_TRUE(ffmpegWhole({"-stream_loop", std::to_string(loops - 1), "-i", video, "-stream_loop",
                             std::to_string(loops - 1), "-i", sound, "-map", "0:v", "-map", "1:a", "-c",
                             "copy", "-f", "matroska", "-live", "1", path}));
    zeltest::dateBack(path);
    std::string error;
    nr_file* file = openClip(path, &error);
    ASSERT_NE(file, nullptr) << error;
    FileCloser closer{file};
    std::mt19937 random(41);
    std::uniform_int_distribution<int> pick(0, loops * kLoopFrames - 1);
    constexpr int reads = 30;
    const std::int64_t sentBefore = file->nr_video_stream.run.videoPacketsSent;
    for (int i = 0; i < reads; ++i) {
        const int n = pick(random);
        const ReadOutcome read = readDecoded(file, n);
        ASSERT_TRUE(read.result.ok()) << "frame " << n << ": " << read.result.details;
        EXPECT_EQ(read.md5, oracle.frames[static_cast<std::size_t>(n % kLoopFrames)].md5) << "frame " << n;
    }
    const std::int64_t sent = file->nr_video_stream.run.videoPacketsSent - sentBefore;
    // A keyframe every 50 pictures, and the decoder's few pictures of delay.
    EXPECT_LT(sent, reads * 60) << sent << " packets decoded for " << reads << " pictures";
}

TEST_F(LongRecordingRead, MatroskaWithoutCuesWhoseSoundRunsPastItsPicturesOpensReadingItsEnd) {
    // The camera stopped before the microphone: the last clusters hold twenty seconds of sound alone.
    const std::string path = anHourOf(dir_.path(), "sound_past.mkv", {"-f", "matroska", "-live", "1"}, 1);
    ASSERT_FALSE(path.empty());
    nr_file* file = nullptr;
    std::string error;
    const std::int64_t read = bytesReadBy([&] {
        file = openClip(path, &error);
        if (file != nullptr) EXPECT_TRUE(readsCommandLinePicture(file, 0));
    });
    ASSERT_NE(file, nullptr) << error;
    FileCloser closer{file};
    EXPECT_LT(read, 16 << 20) << "read " << read << " bytes of a file of " << fs::file_size(path);
    EXPECT_EQ(file->header.frameCount, static_cast<std::int64_t>(kLoopsInAnHour) * kLoopFrames);
    EXPECT_TRUE(readsCommandLinePicture(file, kLoopsInAnHour * kLoopFrames - 1));
}

TEST_F(LongRecordingRead, FragmentedMp4KeptOpenReadsWhatEachGrowthStepAdded) {
    // The command line's fragmented MP4 as a recorder writes it: a fragment per keyframe after an
    // empty movie index, grown 1 MB at a time from 3 MB short of the hour.
    const std::string whole = anHourOf(dir_.path(), "whole.mp4", {"-f", "mp4", "-movflags", "frag_keyframe+empty_moov"});
    ASSERT_FALSE(whole.empty());
    ASSERT_GT(fs::file_size(whole), 40u << 20);
    GrowingCopy growing(whole, (dir_.path() / "growing.mp4").string(), 3 * kStep);
    std::string error;
    nr_file* file = openClip(growing.path(), &error);
    ASSERT_NE(file, nullptr) << error;
    FileCloser closer{file};
    ASSERT_TRUE(readsCommandLinePicture(file, growing.newest()));
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE("step " + std::to_string(n));
        growing.grow();
        const std::int64_t read = bytesReadBy([&] { EXPECT_TRUE(readsCommandLinePicture(file, growing.newest())); });
        // The step's new boxes, the fragments from the keyframe before the picture, the file's head and
        // the signatures checked at its ends, not the fragments read before; the first step also
        // learns the moof boxes of the file as opened (about 2 % of it) once.
        EXPECT_LT(read, (n == 0 ? 4 : 2) * kStep) << "read " << read << " bytes for a step of " << kStep
                                                  << " in a file of " << growing.held();
    }
    // The fragments the last demuxer took from memory place the pictures before the steps as well.
    for (const int n : {47 * kLoopFrames + 123, 1234}) EXPECT_TRUE(readsCommandLinePicture(file, n));
}

namespace {

// The packets of the stream the command line's demuxer reads: their count and the sum of their
// durations.
struct PacketTally {
    std::int64_t count = 0;
    std::int64_t durations = 0;
};

PacketTally commandLinePackets(const std::string& path, const std::string& stream) {
    const ChildOutput child = runChild({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                        "packet=duration", "-of", "csv=p=0", path});
    PacketTally tally;
    std::istringstream lines(child.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        ++tally.count;
        tally.durations += std::stoll(line);
    }
    return tally;
}

}  // namespace

TEST_F(LongRecordingRead, MxfWhileWrittenOpensReadingItsHeadAndItsLastPartitions) {
    // MPEG-2 (a keyframe every 12 pictures, two B-pictures) and PCM as the command line's MXF muxer
    // writes them to an output it cannot seek back in, as a recorder does: an open header, a body
    // partition with the index of the partition before it every few seconds, and no footer until
    // it stops. The recording under way is the hour's bytes less its last 3 MB.
    const std::string shortMxf = (dir_.path() / "short.mxf").string();
    ASSERT_TRUE(ffmpegWhole({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-f", "lavfi", "-i",
                             "sine=sample_rate=48000", "-t", std::to_string(kLoopSeconds), "-c:v", "mpeg2video", "-g",
                             "12", "-bf", "2", "-b:v", "300k", "-pix_fmt", "yuv420p", "-threads", "1", "-c:a",
                             "pcm_s16le", "-ac", "1", "-fflags", "+bitexact", "-f", "mxf", shortMxf}));
    const Oracle oracle = loadOracle(shortMxf, "yuv420p");
    ASSERT_EQ(oracle.frames.size(), static_cast<std::size_t>(kLoopFrames));
    const std::string growing = (dir_.path() / "recording.mxf").string();
    const std::string loops = std::to_string(kLoopsInAnHour - 1);
    ASSERT_TRUE(ffmpegWhole({"-stream_loop", loops, "-i", shortMxf, "-c", "copy", "-fflags", "+bitexact", "-f", "mxf",
                             "-seekable", "0", growing}));
    const std::int64_t size = static_cast<std::int64_t>(fs::file_size(growing));
    ASSERT_GT(size, 400 << 20);
    constexpr std::int64_t step = 1 << 20;
    std::int64_t held = size - 3 * step;
    std::string stepBytes(static_cast<std::size_t>(step), '\0');
    {
        std::ifstream in(growing, std::ios::binary);
        in.seekg(held);
        in.read(stepBytes.data(), step);
    }
    fs::resize_file(growing, static_cast<std::uintmax_t>(held));
    // The newest picture two seconds inside what the file holds, by its share of the bytes.
    const auto newest = [&](std::int64_t bytes) {
        return static_cast<int>(static_cast<double>(bytes) / static_cast<double>(size) * kLoopsInAnHour * kLoopFrames) - 50;
    };
    const auto readsPicture = [&](nr_file* file, int n) -> ::testing::AssertionResult {
        const ReadOutcome read = readDecoded(file, n);
        if (!read.result.ok()) return ::testing::AssertionFailure() << "frame " << n << ": " << read.result.details;
        if (read.md5 != oracle.frames[static_cast<std::size_t>(n % kLoopFrames)].md5)
            return ::testing::AssertionFailure() << "frame " << n << " is another picture";
        return ::testing::AssertionSuccess();
    };
    for (const bool grown : {false, true}) {
        SCOPED_TRACE(grown ? "after a growth step" : "as first opened");
        if (grown) {
            zeltest::appendBytes(growing, stepBytes);
            held += step;
        }
        zeltest::markJustWritten(growing);
        nr_file* file = nullptr;
        std::string error;
        // A fresh open as a host makes while the file is written, its first and its newest picture.
        const std::int64_t read = bytesReadBy([&] {
            file = openClip(growing, &error);
            if (file == nullptr) return;
            EXPECT_TRUE(readsPicture(file, 0));
            EXPECT_TRUE(readsPicture(file, newest(held)));
        });
        ASSERT_NE(file, nullptr) << error;
        FileCloser closer{file};
        // The head, the last partitions (a few seconds each) and a group of pictures: counting the
        // pictures from the start read the file three times over.
        EXPECT_LT(read, 24 << 20) << "read " << read << " bytes of a file of " << held;
        // The description is what the packets the file holds give: every picture, and the sound's
        // samples summed.
        const PacketTally pictures = commandLinePackets(growing, "v:0");
        const PacketTally sound = commandLinePackets(growing, "a:0");
        EXPECT_EQ(file->header.frameCount, pictures.count);
        EXPECT_NEAR(static_cast<double>(file->header.audioDurationMicros), sound.durations / 48000.0 * 1e6, 1.0);
        for (const int n : {47 * kLoopFrames + 123, 1234}) EXPECT_TRUE(readsPicture(file, n));
    }
}

TEST_F(LongRecordingRead, MatroskaWithoutCuesGrowingReadsWhatEachStepAdded) {
    // The command line's live Matroska as a recorder leaves it while writing (no duration, no Cues),
    // grown 1 MB at a time from 3 MB short of the hour: one clip kept open, and one opened afresh
    // after each step, each asked for the newest picture.
    const std::string whole = anHourOf(dir_.path(), "whole.mkv", {"-f", "matroska", "-live", "1"});
    ASSERT_FALSE(whole.empty());
    ASSERT_GT(fs::file_size(whole), 40u << 20);
    GrowingCopy growing(whole, (dir_.path() / "growing.mkv").string(), 3 * kStep);
    std::string error;
    nr_file* kept = nullptr;
    // The open reads the head and the last clusters, the picture the keyframe interval before it.
    const std::int64_t opened = bytesReadBy([&] {
        kept = openClip(growing.path(), &error);
        if (kept != nullptr) EXPECT_TRUE(readsCommandLinePicture(kept, growing.newest()));
    });
    ASSERT_NE(kept, nullptr) << error;
    FileCloser keptCloser{kept};
    EXPECT_LT(opened, 8 * kStep) << "read " << opened << " bytes to open and read the newest picture";
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE("step " + std::to_string(n));
        growing.grow();
        const int newest = growing.newest();
        std::int64_t read = bytesReadBy([&] { EXPECT_TRUE(readsCommandLinePicture(kept, newest)); });
        EXPECT_LT(read, 2 * kStep) << "kept open: read " << read << " bytes for a step of " << kStep;
        nr_file* fresh = nullptr;
        read = bytesReadBy([&] {
            fresh = openClip(growing.path(), &error);
            if (fresh != nullptr) EXPECT_TRUE(readsCommandLinePicture(fresh, newest));
        });
        ASSERT_NE(fresh, nullptr) << error;
        FileCloser freshCloser{fresh};
        EXPECT_LT(read, 8 * kStep) << "opened afresh: read " << read << " bytes in a file of " << growing.held();
        // Described up to what the file holds; a minute further is not written yet, and is refused.
        EXPECT_GE(fresh->header.frameCount, newest);
        EXPECT_LT(fresh->header.frameCount, newest + kLoopFrames);
        for (nr_file* file : {kept, fresh}) EXPECT_FALSE(readDecoded(file, newest + 1500).result.ok());
    }
    // The pictures before the steps, where the clip's demuxer has read no cluster.
    for (const int n : {47 * kLoopFrames + 123, 1234}) EXPECT_TRUE(readsCommandLinePicture(kept, n));
}

TEST_F(LongRecordingRead, FragmentedMp4OpensReadingItsMoofBoxesOnce) {
    // The command line's fragmented MP4 opened fresh: while its recorder writes it (3 MB short of
    // the hour, just written, no random access box yet) and finished. The open's demuxers (the
    // description's, the length pass's, the sound's) read the fragments' moof boxes, not the media
    // data between them, and not once each.
    const std::string whole = anHourOf(dir_.path(), "whole.mp4", {"-f", "mp4", "-movflags", "frag_keyframe+empty_moov"});
    ASSERT_FALSE(whole.empty());
    const std::int64_t size = static_cast<std::int64_t>(fs::file_size(whole));
    ASSERT_GT(size, 40 << 20);
    const std::string growing = (dir_.path() / "growing.mp4").string();
    const std::int64_t cut = size - (3 << 20);
    {
        std::ifstream in(whole, std::ios::binary);
        std::string bytes(static_cast<std::size_t>(cut), '\0');
        in.read(bytes.data(), cut);
        zeltest::writeBytes(growing, bytes);
    }
    zeltest::markJustWritten(growing);
    struct Case {
        const char* name;
        std::string path;
        std::int64_t held;
    };
    for (const Case& c : {Case{"while written", growing, cut}, Case{"finished", whole, size}}) {
        SCOPED_TRACE(c.name);
        const int held = static_cast<int>(static_cast<double>(c.held) / static_cast<double>(size) * kLoopsInAnHour *
                                          kLoopFrames);
        nr_file* file = nullptr;
        std::string error;
        const std::int64_t read = bytesReadBy([&] {
            file = openClip(c.path, &error);
            if (file == nullptr) return;
            // Near the start, in the middle, two seconds inside what the file holds.
            for (const int n : {1234, 47 * kLoopFrames + 123, held - 50}) EXPECT_TRUE(readsCommandLinePicture(file, n));
        });
        ASSERT_NE(file, nullptr) << error;
        FileCloser closer{file};
        // The moof boxes (about 2 % of the file) once, the file's head and the signatures at its
        // ends, the fragments of the three pictures.
        const std::int64_t moofs = moofBytesOf(c.path, c.held);
        EXPECT_LT(read, moofs + (1 << 20)) << "read " << read << " bytes of a file of " << c.held << " with "
                                           << moofs << " bytes of moof boxes";
        EXPECT_GE(file->header.frameCount, held - 50);
        if (c.held == size) EXPECT_EQ(file->header.frameCount, static_cast<std::int64_t>(kLoopsInAnHour) * kLoopFrames);
    }
}
