// The CPU kernels that stand for the converter's two compute shaders. Each runs once per thread of
// every dispatched group (16 x 16 threads), as the shader does, and writes 32-bit words into the raw
// output buffer; threads outside the output write nothing. The scale filter is a box average of the
// scaleDenominator x scaleDenominator block.
#include <cstring>
#include <string_view>

#include "platform/d3d11/D3D11SoftwareObjects.h"

namespace d3d11sw {
namespace {

constexpr UINT kGroupSize = 16;

// The shaders' ScaleParams.
struct Nv12Params {
    std::uint32_t sourceWidth, sourceHeight, outputWidth, outputHeight, outputUOffsetBytes, outputVOffsetBytes,
        scaleDenominator, padding;
};
struct P010Params {
    std::uint32_t sourceWidth, sourceHeight, outputWidth, outputHeight, outputUVOffsetBytes, scaleDenominator,
        padding[2];
};

// A texture plane seen through a shader resource view; loads outside the texture read 0.
class PlaneReader {
public:
    explicit PlaneReader(ShaderResourceView& view)
        : texture_(*view.texture.get()), base_(texture_.plane(0, view.plane)), element_(bytesPerElement(view.format)),
          bytes_(view.format == DXGI_FORMAT_R8_UNORM || view.format == DXGI_FORMAT_R8G8_UNORM),
          width_(view.plane == 0 ? texture_.desc().Width : texture_.desc().Width / 2),
          height_(view.plane == 0 ? texture_.desc().Height : texture_.desc().Height / 2) {}
    // Component c (0 or 1) of the element at (x, y), as stored.
    std::uint32_t load(UINT x, UINT y, int c) const {
        if (x >= width_ || y >= height_) return 0;
        const std::uint8_t* at = base_ + std::size_t(y) * texture_.rowPitch() + std::size_t(x) * element_;
        if (bytes_) return at[c];
        std::uint16_t value;
        std::memcpy(&value, at + 2 * c, 2);
        return value;
    }
    // Rounded mean of component c over the size x size block at (x, y); shift drops the low bits
    // of each sample first (P010 keeps 10 significant bits).
    std::uint32_t box(UINT x, UINT y, UINT size, int c, int shift) const {
        std::uint32_t sum = 0;
        for (UINT dy = 0; dy < size; ++dy)
            for (UINT dx = 0; dx < size; ++dx) sum += load(x + dx, y + dy, c) >> shift;
        const UINT count = size * size;
        return (sum + count / 2) / count;
    }

private:
    Texture& texture_;
    std::uint8_t* base_;
    UINT element_;
    bool bytes_;  // 8-bit components, else 16-bit
    UINT width_, height_;
};

class OutputWriter {
public:
    explicit OutputWriter(UnorderedAccessView& view)
        : base_(view.buffer->bytes.data() + view.firstByte), size_(view.byteCount) {}
    // Raw buffer stores are whole aligned words; stores past the view are discarded.
    void store(std::uint64_t offset, std::uint32_t word) {
        offset &= ~std::uint64_t(3);
        if (offset + 4 <= size_) std::memcpy(base_ + offset, &word, 4);
    }

private:
    std::uint8_t* base_;
    std::uint64_t size_;
};

std::uint32_t pack4(const std::uint32_t v[4]) { return v[0] | v[1] << 8 | v[2] << 16 | v[3] << 24; }

// One thread: four luma samples of row y, and four U and four V samples of chroma row y.
void nv12Thread(const Nv12Params& p, const PlaneReader& luma, const PlaneReader& chroma, OutputWriter& out, UINT x,
                UINT y) {
    const UINT d = p.scaleDenominator;
    if (d == 0) return;
    const UINT ox = x * 4;
    if (ox < p.outputWidth && y < p.outputHeight) {
        std::uint32_t v[4];
        for (UINT i = 0; i < 4; ++i) v[i] = luma.box((ox + i) * d, y * d, d, 0, 0);
        out.store(std::uint64_t(y) * p.outputWidth + ox, pack4(v));
    }
    if (ox < p.outputWidth / 2 && y < p.outputHeight / 2) {
        std::uint32_t u[4], v[4];
        for (UINT i = 0; i < 4; ++i) {
            u[i] = chroma.box((ox + i) * d, y * d, d, 0, 0);
            v[i] = chroma.box((ox + i) * d, y * d, d, 1, 0);
        }
        const std::uint64_t row = std::uint64_t(y) * (p.outputWidth / 2) + ox;
        out.store(p.outputUOffsetBytes + row, pack4(u));
        out.store(p.outputVOffsetBytes + row, pack4(v));
    }
}

// One thread: two luma samples of row y, and the chroma pair x of chroma row y.
void p010Thread(const P010Params& p, const PlaneReader& luma, const PlaneReader& chroma, OutputWriter& out, UINT x,
                UINT y) {
    const UINT d = p.scaleDenominator;
    if (d == 0) return;
    const UINT ox = x * 2;
    if (ox >= p.outputWidth || y >= p.outputHeight) return;
    const std::uint32_t a = luma.box(ox * d, y * d, d, 0, 6) << 6;
    const std::uint32_t b = luma.box((ox + 1) * d, y * d, d, 0, 6) << 6;
    out.store((std::uint64_t(y) * p.outputWidth + ox) * 2, a | b << 16);
    if (y < p.outputHeight / 2) {
        const std::uint32_t u = chroma.box(x * d, y * d, d, 0, 6) << 6;
        const std::uint32_t v = chroma.box(x * d, y * d, d, 1, 6) << 6;
        out.store(p.outputUVOffsetBytes + (std::uint64_t(y) * (p.outputWidth / 2) + x) * 4, u | v << 16);
    }
}

}  // namespace

bool recogniseComputeShader(const void* bytecode, std::size_t length, KernelKind* kind) {
    const std::string_view bytes(static_cast<const char*>(bytecode), length);
    const bool nv12 = bytes.find("outputYUV420P") != std::string_view::npos;
    const bool p010 = bytes.find("outputP010") != std::string_view::npos;
    if (nv12 == p010) return false;
    *kind = nv12 ? KernelKind::nv12ToYuv420p : KernelKind::p010ToP010;
    return true;
}

void runComputeKernel(KernelKind kind, const UINT groups[3], const std::uint32_t constants[8],
                      ShaderResourceView* luma, ShaderResourceView* chroma, UnorderedAccessView* output) {
    const PlaneReader lumaReader(*luma), chromaReader(*chroma);
    OutputWriter writer(*output);
    Nv12Params nv12;
    P010Params p010;
    std::memcpy(&nv12, constants, sizeof(nv12));
    std::memcpy(&p010, constants, sizeof(p010));
    for (UINT z = 0; z < groups[2]; ++z)
        for (UINT y = 0; y < groups[1] * kGroupSize; ++y)
            for (UINT x = 0; x < groups[0] * kGroupSize; ++x) {
                if (kind == KernelKind::nv12ToYuv420p) nv12Thread(nv12, lumaReader, chromaReader, writer, x, y);
                else p010Thread(p010, lumaReader, chromaReader, writer, x, y);
            }
}

}  // namespace d3d11sw
