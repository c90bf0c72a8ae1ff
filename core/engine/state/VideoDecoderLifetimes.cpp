#include "engine/state/VideoDecoderLifetimes.h"

#include "engine/state/NrFile.h"

void resetRequestRecords(VideoDecoderState& state) {
    state.request = {};
    state.position.forRequest = {};
}

void resetSinceMove(VideoDecoderState& state) {
    resetDecodePosition(state.position);
    forgetCurrentSeekingTableGroup(state.seekingTable);
    resetRecordingBoundary(state.recordingBoundary);
}

void resetPositionInPlace(VideoDecoderState& state) {
    resetDecodePosition(state.position);
    forgetCurrentSeekingTableGroup(state.seekingTable);
}

void resetOpenDecoderRecords(VideoDecoderState& state) {
    // The device, the transfer's picture and the graphs went with the decoder; the holder and the
    // graph caches stay allocated for the next one.
    VideoHardwareState& hardware = state.hardware;
    hardware.pixelFormat = -1;
    hardware.deviceType = 0;
    hardware.decodeActive = 0;
    hardware.pixelFormatSelected = 0;
    state.hardwareHistory.failedFormats.pending = 0;
    state.hardwareHistory.failedFormats.pendingDeviceType = 0;
    state.run = {};
    state.costs = {};
    const std::uint8_t benchmarkLineLogged = state.logs.benchmarkLineLogged;
    state.logs = {};
    state.logs.benchmarkLineLogged = benchmarkLineLogged;
}
