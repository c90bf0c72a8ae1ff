#pragma once
// Which Direct3D 11 path converts a D3D11 frame for a request, the colour decision it rests on, and
// the check of the frame's hardware contexts before any device work.
#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "foundation/PixelFormat.h"
#include "gpu/GpuConvertEligibility.h"
#include "platform/d3d11/D3D11VAContext.h"

struct AVFrame;
struct ConversionSource;
struct FrameRequest;

struct D3D11ConvertInput {
    AVD3D11VADeviceContext* device = nullptr;
    ID3D11Texture2D* texture = nullptr;
    std::int32_t arraySlice = 0;
    D3D11_TEXTURE2D_DESC desc{};
};

struct D3D11ColorCheck {
    bool colorOk = false;
    std::int32_t matrixKind = 0;  // 1 BT.601, 2 BT.709, 3 BT.2020
    std::int32_t colorRange = 0;  // 1 limited, 2 full
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVChromaLocation chromaLocation = AVCHROMA_LOC_UNSPECIFIED;
    std::int32_t outputFullRange = 0;
    bool rgbOutput = false;
    const char* reason = "d3d11_color_space_unsupported";
};

enum D3D11ConversionKind : std::int32_t {
    d3d11KindNone = 0,
    d3d11KindBgra = 1,
    d3d11KindYuv420p = 2,
    d3d11KindYuv420p10u = 3,
};

// Begins with the members of the dispatcher's capability record.
struct D3D11ConversionPlan {
    bool supported = false;
    const char* path = "d3d11_unsupported_output";
    const char* fallbackReason = "d3d11_unsupported_output";
    std::int32_t kind = d3d11KindNone;
    D3D11ColorCheck color;
};

// Frames below this many pixels stay on the CPU: ZELKOR_GPU_CONVERT_MIN_PIXELS when set and not
// empty, else ZELKOR_GPU_BGRA_MIN_PIXELS when set and not empty (values below 1 give 0), else
// 921,600. Read once per process.
std::int64_t d3d11ConvertMinimumPixels();

// True when the frame is a D3D11 slice of NV12 or P010 on a usable device and the request's buffers
// fit `output`; otherwise false with the reason in check (no reason for null arguments).
bool checkD3D11ConvertInput(const AVFrame* frame, const FrameRequest* request, ZelPixelFormat output,
                            GpuConvertOutputCheck* check, D3D11ConvertInput* input);

// No side effects; the same inputs give the same plan. The picture gives the colour the frame
// leaves unspecified.
D3D11ConversionPlan planD3D11Conversion(const ConversionSource& picture, const AVFrame* frame,
                                        const FrameRequest* request);

// The exact downscale factor from the frame to the request: 2 or 4, else 0.
std::int32_t d3d11ExactScaleFactor(std::int32_t frameWidth, std::int32_t frameHeight, std::int32_t requestWidth,
                                   std::int32_t requestHeight);
