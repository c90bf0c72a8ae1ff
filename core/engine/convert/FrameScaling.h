#pragma once
// Writing a scaled or converted frame straight into memory the caller owns.
#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;
struct AVFrame;
struct FrameConversionState;

// Runs the configured scaler from source into the planes. Same-format packed RGB of the same size
// is copied row by row without libswscale (returns the row count). When intermediateOwner is
// given and a destination stride is below the 32-byte aligned line size of the 8-aligned width,
// the frame goes through the owner's intermediate image. Returns >= 0 on success, else a negative
// FFmpeg error.
int swsScaleFrameToBuffer(SwsContext* scaler, const AVFrame* source, std::uint8_t* const planes[],
                          const std::int32_t strides[], std::int32_t width, std::int32_t height, AVPixelFormat format,
                          std::int32_t outputRange, std::int32_t outputMatrix, FrameConversionState* intermediateOwner);

// Rows of plane `plane` of a format at the given height (chroma planes are subsampled).
std::int32_t planeHeight(AVPixelFormat format, std::int32_t plane, std::int32_t height);
