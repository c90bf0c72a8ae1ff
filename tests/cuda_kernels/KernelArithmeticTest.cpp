// The CUDA kernels' arithmetic, run through their CPU build, against the engine's CPU conversion
// of the same frame: every kernel's output equals it byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "ConvertTestSupport.h"
#include "KernelTestSupport.h"
#include "FakeKernelTable.h"
#include "engine/convert/CpuPixelConversion.h"
#include "gpu/CudaKernelParameters.h"
#include "support/TestSupport.h"

using namespace convtest;
using namespace kerneltest;

namespace {

// Checks kernels compiled for the CPU against the engine's own conversion. A table of cases names
// the source format, output, reduction, range and matrix. For each case a fresh frame is built
// from a shared raw picture and tagged, then converted once by cpuConversion and once by
// kernelOutput, which picks a kernel by name and launches it through launchKernel. The two byte
// strings must be identical. A last test checks the lookup by name that every launch depends on.
constexpr int kWidth = 200;
// Neither size is a multiple of 16, so the last blocks are only partly filled, yet both divide by
// 8, so chroma stays whole even when reduced by 4: 50 x 38 luma, 25 x 19 chroma.
constexpr int kHeight = 152;

struct ArithmeticCase {
    std::string name;
    AVPixelFormat source;
    ZelPixelFormat output;
    int factor;  // 1 same size, 2 or 4 reduced
    bool full;
    AVColorSpace matrix;
    // Reaches only cpuConversion. The kernel side never reads it, so the expected bytes must match
    // the same top-down output either way.
    bool bottomUp;
};

// Builds 66 cases: 2 sources * 2 outputs * 2 ranges * 7 matrices = 56 packed ones, and 5 planar
// ones for each of the 2 ranges.
std::vector<ArithmeticCase> arithmeticCases() {
    std::vector<ArithmeticCase> cases;
    const std::pair<AVColorSpace, const char*> matrices[] = {
        {AVCOL_SPC_BT470BG, "bt601"},       {AVCOL_SPC_BT709, "bt709"},      {AVCOL_SPC_SMPTE240M, "smpte240m"},
        {AVCOL_SPC_BT2020_NCL, "bt2020nc"}, {AVCOL_SPC_BT2020_CL, "bt2020c"}, {AVCOL_SPC_FCC, "fcc"},
        {AVCOL_SPC_UNSPECIFIED, "unspecified"},
    };
    for (AVPixelFormat source : {AV_PIX_FMT_NV12, AV_PIX_FMT_P010LE})
        for (ZelPixelFormat output : {ZelPixelFormat::BGRA_32, ZelPixelFormat::ARGB_32})
            for (bool full : {false, true})
                for (const auto& [matrix, matrixName] : matrices) {
                    // Tying bottom-up rows to one matrix lets every source, output and range meet
                    // them once without doubling the table.
                    const bool bottomUp = matrix == AVCOL_SPC_BT709;
                    cases.push_back({std::string(source == AV_PIX_FMT_NV12 ? "nv12" : "p010") + "_" +
                                         pixelFormatName(output) + "_" + (full ? "full" : "limited") + "_" + matrixName +
                                         (bottomUp ? "_bottom_up" : ""),
                                     source, output, 1, full, matrix, bottomUp});
                }
    // The planar kernels receive neither range nor matrix, so the matrix stays fixed, while both
    // ranges must still give matching bytes.
    for (bool full : {false, true}) {
        const char* range = full ? "full" : "limited";
        cases.push_back({std::string("nv12_yuv420p_same_") + range, AV_PIX_FMT_NV12, ZelPixelFormat::YUV420P, 1, full,
                         AVCOL_SPC_BT709, false});
        for (int factor : {2, 4}) {
            cases.push_back({"nv12_yuv420p_by" + std::to_string(factor) + "_" + range, AV_PIX_FMT_NV12,
                             ZelPixelFormat::YUV420P, factor, full, AVCOL_SPC_BT709, false});
            cases.push_back({"p010_yuv420p10u_by" + std::to_string(factor) + "_" + range, AV_PIX_FMT_P010LE,
                             ZelPixelFormat::YUV420P10U, factor, full, AVCOL_SPC_BT709, false});
        }
    }
    return cases;
}

// Runs a kernel of the CPU build over the grid the converter launches: 16 x 16 blocks covering
// width x height.
template <typename... Values>
void launchKernel(const char* name, int width, int height, Values... values) {
    // A failed ASSERT returns from this function only; the caller's buffer then keeps its zeros
    // and goes on to the comparison.
    const FakeCudaKernel* kernel = findFakeCudaKernel(name);
    ASSERT_NE(kernel, nullptr) << name;
    // The kernel gets an array of untyped addresses, one per parameter, so these copies must
    // outlive the launch and each must have exactly the type the kernel reads: 64-bit for
    // pointers, 32-bit for ints.
    std::tuple<Values...> stored(values...);
    void* params[sizeof...(Values)];
    std::apply([&](auto&... v) {
        // The comma fold runs left to right, which keeps the addresses in parameter order.
        int i = 0;
        ((params[i++] = &v), ...);
    }, stored);
    FakeCudaLaunchShape shape;
    // Rounds up so that a partial block is still launched: 200 x 152 gives 13 x 10 blocks,
    // covering 208 x 160 positions. The true size travels separately among the kernel's
    // parameters.
    shape.gridX = static_cast<unsigned>((width + 15) / 16);
    shape.gridY = static_cast<unsigned>((height + 15) / 16);
    shape.blockX = shape.blockY = 16;
    kernel->launch(shape, params);
}

// The kernels run on the CPU here, so a host address serves as the device pointer.
std::uint64_t devicePointer(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// The kernels' output for the case, planes top-down and tightly packed.
std::string kernelOutput(const ArithmeticCase& c, const AVFrame& frame) {
    const int w = kWidth / c.factor;
    const int h = kHeight / c.factor;
    const bool p010 = c.source == AV_PIX_FMT_P010LE;
    if (c.output == ZelPixelFormat::BGRA_32 || c.output == ZelPixelFormat::ARGB_32) {
        // Sized before the launch, since the kernel writes straight into the string's memory.
        std::string out(static_cast<size_t>(w) * h * 4, '\0');
        const bool bgra = c.output == ZelPixelFormat::BGRA_32;
        const char* name = p010 ? (bgra ? "zelkor_p010_to_bgra" : "zelkor_p010_to_argb")
                                : (bgra ? "zelkor_nv12_to_bgra" : "zelkor_nv12_to_argb");
        launchKernel(name, w, h, devicePointer(frame.data[0]), devicePointer(frame.data[1]), frame.linesize[0],
                     frame.linesize[1], devicePointer(out.data()), w * 4, w, h, c.full ? 1 : 0,
                     cudaKernelMatrixForColorSpace(c.matrix), bgra ? cudaKernelOrderBgra : cudaKernelOrderArgb);
        return out;
    }
    if (c.factor == 1) {
        // The luma plane is copied as it is; the kernel splits the chroma.
        std::string out;
        // Copies w bytes of each row and leaves out the line padding, as the expected bytes are
        // tightly packed.
        for (int row = 0; row < h; ++row)
            out.append(reinterpret_cast<const char*>(frame.data[0]) + static_cast<size_t>(row) * frame.linesize[0], w);
        std::string cb(static_cast<size_t>(w / 2) * (h / 2), '\0'), cr(cb.size(), '\0');
        // The grid covers the chroma plane, 100 x 76 here, not the luma size.
        launchKernel("zelkor_nv12_to_yuv420p_uv", w / 2, h / 2, devicePointer(frame.data[1]), frame.linesize[1],
                     devicePointer(cb.data()), w / 2, devicePointer(cr.data()), w / 2, w / 2, h / 2);
        return out + cb + cr;
    }
    const int lumaRow = w * (p010 ? 2 : 1);
    // An 8-bit chroma row holds one component and a 10-bit row holds both interleaved, so the
    // bytes after the luma come to lumaRow * (h / 2) either way. Reduced by 2, w = 100 and h = 76:
    // NV12 has pitch 50 and 7600 + 3800 bytes, P010 has pitch 200 and 15200 + 7600.
    const int chromaPitch = p010 ? lumaRow : lumaRow / 2;
    std::string out(static_cast<size_t>(lumaRow) * h + static_cast<size_t>(lumaRow) * (h / 2), '\0');
    // The grid follows the reduced output size; the kernel learns the reduction from factor.
    launchKernel("zelkor_yuv420_scale", w, h, devicePointer(frame.data[0]), devicePointer(frame.data[1]),
                 frame.linesize[0], frame.linesize[1], devicePointer(out.data()),
                 devicePointer(out.data() + static_cast<size_t>(lumaRow) * h), lumaRow, chromaPitch, w, h, c.factor,
                 p010 ? 1 : 0);
    return out;
}

}  // namespace

// One table over output format, same size and reduced by 2 and 4, limited and full range, the
// matrices, top-down and bottom-up host rows, NV12 and P010 sources.
TEST(KernelArithmetic, EqualsTheEngineCpuConversion) {
    zeltest::TempDir folder;
    std::map<AVPixelFormat, std::string> pictures;
    for (AVPixelFormat format : {AV_PIX_FMT_NV12, AV_PIX_FMT_P010LE}) {
        pictures[format] = noisyPicture(folder.path(), format, kWidth, kHeight);
        ASSERT_FALSE(pictures[format].empty()) << "ffmpeg could not make the source picture";
    }
    for (const ArithmeticCase& c : arithmeticCases()) {
        SCOPED_TRACE(c.name);
        // A new frame for each case keeps the range and matrix tags set below from carrying over
        // to the next.
        FramePtr frame = frameFromRaw(pictures[c.source], c.source, kWidth, kHeight);
        ASSERT_TRUE(frame);
        frame->color_range = c.full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        frame->colorspace = c.matrix;

        const int w = kWidth / c.factor;
        const int h = kHeight / c.factor;
        const std::string expected = cpuConversion(*frame, c.output, w, h, c.full, c.bottomUp);
        ASSERT_FALSE(expected.empty());

        const std::string actual = kernelOutput(c, *frame);
        ASSERT_EQ(actual.size(), expected.size());
        bool lowBitsClear = true;
        const bool tenBit = c.output == ZelPixelFormat::YUV420P10U;
        // The largest difference only feeds the failure message; equality is decided by
        // firstDifference, where -1 means none.
        const int worst = largestSampleDifference(actual, expected, tenBit, lowBitsClear);
        EXPECT_TRUE(lowBitsClear);
        EXPECT_EQ(firstDifference(actual, expected), -1) << "largest difference " << worst;
    }
}

TEST(FakeKernelTable, FindsEveryKernelByItsEntryName) {
    std::int32_t count = 0;
    const FakeCudaKernel* all = fakeCudaKernels(count);
    ASSERT_EQ(count, 6);
    // Compares addresses, so a lookup must return the table's own entry; two entries sharing a
    // name would fail here.
    for (int i = 0; i < count; ++i) EXPECT_EQ(findFakeCudaKernel(all[i].name), &all[i]);
    EXPECT_EQ(findFakeCudaKernel("zelkor_nv12_to_rgba"), nullptr);
    // A null name has to be answered with null too.
    EXPECT_EQ(findFakeCudaKernel(nullptr), nullptr);
}
