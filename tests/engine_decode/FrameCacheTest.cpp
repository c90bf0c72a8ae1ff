// The global frame cache: cyclic replacement around locks, deferred resizing, refused frames.
#include <gtest/gtest.h>

#include "FrameCacheSupport.h"
#include "engine/timing/Timestamps.h"

namespace {

// The cache is shared by the whole process, so the tests keep to files 901 and 902, which are
// erased before and after each test. A capacity of 3 makes replacement start with the fourth
// frame.
class FrameCache : public ::testing::Test {
protected:
    void SetUp() override {
        for (int id : {901, 902}) eraseCachedFramesOfFile(id);
        configureFrameCache(true, 3);
    }
    void TearDown() override {
        for (int id : {901, 902}) eraseCachedFramesOfFile(id);
        configureFrameCache(true, 10);
    }
    // Stores a frame and releases whatever the cache handed back.
    void store(int file, std::int64_t pts, int format = AV_PIX_FMT_YUV420P) {
        DecodedFrameSlot slot = makeCacheSlot(pts, format);
        storeFrameInCache(file, slot);
        releaseSlot(slot);
    }
    // The handle is a temporary that ends with the expression, so asking leaves no lock behind.
    bool cached(int file, std::int64_t pts) { return lookupFastCachedFrame(file, pts) != nullptr; }
};

TEST_F(FrameCache, CyclicReplacementSkipsLockedEntries) {
    store(901, 0);    // A
    store(901, 100);  // B
    store(901, 200);  // C
    store(901, 300);  // replaces A
    EXPECT_FALSE(cached(901, 0));
    EXPECT_TRUE(cached(901, 100));
    {
        FrameCacheLockHandle lockB = lookupFastCachedFrame(901, 100);
        ASSERT_TRUE(lockB);
        store(901, 400);  // B is next in turn but locked: C goes
        EXPECT_TRUE(cached(901, 100));
        EXPECT_FALSE(cached(901, 200));
        EXPECT_EQ(lockB->entry->frame->pts, 100);
    }
    // The cache now holds 300, 100 and 400. No range contains 290, so the closest frame, 300, is
    // returned.
    FrameCacheLockHandle nearest = lookupNearestCachedFrame(901, 290);
    ASSERT_TRUE(nearest);
    EXPECT_EQ(nearest->entry->frame->pts, 300);
}

TEST_F(FrameCache, EverythingLockedLeavesTheSlotAlone) {
    store(901, 0);
    store(901, 100);
    store(901, 200);
    FrameCacheLockHandle a = lookupFastCachedFrame(901, 0), b = lookupFastCachedFrame(901, 100),
                         c = lookupFastCachedFrame(901, 200);
    DecodedFrameSlot slot = makeCacheSlot(500);
    AVFrame* own = slot.frame;
    // With all three entries locked there is nothing to replace, so the frame has to stay with the
    // caller, who still releases it.
    storeFrameInCache(901, slot);
    EXPECT_EQ(slot.frame, own);
    releaseSlot(slot);
}

TEST_F(FrameCache, ResizeWaitsForTheLastLock) {
    store(901, 0);
    store(901, 100);
    store(901, 200);
    FrameCacheLockHandle lock = lookupFastCachedFrame(901, 200);
    // Shrinking to 1 is put off while an entry is locked: the size stays 3 and the locked frame
    // remains usable until reset() lets the resize happen.
    configureFrameCache(true, 1);
    EXPECT_EQ(frameCacheSize(), 3u);
    EXPECT_EQ(lock->entry->frame->pts, 200);
    lock.reset();
    EXPECT_EQ(frameCacheSize(), 1u);
    // Disabling empties the cache whatever its capacity, and the store that follows is refused.
    configureFrameCache(false, 1);
    EXPECT_EQ(frameCacheSize(), 0u);
    store(901, 0);
    EXPECT_FALSE(cached(901, 0));
}

TEST_F(FrameCache, RefusedFramesAndClosingOneFile) {
    store(901, 0, AV_PIX_FMT_D3D11);
    EXPECT_FALSE(cached(901, 0));
    DecodedFrameSlot outside = makeCacheSlot(50);
    // The slot claims 50 to 59, so a frame timed 70 contradicts it and is not taken.
    outside.frame->best_effort_timestamp = 70;
    outside.frame->pts = 70;
    AVFrame* own = outside.frame;
    storeFrameInCache(901, outside);  // frame outside its own accurate range
    EXPECT_EQ(outside.frame, own);
    releaseSlot(outside);
    DecodedFrameSlot withSidecar = makeCacheSlot(10);
    withSidecar.sidecar = makeCacheFrame(10, AV_PIX_FMT_D3D11);
    storeFrameInCache(901, withSidecar);
    releaseSlot(withSidecar);
    {
        // The lock lives only in this block, so it is released before the file's frames are
        // erased.
        FrameCacheLockHandle lock = lookupFastCachedFrame(901, 10);
        ASSERT_TRUE(lock);
        EXPECT_EQ(lock->entry->sidecar->format, AV_PIX_FMT_NONE);  // unreferenced, not stored
    }
    store(902, 20);
    eraseCachedFramesOfFile(901);
    EXPECT_FALSE(cached(901, 10));
    EXPECT_TRUE(cached(902, 20));
    EXPECT_GT(cachedFrameMemoryOfFile(902), 0);
}

// An entry covering 4 to 6 always presents its own frame 4. It presents 5 only when it is marked
// forward or verified; the range alone is not enough.
TEST_F(FrameCache, PresentationRule) {
    // 25 fps in a 1/25 time base: frame index = timestamp.
    FrameCacheEntry entry;
    entry.frame = makeCacheFrame(4);
    entry.accurate = {4, 6};
    const TimestampConversion at4{4, 1, 25, 25, 1, 0}, at5{5, 1, 25, 25, 1, 0};
    EXPECT_TRUE(entry.presentsTimestamp(at4));
    EXPECT_FALSE(entry.presentsTimestamp(at5));
    entry.forward = 1;
    EXPECT_TRUE(entry.presentsTimestamp(at5));
    entry.forward = 0;
    entry.verified = 1;
    EXPECT_TRUE(entry.presentsTimestamp(at5));
    // The timestamp 5 lies in the range and equals the one asked for, yet it is rejected here with
    // the packet's dts as its source.
    EXPECT_FALSE(verifyPresentationInRange({5, frameTimestampPacketDts}, {4, 6}, true, false, at5));
    // This entry never entered the cache, so its frame is freed by hand.
    av_frame_free(&entry.frame);
}

}  // namespace
