/*
 * Holds two compute shader sources as text and hands each out with its length. Both read a luma
 * and a chroma texture, average square blocks and pack the results into one raw output buffer, one
 * plane after another at offsets given in the constant buffer.
 */
#include "gpu/D3D11ComputeShaders.h"

// The shader programs in HLSL (shader model 5.0, entry point "main"). Each output sample is the
// rounded mean of its scaleDenominator x scaleDenominator block; stores are whole 32-bit words of
// the raw output buffer, so the output width keeps every row word-aligned (a multiple of 8 for
// NV12, even for P010).
namespace {

// Each thread writes four luma bytes and, within the half-size chroma area, four U and four V
// bytes. At output width 1920, thread (5, 2) stores luma at 2 x 1920 + 20 = 3860 and chroma at 2 x
// 960 + 20 = 1940 past each plane's offset. A width of 12 would give 6-byte chroma rows, which
// break the 4-byte alignment Store needs. Adding count / 2 rounds the mean: a 2x2 block summing to
// 10 gives (10 + 2) / 4 = 3.
constexpr char kNv12ToYuv420p[] = R"hlsl(
Texture2D<float> sourceY : register(t0);
Texture2D<float2> sourceUV : register(t1);
RWByteAddressBuffer outputYUV420P : register(u0);

cbuffer ScaleParams : register(b0)
{
    uint sourceWidth;
    uint sourceHeight;
    uint outputWidth;
    uint outputHeight;
    uint outputUOffsetBytes;
    uint outputVOffsetBytes;
    uint scaleDenominator;
    uint padding;
};

uint boxMean8(Texture2D<float> plane, uint2 origin, uint size)
{
    uint sum = 0;
    for (uint dy = 0; dy < size; ++dy)
        for (uint dx = 0; dx < size; ++dx)
            sum += (uint)round(plane.Load(int3(origin + uint2(dx, dy), 0)) * 255.0);
    uint count = size * size;
    return (sum + count / 2) / count;
}

uint2 boxMean8x2(Texture2D<float2> plane, uint2 origin, uint size)
{
    uint2 sum = 0;
    for (uint dy = 0; dy < size; ++dy)
        for (uint dx = 0; dx < size; ++dx)
            sum += (uint2)round(plane.Load(int3(origin + uint2(dx, dy), 0)) * 255.0);
    uint count = size * size;
    return (sum + count / 2) / count;
}

[numthreads(16, 16, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    uint d = scaleDenominator;
    if (d == 0)
        return;
    uint ox = id.x * 4;
    uint oy = id.y;
    if (ox < outputWidth && oy < outputHeight)
    {
        uint word = 0;
        for (uint i = 0; i < 4; ++i)
            word |= boxMean8(sourceY, uint2((ox + i) * d, oy * d), d) << (8 * i);
        outputYUV420P.Store(oy * outputWidth + ox, word);
    }
    if (ox < outputWidth / 2 && oy < outputHeight / 2)
    {
        uint u = 0;
        uint v = 0;
        for (uint i = 0; i < 4; ++i)
        {
            uint2 uv = boxMean8x2(sourceUV, uint2((ox + i) * d, oy * d), d);
            u |= uv.x << (8 * i);
            v |= uv.y << (8 * i);
        }
        uint row = oy * (outputWidth / 2) + ox;
        outputYUV420P.Store(outputUOffsetBytes + row, u);
        outputYUV420P.Store(outputVOffsetBytes + row, v);
    }
}
)hlsl";

// Each thread writes two luma samples and one UV pair, each as a 32-bit word. Averaging works on
// 10-bit values that are shifted back afterwards, so the low six bits stay zero: 32768 becomes
// 512, then 32768 again. At output width 1920, thread (3, 2) stores luma at (3840 + 6) x 2 = 7692
// and UV at (1920 + 3) x 4 = 7692 past its offset. The constant layout differs from the NV12
// shader: scaleDenominator is the sixth value here and the seventh there, so the caller must fill
// the buffer per shader.
constexpr char kP010ToP010[] = R"hlsl(
Texture2D<float> sourceY : register(t0);
Texture2D<float2> sourceUV : register(t1);
RWByteAddressBuffer outputP010 : register(u0);

cbuffer ScaleParams : register(b0)
{
    uint sourceWidth;
    uint sourceHeight;
    uint outputWidth;
    uint outputHeight;
    uint outputUVOffsetBytes;
    uint scaleDenominator;
    uint2 padding;
};

// P010 keeps 10 significant bits in the high bits of each 16-bit sample.
uint tenBits(float sample)
{
    return ((uint)round(sample * 65535.0)) >> 6;
}

uint boxMean10(Texture2D<float> plane, uint2 origin, uint size)
{
    uint sum = 0;
    for (uint dy = 0; dy < size; ++dy)
        for (uint dx = 0; dx < size; ++dx)
            sum += tenBits(plane.Load(int3(origin + uint2(dx, dy), 0)));
    uint count = size * size;
    return (sum + count / 2) / count;
}

uint2 boxMean10x2(Texture2D<float2> plane, uint2 origin, uint size)
{
    uint2 sum = 0;
    for (uint dy = 0; dy < size; ++dy)
        for (uint dx = 0; dx < size; ++dx)
        {
            float2 uv = plane.Load(int3(origin + uint2(dx, dy), 0));
            sum += uint2(tenBits(uv.x), tenBits(uv.y));
        }
    uint count = size * size;
    return (sum + count / 2) / count;
}

[numthreads(16, 16, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    uint d = scaleDenominator;
    if (d == 0)
        return;
    uint ox = id.x * 2;
    uint oy = id.y;
    if (ox >= outputWidth || oy >= outputHeight)
        return;
    uint a = boxMean10(sourceY, uint2(ox * d, oy * d), d) << 6;
    uint b = boxMean10(sourceY, uint2((ox + 1) * d, oy * d), d) << 6;
    outputP010.Store((oy * outputWidth + ox) * 2, a | (b << 16));
    if (oy < outputHeight / 2)
    {
        uint2 uv = boxMean10x2(sourceUV, uint2(id.x * d, oy * d), d) << 6;
        outputP010.Store(outputUVOffsetBytes + (oy * (outputWidth / 2) + id.x) * 4, uv.x | (uv.y << 16));
    }
}
)hlsl";

}  // namespace

// The length leaves out the string's terminating zero. The sources must remain arrays, because
// sizeof on a pointer would give the pointer's size instead of the text's.
D3D11ShaderBytes d3d11Nv12ToYuv420pShader() { return {kNv12ToYuv420p, sizeof(kNv12ToYuv420p) - 1}; }
D3D11ShaderBytes d3d11P010ToP010Shader() { return {kP010ToP010, sizeof(kP010ToP010) - 1}; }
