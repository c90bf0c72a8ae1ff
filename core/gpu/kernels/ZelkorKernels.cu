// The CUDA converter's six kernels. Their arithmetic is the CPU conversion's (libswscale with
// bilinear filtering, as the engine configures it), in integers, so that a frame converted on the
// GPU equals the same frame converted on the CPU:
// - the packed kernels widen the 4:2:0 chroma as libswscale does for packed RGB of the same size
//   (each chroma column serves two pixels; a row takes its own chroma row or the mean of two), and
//   apply libswscale's coefficients with its two integer forms: the lookup-table form, and the
//   16-bit multiply-high form its x86 code uses for BGRA on every row but the last two;
// - the 2x and 4x reduction uses libswscale's bilinear taps for those factors (1 3 3 1 and
//   1 3 5 7 7 5 3 1) with edges repeated, and its two vertical roundings: exact to nearest (10-bit
//   samples, and the last two output rows), and 16-bit multiply-high (the other 8-bit rows).
// Every address is computed in 64 bits. Thread (x, y) writes output pixel (x, y).
#include "ZelkorKernelPlatform.h"

namespace {

// Matrix codes of the packed kernels' matrix argument.
enum : int {
    zkMatrixBt601 = 1,
    zkMatrixBt709 = 2,
    zkMatrixBt2020 = 3,
    zkMatrixSmpte240m = 4,
    zkMatrixBt2020Constant = 5,
    zkMatrixFcc = 6,
};

// libswscale's inverse matrices (16.16): V to red, U to blue, U to green, V to green.
ZK_DEVICE void matrixCoefficients(int matrix, long long out[4]) {
    long long crv = 104597, cbu = 132201, cgu = 25675, cgv = 53279;  // BT.601
    if (matrix == zkMatrixBt709) {
        crv = 117489; cbu = 138438; cgu = 13975; cgv = 34925;
    } else if (matrix == zkMatrixBt2020 || matrix == zkMatrixBt2020Constant) {
        crv = 110013; cbu = 140363; cgu = 12277; cgv = 42626;
    } else if (matrix == zkMatrixSmpte240m) {
        crv = 117579; cbu = 136230; cgu = 16907; cgv = 35559;
    } else if (matrix == zkMatrixFcc) {
        crv = 104448; cbu = 132798; cgu = 24759; cgv = 53109;
    }
    out[0] = crv;
    out[1] = cbu;
    out[2] = -cgu;
    out[3] = -cgv;
}

ZK_DEVICE int clip8(long long v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v)); }

ZK_DEVICE int roundToInt16(long long f) {
    long long r = (f + (1 << 15)) >> 16;
    if (r < -32768) r = -32768;
    if (r > 32767) r = 32767;
    return static_cast<int>(r);
}

ZK_DEVICE int mulHigh16(int a, int b) {
    return (static_cast<int>(static_cast<short>(a)) * static_cast<int>(static_cast<short>(b))) >> 16;
}

// One sample at 15 bits, as libswscale's horizontal stage holds it: 8-bit samples shifted up 7,
// P010 samples reduced to their 10 bits and shifted up 5.
ZK_DEVICE int sample15(const unsigned char* row, int index, int tenBit) {
    if (tenBit) {
        const unsigned short* samples = reinterpret_cast<const unsigned short*>(row);
        return (samples[index] >> 6) << 5;
    }
    return static_cast<int>(row[index]) << 7;
}

struct ColourTerms {
    // scaled to the range and matrix
    long long cy, oy, crv, cbu, cgu, cgv;
};

ZK_DEVICE ColourTerms colourTerms(int fullRange, int matrix) {
    long long c[4];
    matrixCoefficients(matrix, c);
    ColourTerms t;
    t.crv = c[0];
    t.cbu = c[1];
    t.cgu = c[2];
    t.cgv = c[3];
    t.cy = 1 << 16;
    t.oy = 0;
    if (!fullRange) {
        t.cy = (t.cy * 255) / 219;
        t.oy = 16 << 16;
    } else {
        t.crv = (t.crv * 224) / 255;
        t.cbu = (t.cbu * 224) / 255;
        t.cgu = (t.cgu * 224) / 255;
        t.cgv = (t.cgv * 224) / 255;
    }
    return t;
}

// Lookup-table form: chroma moves the luma index by whole steps, the index maps to the output.
ZK_DEVICE int tableOffset(long long scaled, int v) {
    return static_cast<int>(((v * scaled) >> 16) - (scaled >> 9));
}

