#pragma once
// The CUDA driver API types and constants the core library passes to the driver. The driver is
// never linked: these are its ABI (handles are opaque pointers, a device pointer is 64 bits), and
// FFmpeg's CUDA device context header is included against them.
#include <cstddef>
#include <cstdint>

extern "C" {

typedef int CUresult;
typedef int CUdevice;
typedef unsigned long long CUdeviceptr;
typedef struct CUctx_st* CUcontext;
typedef struct CUmod_st* CUmodule;
typedef struct CUfunc_st* CUfunction;
typedef struct CUstream_st* CUstream;
typedef struct CUarray_st* CUarray;
typedef int CUjit_option;
typedef int CUmemorytype;

// The driver's two-dimensional copy record.
typedef struct CUDA_MEMCPY2D_st {
    std::size_t srcXInBytes;
    std::size_t srcY;
    CUmemorytype srcMemoryType;
    const void* srcHost;
    CUdeviceptr srcDevice;
    CUarray srcArray;
    std::size_t srcPitch;

    std::size_t dstXInBytes;
    std::size_t dstY;
    CUmemorytype dstMemoryType;
    void* dstHost;
    CUdeviceptr dstDevice;
    CUarray dstArray;
    std::size_t dstPitch;

    std::size_t WidthInBytes;
    std::size_t Height;
} CUDA_MEMCPY2D;

}  // extern "C"

static_assert(sizeof(CUDA_MEMCPY2D) == 128, "CUDA_MEMCPY2D must keep the driver's layout");

inline constexpr CUresult cudaResultSuccess = 0;
inline constexpr CUresult cudaResultOutOfMemory = 2;
inline constexpr CUresult cudaResultNotInitialized = 3;
inline constexpr CUresult cudaResultInvalidValue = 1;
inline constexpr CUresult cudaResultNoDevice = 100;
inline constexpr CUresult cudaResultInvalidImage = 200;
inline constexpr CUresult cudaResultInvalidContext = 201;
inline constexpr CUresult cudaResultInvalidHandle = 400;
inline constexpr CUresult cudaResultNotFound = 500;
inline constexpr CUresult cudaResultLaunchFailed = 719;
inline constexpr CUresult cudaResultNotSupported = 801;
inline constexpr CUresult cudaResultUnknown = 999;

inline constexpr CUmemorytype cudaMemoryHost = 1;
inline constexpr CUmemorytype cudaMemoryDevice = 2;

// FFmpeg's CUDA header includes the toolkit's cuda.h unless CUDA_VERSION is defined; the types it
// needs (CUcontext, CUstream) are declared above.
#ifndef CUDA_VERSION
#define CUDA_VERSION 12000
#endif
extern "C" {
#include <libavutil/hwcontext_cuda.h>
}
