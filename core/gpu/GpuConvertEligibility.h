#pragma once
// Checks shared by the GPU conversion paths: whether a request's output buffers fit a format,
// and the colour range and matrix of a frame as the frame, its decoder and its stream give them.
#include <cstdint>

#include "foundation/PixelFormat.h"

struct AVFrame;
struct FrameRequest;
struct ConversionSource;

// The caller's result slot; only `reason` is written, and only on refusal.
struct GpuConvertOutputCheck {
    bool ok = false;
    const char* reason = nullptr;
};

// BGRA_32 or ARGB_32: the packed 8-bit RGB outputs the CUDA paths convert to.
bool packedRgb(ZelPixelFormat format);

// prefix + "_" + reason ("hardware" and "error" stand in for null). The text lives in a buffer of
// the calling thread until that thread's next call.
const char* hardwareConvertReasonText(const char* prefix, const char* reason);

// True when the request has the expected format, positive sizes, present planes and large
// enough row bytes. For the packed formats a bottomUp of 1 lets a negative plane-0 row byte count
// pass (its absolute value must still be large enough).
bool validateHardwareConvertOutput(const FrameRequest* request, ZelPixelFormat expected, GpuConvertOutputCheck* check,
                                   const char* prefix, std::int32_t bottomUp);

// The frame's colour range, else the decoder's, else the stream's: 1 limited, 2 full, else 0.
std::int32_t resolveFrameColorRange(const ConversionSource& source, const AVFrame* frame);
// As resolveFrameColorRange, then the request's override when it is 1 or 2.
std::int32_t resolveOutputColorRange(const ConversionSource& source, const AVFrame* frame, const FrameRequest* request);
// The frame's colour space; when unspecified, the decoder's and then the stream's, except for
// ProRes streams whose unspecified frame value stays unspecified.
std::int32_t resolveFrameColorSpace(const ConversionSource& source, const AVFrame* frame);
