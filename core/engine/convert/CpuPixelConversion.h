#pragma once
// The conversion of one decoded frame into the output a FrameRequest describes: GPU dispatcher
// first for hardware frames, then map or transfer to system memory, the direct v210 packer, and
// libswscale into the host's buffers.
#include <array>
#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "engine/state/ConversionContext.h"
#include "engine/state/FrameRequest.h"
#include "foundation/NrResult.h"
#include "foundation/PixelFormat.h"

struct AVFrame;
struct FrameConversionState;

// Eight values of a frame for the "[CONVERT]" line: format, width, height, color_range,
// colorspace, color_primaries, color_trc, chroma_location.
struct ConversionSnapshot {
    std::array<std::int32_t, 8> values{-1, 0, 0, 0, 2, 2, 2, 0};
    std::int32_t format() const { return values[0]; }
    std::int32_t width() const { return values[1]; }
    std::int32_t height() const { return values[2]; }
    std::int32_t colorRange() const { return values[3]; }
};

// Converts the frame into the request's planes with the scaler, images and work frames of state
// (the context's own conversion state, or a reference decode's), writing the status and log
// records of the context. Code 0 when the planes hold the frame; it never throws for conversion
// failures. hardwareSidecar is the hardware frame a decoder slot keeps beside a frame already
// transferred to system memory, or null.
NrResult convertFrameWithState(ConversionContext context, FrameConversionState& state, FrameRequest request,
                               const AVFrame* frame, const AVFrame* hardwareSidecar);

// An explicit request matrix (not 2) must equal the frame's; the default accepts every frame
// colour space except FCC, BT470BG, SMPTE170M, SMPTE240M and BT2020_NCL. False for null input.
bool outputMatrixMatches(const AVFrame* frame, const FrameRequest* request);
// True when both frames have a known timestamp (best effort, else pts, else pkt_dts) and they match.
bool sameFrameTimestamp(const AVFrame* a, const AVFrame* b);
// Allocates the intermediate image (width rounded up to 8, alignment 32) unless one exists.
bool ensureConversionImageBuffer(FrameConversionState& state, std::uint32_t width, std::uint32_t height,
                                 AVPixelFormat format);
void snapshotConversionParameters(ConversionSnapshot& snapshot, const AVFrame* frame);
const char* pixFmtNameOrUnknown(AVPixelFormat format);
// 1 "limited", 2 "full", else "unspecified".
const char* colorRangeName(std::int32_t range);
// The scaler's output format for a request format; vuya maps to 4:4:4 (with alpha when the
// source has alpha) and is packed afterwards.
AVPixelFormat scalerOutputFormat(ZelPixelFormat format, bool sourceHasAlpha);
