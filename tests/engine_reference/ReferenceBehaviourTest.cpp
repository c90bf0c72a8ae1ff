// What sets the reference path apart: frames numbered by counting rather than by time stamp, the
// request size filled in, and the request checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReferenceTestSupport.h"
#include "engine/read/FrameRead.h"
#include "engine/reference/ReferenceFrameRead.h"
#include "foundation/PixelFormat.h"
#include "support/TestSupport.h"

using namespace reftest;

namespace {

nr_file* openFixture(const char* name) {
    std::string error;
    nr_file* file = readtest::openForRead(zeltest::fixturePath(name).string(), NrOpenOptions{}, &error);
    EXPECT_NE(file, nullptr) << error;
    return file;
}

// The variable-rate fixture alternates 20 ms and 40 ms frames (60 ms per pair) under a nominal rate,
// so the main path's frame n (the frame presenting the time of n nominal frame durations) soon
// parts from the n-th frame counted: the first frames agree, then numbers name other frames and
// some frames get no number at all. The reference path always delivers the counted frame.
TEST(ReferenceCounting, DiffersFromTimeStampNumberingOnVariableRate) {
    nr_file* file = openFixture("fr_vfr.mkv");
    ASSERT_NE(file, nullptr);
    const int checked = 60;
    std::vector<int> differing;
    for (int n = 0; n < checked; ++n) {
        const ReferenceOutcome reference = readReference(file, n);
        ASSERT_TRUE(reference.result.ok()) << n << ": " << reference.result.details;
        EXPECT_EQ(reference.burnedIn, n);
        const ReferenceOutcome byTime = readReference(file, n, frameReadAccurate);
        if (byTime.result.ok() && byTime.burnedIn != n) differing.push_back(n);
    }
    readtest::closeFile(file);
    EXPECT_FALSE(differing.empty());
    ASSERT_LT(differing.size(), std::size_t(checked));
    EXPECT_GT(differing.front(), 0) << "frame 0 is the first frame both ways";
}

TEST(ReferenceRequest, SizeFilledAndUnsupportedOutputRefused) {
    nr_file* file = openFixture("fr_h264_opengop.mp4");
    ASSERT_NE(file, nullptr);
    const ReferenceOutcome filled = readReference(file, 3);
    ASSERT_TRUE(filled.result.ok()) << filled.result.details;
    EXPECT_EQ(filled.request.width, 640);
    EXPECT_EQ(filled.request.height, 360);
    EXPECT_EQ(filled.burnedIn, 3);
    // The entry point fills the size in before it hands a request on: the reference path's own
    // fill-in is seen only when the path is called directly.
    {
        std::vector<std::uint8_t> planes(640 * 360 * 3 / 2);
        FrameRequest direct;
        direct.format = static_cast<std::int32_t>(ZelPixelFormat::YUV420P);
        direct.strategy = frameReadReferenceAccurate;
        direct.planes[0] = planes.data();
        direct.planes[1] = planes.data() + 640 * 360;
        direct.planes[2] = direct.planes[1] + 320 * 180;
        direct.rowBytes[0] = 640;
        direct.rowBytes[1] = direct.rowBytes[2] = 320;
        NrResult read = readNrVideoFrameReference(*file, &direct, 5);
        ASSERT_TRUE(read.ok()) << read.details;
        EXPECT_EQ(direct.width, 640);
        EXPECT_EQ(direct.height, 360);
    }

    std::vector<std::uint8_t> buffer(640 * 360 * 4);
    FrameRequest v210;
    v210.format = static_cast<std::int32_t>(ZelPixelFormat::V210_422P10U);
    v210.strategy = frameReadReferenceAccurate;
    v210.planes[0] = buffer.data();
    v210.rowBytes[0] = 1728;
    NrResult refused = readNrVideoFrame(file, &v210, 4);
    EXPECT_EQ(refused.code, nrError);
    EXPECT_NE(refused.details.find("Reference decode failed to init sws context"), std::string::npos)
        << refused.details;
    // A negative frame reads as frame 0, and the session still serves after the refusal.
    const ReferenceOutcome negative = readReference(file, -7);
    ASSERT_TRUE(negative.result.ok());
    EXPECT_EQ(negative.burnedIn, 0);
    readtest::closeFile(file);
}

}  // namespace
