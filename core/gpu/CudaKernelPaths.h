#pragma once
// The CUDA converter's four conversion paths: each turns a decoded CUDA frame (NV12 or P010 in
// device memory) into the host's output planes of a FrameRequest, on the device's stream, and
// names the path on success or the reason it fell back. name receives a static text and is written
// only when it is not null. On failure the output planes are left to the CPU conversion.
#include <cstdint>

#include "gpu/CudaDriverTypes.h"

struct AVFrame;
struct CudaConvertCache;
struct FrameRequest;

// bgra32 and argb32 at the source's size (the source may be the scale graph's output: scaled).
// fullRange 1 or 0, matrix a CudaKernelMatrix, order cudaKernelOrderBgra or cudaKernelOrderArgb.
// The caller has checked the source planes and the output buffer.
bool launchCudaPackedKernel(CudaConvertCache& slot, const AVCUDADeviceContext* device, const AVFrame* source,
                            const FrameRequest* request, std::int32_t sourceSoftwareFormat, bool scaled,
                            std::int32_t fullRange, std::int32_t matrix, std::int32_t order, const char** name);

// yuv420p at the source's size, from NV12.
bool launchCudaYuv420PKernel(CudaConvertCache& slot, const AVCUDADeviceContext* device, const AVFrame* source,
                             const FrameRequest* request, std::int32_t sourceSoftwareFormat, bool scaled,
                             const char** name);

// yuv420p from NV12 or yuv420p10u from P010 at 1/2 or 1/4 of the source's size.
bool scaleCudaYuvToHost(CudaConvertCache& slot, const AVCUDADeviceContext* device, const AVFrame* source,
                        const FrameRequest* request, std::int32_t sourceSoftwareFormat, const char** name);

// yuv420p10u from P010 at the source's size: two plane copies, no kernel.
bool copyCudaP010ToYuv420p10(const AVCUDADeviceContext* device, const AVFrame* source, const FrameRequest* request,
                             std::int32_t sourceSoftwareFormat, const char** name);