ZK_DEVICE int tableValue(const ColourTerms& t, int fullRange, long long index) {
    const long long origin = fullRange ? 384 : 326;
    return clip8(((index + origin) * t.cy - (384LL << 16) - t.oy + 0x8000) >> 16);
}

ZK_DEVICE int clipIndex(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

ZK_DEVICE void tableForm(const ColourTerms& t, int fullRange, int y15, int u15a, int u15b, int v15a, int v15b,
                         int pair, int rgb[3]) {
    const int y = (y15 + 64) >> 7;
    const int u = clipIndex(pair ? (u15a + u15b + 128) >> 8 : (u15a + 64) >> 7);
    const int v = clipIndex(pair ? (v15a + v15b + 128) >> 8 : (v15a + 64) >> 7);
    const long long crv = ((t.crv * 65536) + 0x8000) / t.cy;
    const long long cbu = ((t.cbu * 65536) + 0x8000) / t.cy;
    const long long cgu = ((t.cgu * 65536) + 0x8000) / t.cy;
    const long long cgv = ((t.cgv * 65536) + 0x8000) / t.cy;
    rgb[0] = tableValue(t, fullRange, y + tableOffset(crv, v));
    rgb[1] = tableValue(t, fullRange, y + tableOffset(cgu, u) + tableOffset(cgv, v));
    rgb[2] = tableValue(t, fullRange, y + tableOffset(cbu, u));
}

// 16-bit multiply-high form: samples at 8 times their value, products keep their high halves,
// and the sums saturate to 8 bits.
ZK_DEVICE void multiplyHighForm(const ColourTerms& t, int y15, int u15a, int u15b, int v15a, int v15b, int pair,
                                int rgb[3]) {
    const int yCoeff = roundToInt16(t.cy * 8192);
    const int vr = roundToInt16(t.crv * 8192);
    const int ub = roundToInt16(t.cbu * 8192);
    const int vg = roundToInt16(t.cgv * 8192);
    const int ug = roundToInt16(t.cgu * 8192);
    const int yOffset = roundToInt16(t.oy * 8);
    const int u = (pair ? (u15a + u15b) >> 5 : u15a >> 4) - 1024;
    const int v = (pair ? (v15a + v15b) >> 5 : v15a >> 4) - 1024;
    const int y = mulHigh16((y15 >> 4) - yOffset, yCoeff);
    rgb[0] = clip8(y + mulHigh16(v, vr));
    rgb[1] = clip8(y + mulHigh16(u, ug) + mulHigh16(v, vg));
    rgb[2] = clip8(y + mulHigh16(u, ub));
}

// order 2 writes A, R, G, B; any other order writes B, G, R, A.
ZK_DEVICE void packedPixel(const unsigned char* luma, const unsigned char* chroma, int lumaPitch, int chromaPitch,
                           unsigned char* destination, int destinationPitch, int width, int height, int fullRange,
                           int matrix, int order, int tenBit) {
    const int x = zkThreadX();
    const int y = zkThreadY();
    if (x >= width || y >= height) return;
    const int y15 = sample15(luma + static_cast<long long>(y) * lumaPitch, x, tenBit);

    // Row y takes chroma row y/2 alone (rows 1, 3, 5... and row 0), or the mean of rows y/2 - 1 and
    // y/2 (the other even rows, and the last row).
    const int k = y >> 1;
    const int pair = (y > 0 && (y & 1) == 0) || y == height - 1;
    const int rowA = pair ? (k > 0 ? k - 1 : 0) : k;
    const int rowB = k;
    const unsigned char* chromaA = chroma + static_cast<long long>(rowA) * chromaPitch;
    const unsigned char* chromaB = chroma + static_cast<long long>(rowB) * chromaPitch;
    const int column = (x >> 1) * 2;
    const int u15a = sample15(chromaA, column, tenBit);
    const int v15a = sample15(chromaA, column + 1, tenBit);
    const int u15b = sample15(chromaB, column, tenBit);
    const int v15b = sample15(chromaB, column + 1, tenBit);

    const ColourTerms terms = colourTerms(fullRange, matrix);
    int rgb[3];
    if (order != 2 && y < height - 2) multiplyHighForm(terms, y15, u15a, u15b, v15a, v15b, pair, rgb);
    else tableForm(terms, fullRange, y15, u15a, u15b, v15a, v15b, pair, rgb);

    unsigned char* pixel = destination + static_cast<long long>(y) * destinationPitch + static_cast<long long>(x) * 4;
    if (order == 2) {
        pixel[0] = 255;
        pixel[1] = static_cast<unsigned char>(rgb[0]);
        pixel[2] = static_cast<unsigned char>(rgb[1]);
        pixel[3] = static_cast<unsigned char>(rgb[2]);
    } else {
        pixel[0] = static_cast<unsigned char>(rgb[2]);
        pixel[1] = static_cast<unsigned char>(rgb[1]);
        pixel[2] = static_cast<unsigned char>(rgb[0]);
        pixel[3] = 255;
    }
}

ZK_DEVICE int clampIndex(int v, int last) { return v < 0 ? 0 : (v > last ? last : v); }

ZK_DEVICE int sampleAt(const unsigned char* row, long long index, int tenBit) {
    return tenBit ? (reinterpret_cast<const unsigned short*>(row)[index] >> 6) : static_cast<int>(row[index]);
}

// One output sample of the reduction by `factor` over a plane of `columns` x `rows` samples, where
// consecutive samples of the plane lie `step` samples apart (2 for interleaved chroma). The taps
// are libswscale's bilinear ones for the factor, with edges repeated. The exact form rounds the
// weighted sum to nearest; the multiply-high form (8-bit rows the x86 scaler filters with 16-bit
// products) weighs each source row's horizontal sum at 15 bits by its 12-bit vertical weight
// (taps above the top row merged into it), keeps the high halves, and rounds by the scaler's
// offset.
ZK_DEVICE int reducedSample(const unsigned char* plane, int pitch, int columns, int rows, int step, int offset,
                            int x, int y, int factor, int tenBit, int multiplyHigh) {
    const int taps2[4] = {1, 3, 3, 1};
    const int taps4[8] = {1, 3, 5, 7, 7, 5, 3, 1};
    const int* taps = factor == 4 ? taps4 : taps2;
    const int count = factor * 2;
    const int tapSum = factor == 4 ? 32 : 8;
    const int shift = factor == 4 ? 10 : 6;
    int accumulator = (64 + 8 * (count - 1)) >> 4;
    long long sum = 0;
    for (int j = 0; j < count; ++j) {
        const int sy = clampIndex(y * factor - factor / 2 + j, rows - 1);
        int weight = taps[j];
        while (j + 1 < count && clampIndex(y * factor - factor / 2 + j + 1, rows - 1) == sy) weight += taps[++j];
        const unsigned char* row = plane + static_cast<long long>(sy) * pitch;
        long long rowSum = 0;
        for (int i = 0; i < count; ++i) {
            const int sx = clampIndex(x * factor - factor / 2 + i, columns - 1);
            rowSum += static_cast<long long>(taps[i]) * sampleAt(row, static_cast<long long>(sx) * step + offset, tenBit);
        }
        sum += static_cast<long long>(weight) * rowSum;
        const int horizontal = static_cast<int>(rowSum * (128 / tapSum));
        accumulator += (horizontal * ((4096 / tapSum) * weight)) >> 16;
    }
    if (multiplyHigh) return clip8(accumulator >> 3);
    return static_cast<int>((sum + (1LL << (shift - 1))) >> shift);
}

ZK_DEVICE void storeSample(unsigned char* row, long long index, int value, int tenBit) {
    if (tenBit) reinterpret_cast<unsigned short*>(row)[index] = static_cast<unsigned short>(value << 6);
    else row[index] = static_cast<unsigned char>(value);
}

}  // namespace

