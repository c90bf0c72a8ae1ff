// The anchor list of the reference decode: sorted and unique by frame whatever order frames are
// counted in, and never an anchor at a time stamp another frame shares.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

#include "engine/reference/ReferenceAnchors.h"

namespace {

std::vector<std::pair<int, std::int64_t>> contents(const ReferenceAnchorList& list) {
    std::vector<std::pair<int, std::int64_t>> out;
    for (const ReferenceAnchor& a : list.items()) out.emplace_back(a.frame, a.pts);
    return out;
}

// Counts frames from..to (inclusive) at 10 ticks each, every 48th a candidate.
void countRun(ReferenceAnchorList& list, int from, int to) {
    list.restart();
    for (int f = from; f <= to; ++f) list.observe(f, std::int64_t(f) * 10, f % referenceAnchorSpacing == 0);
}

TEST(ReferenceAnchors, StaySortedAndUniqueWhenCountingRestartsBehind) {
    ReferenceAnchorList list;
    countRun(list, 0, 200);
    // A seek back to anchor 96 counts 96 onwards again, then a later run starts further back.
    countRun(list, 96, 150);
    countRun(list, 48, 100);
    const std::vector<std::pair<int, std::int64_t>> expected{{0, 0}, {48, 480}, {96, 960}, {144, 1440}, {192, 1920}};
    EXPECT_EQ(contents(list), expected);
}

TEST(ReferenceAnchors, NearestAtOrBefore) {
    ReferenceAnchorList list;
    countRun(list, 0, 200);
    const std::pair<int, int> cases[] = {{0, 0}, {47, 0}, {48, 48}, {100, 96}, {191, 144}, {192, 192}, {5000, 192}};
    for (const auto& [target, anchor] : cases) {
        const ReferenceAnchor* found = list.nearestAtOrBefore(target);
        ASSERT_NE(found, nullptr) << target;
        EXPECT_EQ(found->frame, anchor) << target;
    }
    EXPECT_EQ(ReferenceAnchorList().nearestAtOrBefore(10), nullptr);
    list.clear();
    EXPECT_EQ(list.size(), 0u);
}

TEST(ReferenceAnchors, OnlyAtTimeStampsNoOtherFrameShares) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> pts;  // frames 0.. in output order; every frame a candidate
        std::vector<int> anchors;
    };
    const std::int64_t none = AV_NOPTS_VALUE;
    const Case cases[] = {
        {"all distinct, last unconfirmed", {0, 10, 20, 30}, {0, 1, 2}},
        {"pairs share their time stamp", {0, 0, 80, 80, 160, 160}, {}},
        {"shared with the previous only", {0, 10, 10, 20, 30}, {0, 3}},
        {"unknown time stamps are never taken", {none, 10, none, 30, 40}, {1, 3}},
    };
    for (const Case& c : cases) {
        ReferenceAnchorList list;
        for (std::size_t f = 0; f < c.pts.size(); ++f) list.observe(static_cast<int>(f), c.pts[f], true);
        std::vector<int> frames;
        for (const ReferenceAnchor& a : list.items()) frames.push_back(a.frame);
        EXPECT_EQ(frames, c.anchors) << c.name;
    }
}

TEST(ReferenceAnchors, DroppedFramesCountAsNeighbours) {
    ReferenceAnchorList list;
    list.notePassing(80);  // dropped while synchronising: the next frame shares its time stamp
    list.observe(49, 80, true);
    list.observe(50, 90, true);
    list.observe(51, 100, false);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.items()[0].frame, 50);
}

}  // namespace
