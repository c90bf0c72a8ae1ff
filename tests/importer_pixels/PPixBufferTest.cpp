// Creation of the host's frame buffer, against a fake host that can give every answer.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "FakePPixHost.h"
#include "importer/HostPixelFormatTable.h"
#include "importer/PPixBuffer.h"
#include "importer/hostsdk/HostPixelFormats.h"
#include "importer/hostsdk/HostSelectors.h"

namespace {

// These two formats have more than one plane and take their own paths through createPPix, so the
// one-plane test skips their table rows.
constexpr std::uint32_t kP010 = PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709;
constexpr std::uint32_t kYuv420 = PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709;

// The fake host's behaviour and counters are shared state. SetUp clears them once per test, so
// tests that loop over cases must call reset again for each case, or counts and injected errors
// would carry over.
class PPixBufferTest : public testing::Test {
protected:
    void SetUp() override { fakehost::reset(); }
    // Every failure after creation leaves no PPix behind; a success keeps the one it made.
    void expectNoPPixLeft(const PPixBufferInfo& info) {
        EXPECT_EQ(info.ppix, nullptr);
        // Comparing the two counts, not testing for one dispose, lets the check also serve
        // requests refused before anything was created, where both are 0.
        EXPECT_EQ(fakehost::counters().disposes, fakehost::counters().creates);
    }
};

}  // namespace

// Each one-plane format gets the host's own (padded) stride and its buffer address, read-write.
TEST_F(PPixBufferTest, OnePlaneFormatsTakeTheHostsStride) {
    for (const HostPixelFormatRow& row : hostPixelFormatTable) {
        if (row.zelFormat == ZelPixelFormat::YUV420P || row.zelFormat == ZelPixelFormat::YUV420P10U) continue;
        SCOPED_TRACE(hostPixelFormatName(row.hostFormat));
        fakehost::reset();
        // The same stride is used for every row of the table, whatever its pixel size, so a stride
        // computed from the width would not match.
        fakehost::behaviour().rowBytes = 7744;  // 1920 x 4 plus padding
        fakehost::behaviour().size = 7744 * 1080;
        PPixBufferInfo info;
        ASSERT_EQ(createPPix(fakehost::suites(), 1920, 1080, row.hostFormat, info), imNoErr);
        EXPECT_NE(info.ppix, nullptr);
        EXPECT_EQ(info.planeCount, 1);
        EXPECT_EQ(info.planes[0], fakehost::bufferStart());
        EXPECT_EQ(info.rowBytes[0], 7744);
        EXPECT_STREQ(info.route, "ppix_creator");
        EXPECT_STREQ(info.stage, "");
        EXPECT_EQ(fakehost::counters().lastAccessMode, kHostPPixAccessReadWrite);
        EXPECT_EQ(fakehost::counters().lastFormat, row.hostFormat);
        EXPECT_EQ(fakehost::counters().lastBounds.right, 1920);
        EXPECT_EQ(fakehost::counters().lastBounds.bottom, 1080);
        EXPECT_EQ(fakehost::counters().disposes, 0);
    }
}

// The strides are padded, 1984 for 1920 luma bytes and 992 for 960 chroma bytes. The planes
// therefore start at 0, 1984 x 1080 = 2142720 and 2142720 + 992 x 540 = 2678400, which a
// calculation from the bare width would miss.
TEST_F(PPixBufferTest, PlanarYuvTakesTheThreePlanes) {
    fakehost::behaviour().planarRowBytes[0] = 1984;
    fakehost::behaviour().planarRowBytes[1] = fakehost::behaviour().planarRowBytes[2] = 992;
    fakehost::behaviour().size = 1984 * 1080 + 2 * 992 * 540;
    PPixBufferInfo info;
    ASSERT_EQ(createPPix(fakehost::suites(), 1920, 1080, kYuv420, info), imNoErr);
    EXPECT_EQ(info.planeCount, 3);
    EXPECT_EQ(info.planes[0], fakehost::bufferStart());
    EXPECT_EQ(info.planes[1], fakehost::bufferStart() + 1984 * 1080);
    EXPECT_EQ(info.planes[2], fakehost::bufferStart() + 1984 * 1080 + 992 * 540);
    EXPECT_EQ(info.rowBytes[0], 1984);
    EXPECT_EQ(info.rowBytes[2], 992);
}