ZK_KERNEL void zelkor_nv12_to_bgra(const unsigned char* luma, const unsigned char* chroma, int lumaPitch,
                                   int chromaPitch, unsigned char* destination, int destinationPitch, int width,
                                   int height, int fullRange, int matrix, int order) {
    packedPixel(luma, chroma, lumaPitch, chromaPitch, destination, destinationPitch, width, height, fullRange, matrix,
                order, 0);
}

ZK_KERNEL void zelkor_nv12_to_argb(const unsigned char* luma, const unsigned char* chroma, int lumaPitch,
                                   int chromaPitch, unsigned char* destination, int destinationPitch, int width,
                                   int height, int fullRange, int matrix, int order) {
    packedPixel(luma, chroma, lumaPitch, chromaPitch, destination, destinationPitch, width, height, fullRange, matrix,
                order, 0);
}

ZK_KERNEL void zelkor_p010_to_bgra(const unsigned char* luma, const unsigned char* chroma, int lumaPitch,
                                   int chromaPitch, unsigned char* destination, int destinationPitch, int width,
                                   int height, int fullRange, int matrix, int order) {
    packedPixel(luma, chroma, lumaPitch, chromaPitch, destination, destinationPitch, width, height, fullRange, matrix,
                order, 1);
}

ZK_KERNEL void zelkor_p010_to_argb(const unsigned char* luma, const unsigned char* chroma, int lumaPitch,
                                   int chromaPitch, unsigned char* destination, int destinationPitch, int width,
                                   int height, int fullRange, int matrix, int order) {
    packedPixel(luma, chroma, lumaPitch, chromaPitch, destination, destinationPitch, width, height, fullRange, matrix,
                order, 1);
}

