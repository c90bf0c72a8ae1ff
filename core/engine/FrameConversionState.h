#pragma once
// The per-file CPU conversion state: the scaler, its parameter snapshot, an image buffer and two
// work frames.
#include <cstdint>

struct SwsContext;
struct AVFrame;

struct FrameConversionState {
    SwsContext* scaler = nullptr;
    std::int32_t sourceFormat = -1;
    std::int32_t sourceWidth = 0;
    std::int32_t sourceHeight = 0;
    std::int32_t outputWidth = 0;
    std::int32_t outputHeight = 0;
    std::int32_t outputFormat = 0;
    std::uint8_t* imageData[4] = {};
    std::int32_t imageLinesize[4] = {};
    AVFrame* workFrames[2] = {};
};

// Frees the image buffer (plane pointers and line sizes zeroed).
void freeConversionImageBuffer(FrameConversionState& state);
// Frees the scaler, both work frames and the image buffer, and resets the snapshot.
void releaseFrameConversionState(FrameConversionState& state);