TEST_F(PPixBufferTest, PlanarYuvFailuresDisposeThePPix) {
    struct Case {
        const char* name;
        void (*setUp)(fakehost::Behaviour&);
        bool withPPix2;
        // A host error such as 77 is returned unchanged, a missing suite gives imUnsupported, and
        // an answer that succeeds but cannot be used gives imOtherErr.
        std::int32_t result;
    } cases[] = {
        {"no PPix 2 suite", [](fakehost::Behaviour&) {}, false, imUnsupported},
        {"planar query fails", [](fakehost::Behaviour& b) { b.planarError = 77; }, true, 77},
        {"null chroma plane", [](fakehost::Behaviour& b) { b.nullPlane = 2; }, true, imOtherErr},
        {"zero chroma stride", [](fakehost::Behaviour& b) { b.planarRowBytes[1] = 0; }, true, imOtherErr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakehost::reset();
        fakehost::Behaviour& b = fakehost::behaviour();
        // A complete 64 x 48 layout: 64 x 48 + 2 x 32 x 24 = 4608 bytes. Each case then spoils one
        // thing, so setUp has to run after these defaults.
        b.planarRowBytes[0] = 64, b.planarRowBytes[1] = b.planarRowBytes[2] = 32, b.size = 64 * 48 + 2 * 32 * 24;
        c.setUp(b);
        PPixBufferInfo info;
        EXPECT_EQ(createPPix(fakehost::suites(c.withPPix2), 64, 48, kYuv420, info), c.result);
        EXPECT_STREQ(info.stage, "get_output_buffers");
        // One creation shows the failure came after the PPix existed, so the balance check below
        // really tests the dispose.
        EXPECT_EQ(fakehost::counters().creates, 1);
        expectNoPPixLeft(info);
    }
}

// P010 with the stride the host reports: the chroma plane follows the luma rows.
TEST_F(PPixBufferTest, P010WithReportedStride) {
    // 1920 samples of two bytes need 3840 bytes, so 4096 leaves 256 bytes of padding per row.
    // Chroma starts at 4096 x 1080 = 4423680, with the same stride as luma and half as many rows.
    fakehost::behaviour().rowBytes = 4096;
    fakehost::behaviour().size = 4096 * (1080 + 540);
    PPixBufferInfo info;
    ASSERT_EQ(createPPix(fakehost::suites(), 1920, 1080, kP010, info), imNoErr);
    EXPECT_STREQ(info.layout, "p010_contiguous");
    EXPECT_EQ(info.planeCount, 2);
    EXPECT_EQ(info.planes[0], fakehost::bufferStart());
    EXPECT_EQ(info.planes[1], fakehost::bufferStart() + 4096 * 1080);
    EXPECT_EQ(info.rowBytes[0], 4096);
    EXPECT_EQ(info.rowBytes[1], 4096);
    EXPECT_EQ(info.layoutRowBytes, 4096);
    EXPECT_EQ(info.layoutHeight, 1080);
    EXPECT_EQ(info.storageSize, 4096u * 1620u);
}

// A host that reports row bytes 0: the stride is the size over the rows plus one.
TEST_F(PPixBufferTest, P010InfersTheStrideFromTheSize) {
    // The divisor is luma rows, chroma rows rounded up, and one more. For 1080 rows that is 1621,
    // and 6224640 / 1621 = 3840. For 1919 x 1081 it is 1081 + 541 + 1 = 1623, and the stride is
    // still 3840, two bytes for each of 1920 samples.
    struct Case {
        int width, height;
        std::uint64_t size;
        std::int32_t stride;
    } cases[] = {{1920, 1080, 2ull * 1920 * (1080 + 540 + 1), 3840}, {1919, 1081, 3840ull * (1081 + 541 + 1), 3840}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        fakehost::reset();
        fakehost::behaviour().rowBytes = 0;
        fakehost::behaviour().size = c.size;
        PPixBufferInfo info;
        ASSERT_EQ(createPPix(fakehost::suites(), c.width, c.height, kP010, info), imNoErr);
        EXPECT_STREQ(info.layout, "p010_contiguous_inferred_stride");
        EXPECT_EQ(info.rowBytes[0], c.stride);
        EXPECT_EQ(info.layoutRowBytes, c.stride);
        // The extra row counts only in the division. Chroma still follows directly after the luma
        // rows, at 3840 x 1081 = 4151040 for the odd height.
        EXPECT_EQ(info.planes[1], fakehost::bufferStart() + std::ptrdiff_t(c.stride) * c.height);
    }
}

// Every check of the two-plane path names its step, passes host errors on and disposes the PPix.
TEST_F(PPixBufferTest, P010FailuresNameTheirStep) {
    using B = fakehost::Behaviour;
    // Inferred strides must divide the size exactly: 3840 x 1620 = 6220800 over 1621 rows leaves a
    // remainder. They must also hold a row, so 3838 is refused where 3840 is needed, and fit a
    // signed 32-bit value, which 2147483648 does not. A reported stride of 2000 ends in the same
    // step as an inferred one that is too short.
    struct Case {
        const char* detail;
        void (*setUp)(B&);
        std::int32_t result;
        // The default lets the cases leave this out; only the missing-suite case sets it to false.
        bool withPPix2 = true;
    } cases[] = {
        {"p010_acquire_suite", [](B&) {}, imUnsupported, false},
        {"p010_get_row_bytes", [](B& b) { b.rowBytesError = 11; }, 11},
        {"p010_get_pixels", [](B& b) { b.pixelsError = 12; }, 12},
        {"p010_get_bounds", [](B& b) { b.boundsError = 13; }, 13},
        {"p010_get_size", [](B& b) { b.sizeError = 14; }, 14},
        {"p010_validate_metadata", [](B& b) { b.nullPixels = true; }, imOtherErr},
        {"p010_validate_metadata", [](B& b) { b.boundsWidth = 0; }, imOtherErr},
        {"p010_validate_metadata", [](B& b) { b.boundsHeight = 0; }, imOtherErr},
        {"p010_negative_row_bytes", [](B& b) { b.rowBytes = -3840; }, imOtherErr},
        {"p010_infer_row_bytes_remainder", [](B& b) { b.rowBytes = 0, b.size = 3840ull * 1620; }, imOtherErr},
        {"p010_infer_row_bytes_unsupported", [](B& b) { b.rowBytes = 0, b.size = 3838ull * 1621; }, imOtherErr},
        {"p010_infer_row_bytes_unsupported", [](B& b) { b.rowBytes = 2000; }, imOtherErr},
        {"p010_infer_row_bytes_unsupported", [](B& b) { b.rowBytes = 0, b.size = 2147483648ull * 1621; }, imOtherErr},
        {"p010_validate_storage_size", [](B& b) { b.size = 3840ull * 1620 - 1; }, imOtherErr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        fakehost::reset();
        B& b = fakehost::behaviour();
        b.rowBytes = 3840;
        // Exactly enough for a reported stride: 3840 x (1080 + 540) = 6220800 bytes. One byte less
        // fails the storage check, while the spare row is needed only when the stride is inferred.
        b.size = 3840ull * 1620;
        c.setUp(b);
        PPixBufferInfo info;
        EXPECT_EQ(createPPix(fakehost::suites(c.withPPix2), 1920, 1080, kP010, info), c.result);
        EXPECT_STREQ(info.detail, c.detail);
        EXPECT_STREQ(info.stage, c.detail);
        // A failure must not leave a half-filled record: no planes are counted even when the
        // address and stride had already been read.
        EXPECT_EQ(info.planeCount, 0);
        expectNoPPixLeft(info);
    }
}

// Requests that are refused before the host is asked, and host refusals of the creation itself.
TEST_F(PPixBufferTest, RefusesInvalidRequestsAndFailedCreations) {
    struct Case {
        const char* name;
        int width, height;
        std::uint32_t format;
        void (*setUp)(fakehost::Behaviour&);
        bool withCreator;
        const char* stage;
        std::int32_t result;
        // Separates requests refused by createPPix itself (0) from those that reached the host's
        // creator (1). The 60000 x 60000 case is 3600000000 pixels, beyond a signed 32-bit int,
        // and must stop before the host is asked.
        int creatorCalls;
    } cases[] = {
        {"width 0", 0, 1080, PrPixelFormat_BGRA_4444_8u, nullptr, true, "validate_request", imOtherErr, 0},
        {"height -1", 1920, -1, PrPixelFormat_BGRA_4444_8u, nullptr, true, "validate_request", imOtherErr, 0},
        {"invalid format", 1920, 1080, PrPixelFormat_Invalid, nullptr, true, "validate_request", imOtherErr, 0},
        {"size FFmpeg refuses", 60000, 60000, PrPixelFormat_BGRA_4444_8u, nullptr, true, "validate_request", imOtherErr, 0},
        {"no creator suite", 1920, 1080, PrPixelFormat_BGRA_4444_8u, nullptr, false, "acquire_suite", imUnsupported, 0},
        {"host refuses (with a handle)", 1920, 1080, PrPixelFormat_BGRA_4444_8u, [](fakehost::Behaviour& b) { b.createError = 42; },
         true, "create_ppix", 42, 1},
        {"host answers no handle", 1920, 1080, PrPixelFormat_BGRA_4444_8u,
         [](fakehost::Behaviour& b) { b.createNullHandle = true; }, true, "create_ppix", imOtherErr, 1},
        {"format without a row", 1920, 1080, PrPixelFormat_VUYA_4444_8u, nullptr, true, "get_output_buffers",
         imUnsupported, 1},
        {"null pixels", 64, 64, PrPixelFormat_BGRA_4444_8u, [](fakehost::Behaviour& b) { b.nullPixels = true; }, true,
         "get_output_buffers", imOtherErr, 1},
        {"row bytes 0", 64, 64, PrPixelFormat_BGRA_4444_8u, [](fakehost::Behaviour& b) { b.rowBytes = 0; }, true,
         "get_output_buffers", imOtherErr, 1},
        {"row bytes query fails", 64, 64, PrPixelFormat_UYVY_422_8u_709,
         [](fakehost::Behaviour& b) { b.rowBytesError = 9; }, true, "get_output_buffers", 9, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakehost::reset();
        fakehost::behaviour().rowBytes = 256;
        // Fits the 64 x 64 BGRA cases, 64 x 4 = 256 bytes per row, so those fail only through the
        // value their setUp changes.
        fakehost::behaviour().size = 256 * 64;
        if (c.setUp != nullptr) c.setUp(fakehost::behaviour());
        // A local copy, so removing the creator affects this case alone.
        ClipHostSuites suites = fakehost::suites();
        if (!c.withCreator) suites.ppixCreator = nullptr;
        PPixBufferInfo info;
        info.planeCount = 5;  // the record starts cleared
        EXPECT_EQ(createPPix(suites, c.width, c.height, c.format, info), c.result);
        EXPECT_STREQ(info.stage, c.stage);
        // The route is filled in only once the creator is called, and it stays set when the
        // creation or a later step fails.
        EXPECT_STREQ(info.route, c.creatorCalls ? "ppix_creator" : "");
        // After reset the last format is 0, so a nonzero value shows that the creator was reached.
        EXPECT_EQ(fakehost::counters().lastFormat != 0, c.creatorCalls == 1);
        EXPECT_EQ(info.planeCount, 0);
        expectNoPPixLeft(info);
    }
}
