// Frame buffers created through the simulated host's own PPix suites: the planes and strides
// createPPix hands on are those of the buffer the host made, for every format of the table.
#include <gtest/gtest.h>

#include "host/SimHost.h"
#include "importer/HostPixelFormatTable.h"
#include "importer/PPixBuffer.h"

namespace {

int noImporter(int, imStdParms*, void*, void*) { return imUnsupported; }

// The clip's suites, acquired from the host for one test and given back after it.
struct ClipSuites {
    simhost::SimHost& host;
    ClipHostSuites suites;
    explicit ClipSuites(simhost::SimHost& h) : host(h) { acquireClipHostSuites(host.basicSuite(), suites); }
    ~ClipSuites() { releaseClipHostSuites(host.basicSuite(), suites); }
};

void expectPlanesOfHostBuffer(simhost::SimHost& host, const PPixBufferInfo& info) {
    const simhost::BufferView view = host.describeBuffer(info.ppix);
    ASSERT_EQ(info.planeCount, view.planeCount);
    for (int p = 0; p < view.planeCount; ++p) {
        // Bottom-up formats: the pixel address is memory row 0, the picture's last row.
        EXPECT_EQ(info.planes[p], view.planes[p].data) << "plane " << p;
        EXPECT_EQ(info.rowBytes[p], view.planes[p].stride) << "plane " << p;
        EXPECT_GT(info.rowBytes[p], view.planes[p].rowSize) << "padded rows";
    }
}

}  // namespace

TEST(PPixSimHost, EveryTableFormatGetsTheHostsPlanes) {
    simhost::SimHost host(noImporter);
    {
        ClipSuites clip(host);
        for (bool zeroRowBytes : {false, true}) {
            host.setP010ReportsZeroRowBytes(zeroRowBytes);
            for (const HostPixelFormatRow& row : hostPixelFormatTable) {
                SCOPED_TRACE(testing::Message() << hostPixelFormatName(row.hostFormat) << (zeroRowBytes ? " zero row bytes" : ""));
                PPixBufferInfo info;
                ASSERT_EQ(createPPix(clip.suites, 1918, 1081, row.hostFormat, info), imNoErr) << info.stage;
                expectPlanesOfHostBuffer(host, info);
                if (row.zelFormat == ZelPixelFormat::YUV420P10U) {
                    EXPECT_STREQ(info.layout, zeroRowBytes ? "p010_contiguous_inferred_stride" : "p010_contiguous");
                }
                clip.suites.ppix->dispose(info.ppix);
            }
        }
        // A refused buffer is never left with the host.
        host.removeSuite(kHostPPix2SuiteName);
        ClipSuites withoutPPix2(host);
        PPixBufferInfo info;
        EXPECT_EQ(createPPix(withoutPPix2.suites, 64, 64, PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709, info),
                  imUnsupported);
        EXPECT_STREQ(info.stage, "p010_acquire_suite");
        host.restoreSuite(kHostPPix2SuiteName);
    }
    EXPECT_EQ(host.balance().describe(), "");
}
