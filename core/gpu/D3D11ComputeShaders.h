#pragma once
// The two compute shaders of the Direct3D 11 converter, carried as data and handed to
// CreateComputeShader unchanged: NV12 to planar 4:2:0 and P010 to P010, each downscaling by the
// ScaleParams' scaleDenominator (2 or 4) with 16 x 16 thread groups.
#include <cstddef>

struct D3D11ShaderBytes {
    const void* data;
    std::size_t size;
};

// Reads sourceY (t0), sourceUV (t1); writes outputYUV420P (u0): Y at 0, U at outputUOffsetBytes,
// V at outputVOffsetBytes. One thread writes four samples of a row; dispatch
// ceil((width / 4) / 16) x ceil(height / 16) groups.
D3D11ShaderBytes d3d11Nv12ToYuv420pShader();
// Reads sourceY (t0), sourceUV (t1); writes outputP010 (u0): Y at 0, interleaved UV at
// outputUVOffsetBytes. One thread writes two luma samples and one chroma pair; dispatch
// ceil((width / 2) / 16) x ceil(height / 16) groups.
D3D11ShaderBytes d3d11P010ToP010Shader();