// Splits the interleaved 8-bit chroma plane into Cb and Cr planes of chromaWidth x chromaHeight.
ZK_KERNEL void zelkor_nv12_to_yuv420p_uv(const unsigned char* chroma, int chromaPitch, unsigned char* cb,
                                         int cbPitch, unsigned char* cr, int crPitch, int chromaWidth,
                                         int chromaHeight) {
    const int x = zkThreadX();
    const int y = zkThreadY();
    if (x >= chromaWidth || y >= chromaHeight) return;
    const unsigned char* pair = chroma + static_cast<long long>(y) * chromaPitch + static_cast<long long>(x) * 2;
    cb[static_cast<long long>(y) * cbPitch + x] = pair[0];
    cr[static_cast<long long>(y) * crPitch + x] = pair[1];
}

// Reduces a 4:2:0 source (outputWidth x factor by outputHeight x factor) by the factor. NV12: 8-bit
// luma and separate Cb and Cr planes, Cr right behind Cb (outputHeight / 2 rows of
// destinationChromaPitch each). P010: 16-bit luma and one interleaved 16-bit Cb/Cr plane.
ZK_KERNEL void zelkor_yuv420_scale(const unsigned char* luma, const unsigned char* chroma, int lumaPitch,
                                   int chromaPitch, unsigned char* destinationLuma, unsigned char* destinationChroma,
                                   int destinationLumaPitch, int destinationChromaPitch, int outputWidth,
                                   int outputHeight, int factor, int p010) {
    const int x = zkThreadX();
    const int y = zkThreadY();
    if (x >= outputWidth || y >= outputHeight || (factor != 2 && factor != 4)) return;
    const int sourceWidth = outputWidth * factor;
    const int sourceHeight = outputHeight * factor;
    // 8-bit rows but the last two take the multiply-high form, as the CPU's x86 scaler does.
    const int multiplyHigh = !p010 && y < outputHeight - 2;
    storeSample(destinationLuma + static_cast<long long>(y) * destinationLumaPitch, x,
                reducedSample(luma, lumaPitch, sourceWidth, sourceHeight, 1, 0, x, y, factor, p010, multiplyHigh),
                p010);

    const int chromaWidth = outputWidth / 2;
    const int chromaHeight = outputHeight / 2;
    if (x >= chromaWidth || y >= chromaHeight) return;
    const int sourceChromaWidth = sourceWidth / 2;
    const int sourceChromaHeight = sourceHeight / 2;
    // A chroma row is written with luma row 2y.
    const int chromaMultiplyHigh = !p010 && 2 * y < outputHeight - 2;
    const int cb = reducedSample(chroma, chromaPitch, sourceChromaWidth, sourceChromaHeight, 2, 0, x, y, factor, p010,
                                 chromaMultiplyHigh);
    const int cr = reducedSample(chroma, chromaPitch, sourceChromaWidth, sourceChromaHeight, 2, 1, x, y, factor, p010,
                                 chromaMultiplyHigh);
    unsigned char* row = destinationChroma + static_cast<long long>(y) * destinationChromaPitch;
    if (p010) {
        storeSample(row, static_cast<long long>(x) * 2, cb, 1);
        storeSample(row, static_cast<long long>(x) * 2 + 1, cr, 1);
        return;
    }
    unsigned char* crPlane = destinationChroma + static_cast<long long>(destinationChromaPitch) * chromaHeight;
    row[x] = static_cast<unsigned char>(cb);
    crPlane[static_cast<long long>(y) * destinationChromaPitch + x] = static_cast<unsigned char>(cr);
}
