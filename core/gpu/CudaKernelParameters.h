#pragma once
// The colour arguments of the converter's packed CUDA kernels (zelkor_*_to_bgra / _argb).
#include <cstdint>

// The kernels' matrix argument: each matrix with its own coefficients, those the CPU conversion
// (libswscale) uses, so a frame converted on the GPU equals the CPU's conversion of it.
enum CudaKernelMatrix : std::int32_t {
    cudaKernelMatrixBt601 = 1,
    cudaKernelMatrixBt709 = 2,
    cudaKernelMatrixBt2020 = 3,
    cudaKernelMatrixSmpte240m = 4,
    cudaKernelMatrixBt2020Constant = 5,  // libswscale gives it the BT.2020 coefficients
    cudaKernelMatrixFcc = 6,
};

// The kernels' order argument.
inline constexpr std::int32_t cudaKernelOrderBgra = 3;
inline constexpr std::int32_t cudaKernelOrderArgb = 2;

// The matrix for a frame's AVColorSpace, as the CPU conversion chooses its coefficients: BT.709
// for BT.709 and RGB, FCC, SMPTE 240M, BT.2020 (both), and BT.601 for every other value (BT.470BG,
// SMPTE 170M, unspecified, reserved, YCgCo, unknown values).
std::int32_t cudaKernelMatrixForColorSpace(std::int32_t colorSpace);
