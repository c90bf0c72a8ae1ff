#pragma once
// Packing of 8-bit YUV 4:4:4 (with or without alpha) into V, U, Y, A bytes per pixel.
#include <cstdint>

struct AVFrame;

// Packs the frame (AV_PIX_FMT_YUV444P, alpha 255, or AV_PIX_FMT_YUVA444P) of width x height into
// the rows of `out`; a negative stride writes bottom-up. False when the frame does not fit.
bool packVuyaFrame(const AVFrame* source, std::uint8_t* out, std::int32_t stride, std::int32_t width,
                   std::int32_t height);
