// The anchor choice of the reference path and its "REF_ANCHOR" lines: forward decoding, a seek
// back to the nearest anchor, and a replay from the start. The log switch is read once per
// process: the lines appear when ZELKOR_REF_ANCHOR_LOG is set and not "0", and never otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ReferenceTestSupport.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using namespace reftest;

namespace {

bool anchorLogExpected() {
    const char* value = std::getenv("ZELKOR_REF_ANCHOR_LOG");
    return value != nullptr && std::string(value) != "0";
}

std::vector<std::string> anchorLines() {
    std::vector<std::string> lines;
    for (std::string& line : zeltest::takeLoggedMessages(zlog::verbose))
        if (line.rfind("REF_ANCHOR", 0) == 0) lines.push_back(std::move(line));
    return lines;
}

// The fixture has 300 frames with key frames every 50; anchors fall on key frames and every 48th
// frame: 0, 48, 50, 96, 100, 144, 150, 192, 200, ...
TEST(ReferenceAnchorLog, AnchorChoiceAndLines) {
    nr_file* file = readtest::openForRead(zeltest::fixturePath("fr_h264_opengop.mp4").string(), NrOpenOptions{}, nullptr);
    ASSERT_NE(file, nullptr);
    anchorLines();
    struct Step {
        int frame;
        const char* line;  // expected text of the line; the read's frame must always be right
    };
    const Step steps[] = {
        {0, "REF_ANCHOR req=1 frame=0 mode=forward anchor_frame=-1 anchors=0 decoded=1 baseline=1 saved=0 cum_saved=0 "
            "anchor_hit_rate=0/0 fallbacks=0"},
        {1, "REF_ANCHOR req=2 frame=1 mode=forward anchor_frame=-1 anchors=1 decoded=1 baseline=2 saved=1 cum_saved=1 "
            "anchor_hit_rate=0/0 fallbacks=0"},
        {2, "REF_ANCHOR req=3 frame=2 mode=forward anchor_frame=-1 anchors=1 decoded=1 baseline=3 saved=2 cum_saved=3 "
            "anchor_hit_rate=0/0 fallbacks=0"},
        {210, "REF_ANCHOR req=4 frame=210 mode=forward anchor_frame=-1 anchors=9 decoded=208 baseline=211 saved=3 "
              "cum_saved=6 anchor_hit_rate=0/0 fallbacks=0"},
        // Back to the nearest anchor at or before 98: 96, then 96, 97, 98 decoded (plus what the
        // seek lands on before 96, which counts as decoded too): the seek lands on key frame 50.
        {98, "mode=anchor anchor_frame=96 anchors=9"},
        // Anchor 0 does not count: frame 30 replays from the start, which empties the anchors.
        {30, "REF_ANCHOR req=6 frame=30 mode=replay anchors=1 decoded=31 baseline=31 saved=0"},
    };
    for (const Step& step : steps) {
        const ReferenceOutcome got = readReference(file, step.frame);
        ASSERT_TRUE(got.result.ok()) << step.frame << ": " << got.result.details;
        EXPECT_EQ(got.burnedIn, step.frame);
        const std::vector<std::string> lines = anchorLines();
        if (!anchorLogExpected()) {
            EXPECT_TRUE(lines.empty()) << lines.front();
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << step.frame;
        EXPECT_NE(lines[0].find(step.line), std::string::npos) << lines[0];
    }
    readtest::closeFile(file);
}

}  // namespace
