#pragma once
// The CUDA kernel image carried in the core library's read-only data: one CUDA fat binary (a
// 16-byte header, then its entries) holding the converter's six kernels as PTX for compute
// capability 7.5, and as cubins where the build had NVIDIA's CUDA toolkit. The image is built from
// core/gpu/kernels at build time.
#include <cstdint>
#include <span>

std::span<const std::uint8_t> cudaKernelImage();

inline constexpr std::uint32_t cudaFatBinaryMagic = 0xBA55ED50u;

// The kernels of the image, in the image's order.
inline constexpr const char* cudaKernelNames[6] = {
    "zelkor_nv12_to_bgra", "zelkor_nv12_to_argb",       "zelkor_p010_to_bgra",
    "zelkor_p010_to_argb", "zelkor_nv12_to_yuv420p_uv", "zelkor_yuv420_scale",
};
