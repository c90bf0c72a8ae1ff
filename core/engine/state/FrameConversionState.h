#pragma once
// The per-file CPU conversion state: the scaler with the parameters it was built for, an
// intermediate image and two work frames. Consecutive frames of one file reuse them.
#include <cstdint>

struct SwsContext;
struct AVFrame;

struct FrameConversionState {
    SwsContext* scaler = nullptr;  // owned
    // The scaler key.
    std::int32_t sourceWidth = 0;
    std::int32_t sourceHeight = 0;
    std::int32_t sourceFormat = -1;  // AVPixelFormat
    std::int32_t outputWidth = 0;
    std::int32_t outputHeight = 0;
    std::int32_t outputFormat = 0;  // ZelPixelFormat
    std::int32_t outputFullRange = 0;
    // libswscale takes ranges and matrices at set-up, so they are part of the key too.
    std::int32_t sourceRange = 0;       // AVColorRange of the scaler's input
    std::int32_t sourceColorspace = 2;  // AVColorSpace of the scaler's input
    std::int32_t outputMatrix = 2;      // the request's AVColorSpace
    std::int32_t scalerThreads = 0;
    // Intermediate image: one av_image_alloc block, freed through plane 0.
    std::uint8_t* imagePlanes[4] = {};
    std::int32_t imageLineSizes[4] = {};
    // Work frames: the target of av_hwframe_transfer_data and of av_hwframe_map.
    AVFrame* workFrames[2] = {};
};

inline constexpr int conversionTransferFrame = 0;
inline constexpr int conversionMappedFrame = 1;

// Frees the intermediate image (plane pointers and line sizes zeroed).
void freeConversionImageBuffer(FrameConversionState& state);
// Frees the scaler and the intermediate image and resets the key.
void resetConversionScaler(FrameConversionState& state);
// Frees the scaler, both work frames and the intermediate image, and resets the key.
void releaseFrameConversionState(FrameConversionState& state);
