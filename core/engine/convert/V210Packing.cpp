/*
 * Packs 10-bit 4:2:2 frames into v210, six pixels to 16 bytes. A frame first has to pass the
 * checks on format, size, plane pointers and strides, so nothing is written for one that does not
 * fit. Each row may then start in the SSSE3 loop, which returns how many pixels it packed, and the
 * scalar loop continues from that pixel to the end of the row. Both paths use the same sample
 * limits and word layout, so a change to one must be made in the other as well.
 */
#include "engine/convert/V210Packing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
}

#include "engine/state/FrameRequest.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZELKOR_V210_SSSE3 1
#endif

namespace {

bool isPlanar(AVPixelFormat format) { return format == AV_PIX_FMT_YUV422P10LE || format == AV_PIX_FMT_YUV422P10BE; }
bool isBigEndian(AVPixelFormat format) { return format == AV_PIX_FMT_YUV422P10BE || format == AV_PIX_FMT_P210BE; }

// Builds the sample from single bytes, so the result depends neither on the host's byte order nor
// on the row's alignment. The index counts 16-bit samples, not bytes.
std::uint16_t readSample(const std::uint8_t* row, std::int64_t index, bool bigEndian) {
    const std::uint8_t* p = row + 2 * index;
    return bigEndian ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

struct V210Source {
    const AVFrame* frame;
    AVPixelFormat format;
    std::int32_t width;
    // Rounded up, so an odd width keeps its last chroma pair: width 7 gives 4.
    std::int32_t chromaWidth;  // (width + 1) / 2
};

// v210 reserves the codes 0-3 and 1020-1023 (timing references in SDI): samples are kept within 4-1019.
constexpr std::uint32_t v210Lowest = 4;
constexpr std::uint32_t v210Highest = 1019;

std::uint32_t v210Code(std::uint32_t sample) { return std::clamp(sample, v210Lowest, v210Highest); }

// Planar formats hold the sample in the low 10 bits and P210 in the high 10, hence the mask or the
// shift: a P210 value 0xFFC0 becomes 1023 and is then limited to 1019. An x past the row repeats
// the last pixel.
std::uint32_t lumaAt(const V210Source& s, const std::uint8_t* row, std::int32_t x) {
    const std::uint16_t v = readSample(row, std::min(x, s.width - 1), isBigEndian(s.format));
    return v210Code(isPlanar(s.format) ? (v & 0x3FFu) : (v >> 6));
}

// Cb and Cr of chroma index j.
void chromaAt(const V210Source& s, const std::uint8_t* cbRow, const std::uint8_t* crRow, std::int32_t j,
              std::uint32_t& cb, std::uint32_t& cr) {
    j = std::min(j, s.chromaWidth - 1);
    const bool be = isBigEndian(s.format);
    if (isPlanar(s.format)) {
        cb = readSample(cbRow, j, be) & 0x3FFu;
        cr = readSample(crRow, j, be) & 0x3FFu;
    } else {
        // P210 interleaves Cb and Cr in plane 1, so pair j is at samples 2j and 2j + 1, and crRow,
        // which is null for this layout, is not touched.
        cb = readSample(cbRow, 2 * std::int64_t(j), be) >> 6;
        cr = readSample(cbRow, 2 * std::int64_t(j) + 1, be) >> 6;
    }
    cb = v210Code(cb);
    cr = v210Code(cr);
}

// The first sample takes the lowest bits: 512, 64 and 512 give 0x20010200, stored as bytes 00 02
// 01 20. Each argument must already fit in 10 bits or it would spill into its neighbour.
std::uint32_t word(std::uint32_t a, std::uint32_t b, std::uint32_t c) { return a | (b << 10) | (c << 20); }

void storeLittleEndian(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
}

// Packs groups from pixel `start` to the end of the row; pixel indices are clamped to the row.
void packRowScalar(const V210Source& s, const std::uint8_t* lumaRow, const std::uint8_t* cbRow,
                   const std::uint8_t* crRow, std::uint8_t* out, std::int32_t start) {
    // A last group of fewer than six pixels still writes all 16 bytes. With width 8 the second
    // group starts at pixel 6, and its pixels 8 to 11 repeat pixel 7.
    for (std::int32_t off = start; off < s.width; off += 6, out += 16) {
        std::uint32_t y[6];
        for (int k = 0; k < 6; ++k) y[k] = lumaAt(s, lumaRow, off + k);
        std::uint32_t cb[3], cr[3];
        // Limits the pixel before halving it: for width 7 and off 6, all three pairs come from
        // chroma index 3, the last one.
        for (int j = 0; j < 3; ++j) chromaAt(s, cbRow, crRow, std::min(off + 2 * j, s.width - 1) / 2, cb[j], cr[j]);
        storeLittleEndian(out + 0, word(cb[0], y[0], cr[0]));
        storeLittleEndian(out + 4, word(y[1], cb[1], y[2]));
        storeLittleEndian(out + 8, word(cr[1], y[3], cb[2]));
        storeLittleEndian(out + 12, word(y[4], cr[2], y[5]));
    }
}

// The frame must match the request's size exactly, since packing does not scale. Strides are
// compared by magnitude, which lets bottom-up images through.
bool eligible(const AVFrame* frame, const FrameRequest* request, AVPixelFormat format) {
    if (frame == nullptr || request == nullptr || request->planes[0] == nullptr || request->rowBytes[0] == 0)
        return false;
    if (format != AV_PIX_FMT_YUV422P10BE && format != AV_PIX_FMT_YUV422P10LE && format != AV_PIX_FMT_P210BE &&
        format != AV_PIX_FMT_P210LE)
        return false;
    if (frame->width <= 0 || frame->height <= 0 || frame->width != request->width || frame->height != request->height)
        return false;
    const bool planar = isPlanar(format);
    if (frame->data[0] == nullptr || frame->data[1] == nullptr || (planar && frame->data[2] == nullptr)) return false;
    const std::int64_t width = frame->width;
    const std::int64_t c = (width + 1) / 2;
    // Smallest chroma row in bytes: width 1919 has 960 pairs, so 1920 bytes for each planar chroma
    // plane, or 3840 for the interleaved one.
    const std::int64_t m = planar ? 2 * c : 4 * c;
    if (std::llabs(frame->linesize[0]) < 2 * width) return false;
    if (std::llabs(frame->linesize[1]) < m || (planar && std::llabs(frame->linesize[2]) < m)) return false;
    // Whole groups must fit in a destination row: width 1920 needs 320 groups, 5120 bytes, and
    // width 1921 needs 5136.
    return std::llabs(static_cast<long long>(request->rowBytes[0])) >= (width + 5) / 6 * 16;
}

}  // namespace

#ifdef ZELKOR_V210_SSSE3
__attribute__((target("ssse3"))) static std::int32_t packV210RowsSsse3(const std::uint16_t* luma,
                                                                       const std::uint16_t* cb,
                                                                       const std::uint16_t* cr, std::uint32_t* out,
                                                                       std::int32_t width) {
    // Three vectors of four words: a = (Cb0, Y1, Cr1, Y4), b = (Y0, Cb1, Y3, Cr2), c = (Cr0, Y2, Cb2, Y5);
    // each word is a | b << 10 | c << 20. Chroma is loaded as Cb0..Cb3 then Cr0..Cr3.
    const __m128i mask = _mm_set1_epi16(0x3FF);
    const __m128i lowest = _mm_set1_epi16(static_cast<short>(v210Lowest));
    const __m128i highest = _mm_set1_epi16(static_cast<short>(v210Highest));
    // An index of -1 makes the shuffle write a zero byte. The luma and chroma masks fill different
    // words, so their results can be joined with a plain OR.
    const __m128i aLuma = _mm_setr_epi8(-1, -1, -1, -1, 2, 3, -1, -1, -1, -1, -1, -1, 8, 9, -1, -1);
    const __m128i aChroma = _mm_setr_epi8(0, 1, -1, -1, -1, -1, -1, -1, 10, 11, -1, -1, -1, -1, -1, -1);
    const __m128i bLuma = _mm_setr_epi8(0, 1, -1, -1, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, -1, -1);
    const __m128i bChroma = _mm_setr_epi8(-1, -1, -1, -1, 2, 3, -1, -1, -1, -1, -1, -1, 12, 13, -1, -1);
    const __m128i cLuma = _mm_setr_epi8(-1, -1, -1, -1, 4, 5, -1, -1, -1, -1, -1, -1, 10, 11, -1, -1);
    const __m128i cChroma = _mm_setr_epi8(8, 9, -1, -1, -1, -1, -1, -1, 4, 5, -1, -1, -1, -1, -1, -1);
    std::int32_t done = 0;
    // Eight samples are loaded but six are used, so the condition guards the read, not the output.
    // At width 1920 the last step starts at pixel 1908 and 1914 is returned, leaving one group to
    // the scalar loop.
    while (done + 8 <= width) {
        // Masking comes before the limits because the comparisons are signed 16-bit: a stray high
        // bit would make a sample negative.
        const __m128i y = _mm_min_epi16(
            _mm_max_epi16(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + done)), mask), lowest),
            highest);
        const __m128i u = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + done / 2));
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + done / 2));
        const __m128i uv = _mm_min_epi16(_mm_max_epi16(_mm_and_si128(_mm_unpacklo_epi64(u, v), mask), lowest), highest);
        const __m128i a = _mm_or_si128(_mm_shuffle_epi8(y, aLuma), _mm_shuffle_epi8(uv, aChroma));
        const __m128i b = _mm_or_si128(_mm_shuffle_epi8(y, bLuma), _mm_shuffle_epi8(uv, bChroma));
        const __m128i c = _mm_or_si128(_mm_shuffle_epi8(y, cLuma), _mm_shuffle_epi8(uv, cChroma));
        const __m128i words = _mm_or_si128(a, _mm_or_si128(_mm_slli_epi32(b, 10), _mm_slli_epi32(c, 20)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words);
        out += 4;
        done += 6;
    }
    return done;
}
#endif

