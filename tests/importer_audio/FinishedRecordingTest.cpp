// A Matroska recording opened while it is being written keeps reading when its recorder stops and
// writes the segment size, duration, seek head, cues and checksums into the file's head (and, with
// FLAC sound, the STREAMINFO the encoder ended with); another recording written over it in place is
// still refused. The recorder is FFmpeg's own muxer, fed a fixture's packets in two halves, so the
// file is the same bytes on every run.
#include <filesystem>

#include <gtest/gtest.h>

#include "ClipReads.h"
#include "RecordingWriter.h"
#include "host/SimHost.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using Recorder = recordingtest::RecordingWriter;

constexpr std::int64_t kFrames[] = {3, 24, 40};
constexpr std::int64_t kAudio[] = {0, 48000, 24000};

using Reads = recordingtest::ClipReads;

Reads readClip(simhost::SimClip& clip) { return recordingtest::readClip(clip, kFrames, kAudio, 2400); }

// Records the first half, reads the clip, finishes the recording and reads it again (and after a
// quiet), then writes another recording over it. `rewritten` names bytes of the head that the
// recorder must have changed at its stop (`rewrittenLength` of them), or is null.
void finishWhileOpenThenWriteOver(simhost::SimHost& host, const recordingtest::RecordingOptions& options,
                                  const recordingtest::RecordingOptions& otherOptions, const char* rewritten,
                                  std::size_t rewrittenLength) {
    zeltest::TempDir dir;
    const fs::path recording = dir.path() / "recording.mkv";
    Recorder recorder(zeltest::fixturePath("h264_aac.mp4"), recording, options);
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(recorder.writeUntil(2.2));
    const std::string liveHead = zeltest::readFileBytes(recording).substr(0, 4096);

    auto clip = host.openClip(recording.string());
    ASSERT_TRUE(clip->opened());
    const Reads growing = readClip(*clip);
    for (int result : growing.audioResults) ASSERT_EQ(result, imNoErr);
    for (const std::string& md5 : growing.frames) ASSERT_EQ(md5.rfind("error", 0), std::string::npos) << md5;

    ASSERT_TRUE(recorder.finish());
    const std::string finishedHead = zeltest::readFileBytes(recording).substr(0, 4096);
    ASSERT_NE(finishedHead, liveHead) << "the recorder left the head alone";
    if (rewritten != nullptr) {
        ASSERT_NE(finishedHead.find(rewritten), std::string::npos);
        ASSERT_NE(finishedHead.substr(finishedHead.find(rewritten), rewrittenLength),
                  liveHead.substr(liveHead.find(rewritten), rewrittenLength))
            << "the recorder left " << rewritten << " alone";
    }
    host.clearFrameCache();
    EXPECT_EQ(readClip(*clip), growing);
    // Opened again after a quiet: the finished recording is still the file the clip described.
    ASSERT_EQ(clip->quiet(), imNoErr);
    host.clearFrameCache();
    EXPECT_EQ(readClip(*clip), growing);
    EXPECT_TRUE(host.messages().empty()) << host.messages()[0].title;

    // Another recording of the same streams, written over this one in place.
    const fs::path another = dir.path() / "another.mkv";
    {
        Recorder other(zeltest::fixturePath("h264_aac_other.mp4"), another, otherOptions);
        ASSERT_TRUE(other.ok());
        ASSERT_TRUE(other.finish());
    }
    recordingtest::writeOver(another, recording);
    host.clearFrameCache();
    const Reads written = readClip(*clip);
    for (const std::string& md5 : written.frames) EXPECT_EQ(md5.rfind("error", 0), 0u) << md5;
    for (int result : written.audioResults) EXPECT_NE(result, imNoErr);
    recordingtest::expectToldChangedThenClose(host, *clip, recording.string());
}

}  // namespace

TEST(FinishedRecording, AMatroskaRecordingFinishedWhileOpenKeepsReadingAndAnotherWrittenOverIsRefused) {
    ASSERT_TRUE(simhost::coreEntryAvailable());
    simhost::SimHost host(simhost::coreEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    finishWhileOpenThenWriteOver(host, {}, {}, nullptr, 0);
}

// At its stop the recorder writes the FLAC encoder's final STREAMINFO (frame sizes, total samples,
// MD5) into the track's CodecPrivate.
TEST(FinishedRecording, AMatroskaRecordingWithFlacSoundFinishedWhileOpenKeepsReadingAndAnotherIsRefused) {
    ASSERT_TRUE(simhost::coreEntryAvailable());
    simhost::SimHost host(simhost::coreEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    finishWhileOpenThenWriteOver(host, {"matroska", recordingtest::RecordedSound::flac, 440},
                                 {"matroska", recordingtest::RecordedSound::flac, 660}, "fLaC", 42);
}
