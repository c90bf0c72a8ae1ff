#pragma once
// v210 packing of 10-bit 4:2:2 frames: every 6 pixels become four little-endian 32-bit words
// holding three 10-bit samples each (Cb Y Cr, Y Cb Y, Cr Y Cb, Y Cr Y). Samples are kept within
// 4-1019: v210 reserves the codes below and above.
#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVFrame;
struct FrameRequest;

// Which row packer runs first on little-endian planar rows; the scalar loop always finishes a row.
enum class V210RowPacker { automatic, portable, ssse3 };

// Packs the whole frame (yuv422p10 or P210, either byte order) into the request's plane 0.
// False, with nothing written, when the frame or the request does not fit.
bool packV210Frame(const AVFrame* source, const FrameRequest* request, AVPixelFormat sourceFormat);
bool packV210FrameWith(const AVFrame* source, const FrameRequest* request, AVPixelFormat sourceFormat,
                       V210RowPacker packer);

// SSSE3 packing of the leading groups of one yuv422p10le row; returns the pixels done (a multiple
// of 6). It reads 8 luma and 4 of each chroma samples per step, so it stops while fewer than 8
// luma samples remain. 0 on a CPU without SSSE3.
std::int32_t packV210Rows(const std::uint16_t* luma, const std::uint16_t* cb, const std::uint16_t* cr,
                          std::uint32_t* out, std::int32_t width);

// True when the running CPU has SSSE3.
bool v210Ssse3Available();