bool v210Ssse3Available() {
#ifdef ZELKOR_V210_SSSE3
    return (av_get_cpu_flags() & AV_CPU_FLAG_SSSE3) != 0;
#else
    return false;
#endif
}

std::int32_t packV210Rows(const std::uint16_t* luma, const std::uint16_t* cb, const std::uint16_t* cr,
                          std::uint32_t* out, std::int32_t width) {
#ifdef ZELKOR_V210_SSSE3
    if (v210Ssse3Available()) return packV210RowsSsse3(luma, cb, cr, out, width);
#endif
    (void)luma, (void)cb, (void)cr, (void)out, (void)width;
    return 0;
}

bool packV210FrameWith(const AVFrame* frame, const FrameRequest* request, AVPixelFormat format, V210RowPacker packer) {
    if (!eligible(frame, request, format)) return false;
    const V210Source source{frame, format, frame->width, (frame->width + 1) / 2};
    // Only little-endian planar rows match the layout the vector loop loads. Asking for ssse3 on a
    // CPU without it falls back to the scalar loop, just as automatic does.
    bool simd = format == AV_PIX_FMT_YUV422P10LE && packer != V210RowPacker::portable && v210Ssse3Available();
    for (std::int32_t row = 0; row < frame->height; ++row) {
        const std::uint8_t* lumaRow = frame->data[0] + std::int64_t(row) * frame->linesize[0];
        const std::uint8_t* cbRow = frame->data[1] + std::int64_t(row) * frame->linesize[1];
        const std::uint8_t* crRow = isPlanar(format) ? frame->data[2] + std::int64_t(row) * frame->linesize[2] : nullptr;
        std::uint8_t* out = request->planes[0] + std::int64_t(row) * request->rowBytes[0];
        std::int32_t start = 0;
        if (simd) {
            start = packV210Rows(reinterpret_cast<const std::uint16_t*>(lumaRow),
                                 reinterpret_cast<const std::uint16_t*>(cbRow),
                                 reinterpret_cast<const std::uint16_t*>(crRow), reinterpret_cast<std::uint32_t*>(out),
                                 source.width);
        }
        // start is a multiple of 6, so the division is exact: 1914 pixels done put the output at
        // byte 5104.
        packRowScalar(source, lumaRow, cbRow, crRow, out + std::int64_t(start) / 6 * 16, start);
    }
    return true;
}

bool packV210Frame(const AVFrame* frame, const FrameRequest* request, AVPixelFormat format) {
    return packV210FrameWith(frame, request, format, V210RowPacker::automatic);
}
