// The resets that end the video decoder's lifetimes: each starts its own records afresh and
// leaves the records of longer lifetimes as they were.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/state/NrFile.h"
#include "engine/state/VideoDecoderLifetimes.h"

namespace {

// A decoder state with something in every record the resets touch or must keep.
void fillRecords(VideoDecoderState& state) {
    state.position.forFile.firstFrameIndex = 3;
    markSeekInPosition(state.position, 7, 280, 270, false);
    state.position.sinceMove.lastOutputTimestamp = 280;
    // One packet fills two records of different lifetimes: the group for keyframe 280, which the
    // file keeps, and the last keyframe's timestamp, which a move clears.
    addPacketToSeekingTable(state.seekingTable, 280, true, true, 270);
    state.recordingBoundary.recording = 1;
    // The state now holds an allocated packet. resetSinceMove() sets the pointer back to null, so
    // tests whose own reset leaves the packet held finish with that call.
    state.recordingBoundary.held = av_packet_alloc();
    // The hardware values only need to differ from what a reset leaves, -1 for the pixel format
    // and 0 for the others.
    state.hardware.pixelFormat = 53;
    state.hardware.deviceType = 2;
    state.hardware.decodeActive = 1;
    state.hardware.pixelFormatSelected = 1;
    // A pending failure belongs to the open decoder, while the list of failed device types and its
    // count belong to the file. Both are filled so that a reset clearing too much or too little is
    // noticed.
    state.hardwareHistory.failedFormats.pending = 1;
    state.hardwareHistory.failedFormats.pendingDeviceType = 2;
    state.hardwareHistory.failedFormats.deviceTypes[0] = 4;
    state.hardwareHistory.failedFormats.count = 1;
    state.hardwareHistory.runtimeSoftwareFallback = 1;
    state.run.videoPacketsRead = 9;
    state.costs.averageDecodeMs = 4.0;
    state.logs.firstFrameLogged = 1;
    state.logs.seekSignatures.push_back("seek");
    state.logs.benchmarkLineLogged = 1;
}

// The three records are the position since the move, the seeking table's last keyframe and the
// recording boundary. The table's groups must survive, since they describe the file and not the
// place reached in it.
TEST(VideoDecoderLifetimes, AMoveEndsAllThreeRecordsOfTheTimeSinceTheLastMove) {
    VideoDecoderState state;
    fillRecords(state);
    resetSinceMove(state);
    EXPECT_EQ(state.position.sinceMove.state, decodePositionReset);
    EXPECT_EQ(state.position.sinceMove.lastOutputTimestamp, AV_NOPTS_VALUE);
    EXPECT_EQ(state.seekingTable.lastKeyframePts, AV_NOPTS_VALUE);
    EXPECT_EQ(state.recordingBoundary.recording, -1);
    EXPECT_EQ(state.recordingBoundary.held, nullptr);
    // What the file learned stays.
    EXPECT_EQ(state.position.forFile.firstFrameIndex, 3);
    EXPECT_EQ(state.seekingTable.groups.size(), 1u);
    EXPECT_EQ(state.hardware.pixelFormat, 53);
}

// Same start as the test above, but the boundary must survive with its held packet. That is the
// difference between the two resets.
TEST(VideoDecoderLifetimes, APositionLostInPlaceKeepsTheRecordingBoundary) {
    VideoDecoderState state;
    fillRecords(state);
    resetPositionInPlace(state);
    EXPECT_EQ(state.position.sinceMove.state, decodePositionReset);
    EXPECT_EQ(state.seekingTable.lastKeyframePts, AV_NOPTS_VALUE);
    EXPECT_EQ(state.recordingBoundary.recording, 1);
    EXPECT_NE(state.recordingBoundary.held, nullptr);
    resetSinceMove(state);
}

// This reset cuts through two structures: in the hardware history only the pending failure goes,
// and in the logs the benchmark flag outlives the first-frame flag and the seek signatures.
TEST(VideoDecoderLifetimes, TheOpenDecodersEndKeepsTheFilesHardwareHistoryAndBenchmarkLine) {
    VideoDecoderState state;
    fillRecords(state);
    resetOpenDecoderRecords(state);
    // In FFmpeg's numbering 0 is a real pixel format and -1 is none, whereas device type 0 means
    // none, so the two reset values differ.
    EXPECT_EQ(state.hardware.pixelFormat, -1);
    EXPECT_EQ(state.hardware.deviceType, 0);
    EXPECT_EQ(state.hardware.decodeActive, 0);
    EXPECT_EQ(state.hardware.pixelFormatSelected, 0);
    EXPECT_EQ(state.hardwareHistory.failedFormats.pending, 0);
    EXPECT_EQ(state.hardwareHistory.failedFormats.pendingDeviceType, 0);
    EXPECT_EQ(state.run.videoPacketsRead, 0);
    EXPECT_EQ(state.costs.averageDecodeMs, 0.0);
    EXPECT_EQ(state.logs.firstFrameLogged, 0);
    EXPECT_TRUE(state.logs.seekSignatures.empty());
    // The file's records stay.
    EXPECT_EQ(state.logs.benchmarkLineLogged, 1);
    EXPECT_EQ(state.hardwareHistory.failedFormats.count, 1);
    EXPECT_EQ(state.hardwareHistory.failedFormats.deviceTypes[0], 4);
    EXPECT_EQ(state.hardwareHistory.runtimeSoftwareFallback, 1);
    EXPECT_EQ(state.position.forFile.firstFrameIndex, 3);
    // The open decoder's reset is not what ends the recording boundary, so the packet held since
    // fillRecords() is cleared here.
    resetSinceMove(state);
}

}  // namespace
