// Exceptions through the selector handlers on a real file: whatever the importer locked or took from
// the host is given back on the way out, the host's balance is clean, and the clip still closes.
// The failures are an unknown decode policy (which throws by design, in a process of its own) and
// an allocation failure injected at every allocation the core makes during a request.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/SimHost.h"
#include "importer/ImporterEntry.h"
#include "support/TestSupport.h"
#include "support/alloc/FailingAllocations.h"

namespace zeltest {
namespace {

const void* coreLibrary() { return reinterpret_cast<const void*>(&xZelkorEntry); }

// The core's entry; during the armed selector, the core's allocation number `failAt` fails.
struct FailingEntry {
    int selector = 0;
    std::int64_t failAt = 0;
    bool fired = false;

    simhost::EntryFunction function() {
        return [this](int called, imStdParms* stdParms, void* param1, void* param2) {
            if (called != selector || failAt == 0) return xZelkorEntry(called, stdParms, param1, param2, false);
            FailNthAllocation failing(failAt, coreLibrary());
            const int result = xZelkorEntry(called, stdParms, param1, param2, false);
            fired = failing.fired();
            return result;
        };
    }
};

class HandlerExceptions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(host.registerImporter().initResult, imNoErr);
        host.clearMessages();
    }

    // Nothing is locked while a clip is still open; everything is given back once it is closed.
    void expectCleanAfterClose(simhost::SimClip& clip, const std::string& what) {
        EXPECT_EQ(host.balance().lockedHandles, 0) << what;
        EXPECT_EQ(clip.close(), imNoErr) << what;
        host.clearFrameCache();
        EXPECT_EQ(host.balance().describe(), "") << what;
    }

    FailingEntry failing;
    simhost::SimHost host{failing.function()};
};

TEST_F(HandlerExceptions, AnUnknownDecodePolicyThrowsThroughTheHandlersAndLeavesNothingHeld) {
    if (!runningInOwnProcess()) GTEST_SKIP() << "runs in a process of its own";
    auto clip = host.openClip(fixturePath("h264_aac.mp4"), 0);
    EXPECT_EQ(clip->infoResult, imOtherErr);
    const simhost::SimFrame frame = clip->readFrame(3, PrPixelFormat_BGRA_4444_8u);
    EXPECT_FALSE(frame.ok());
    expectCleanAfterClose(*clip, "unknown policy");
}

// Every allocation of the core during the request fails once, in turn, until the request needs
// no more than were tried. Answers how many allocations the request made.
std::int64_t sweepAllocationFailures(FailingEntry& failing, int selector,
                                     const std::function<void(std::int64_t)>& request) {
    failing.selector = selector;
    std::int64_t n = 1;
    for (;; ++n) {
        failing.failAt = n;
        failing.fired = false;
        request(n);
        if (!failing.fired) break;
    }
    failing.failAt = 0;
    return n - 1;
}

TEST_F(HandlerExceptions, AnAllocationFailureAnywhereInImGetInfo8LeavesTheHandleUnlockedAndTheClipClosable) {
    const std::string file = fixturePath("h264_aac.mp4");
    const std::int64_t made = sweepAllocationFailures(failing, imGetInfo8, [&](std::int64_t n) {
        auto clip = host.openClip(file, 0);
        expectCleanAfterClose(*clip, "imGetInfo8, allocation " + std::to_string(n));
    });
    EXPECT_GT(made, 0);
}

TEST_F(HandlerExceptions, AnAllocationFailureAnywhereInAFrameOrAudioRequestLeavesNothingHeld) {
    const std::string file = fixturePath("h264_aac.mp4");
    for (const int selector : {imGetSourceVideo, imImportAudio7}) {
        const std::int64_t made = sweepAllocationFailures(failing, selector, [&](std::int64_t n) {
            auto clip = host.openClip(file, 0);
            ASSERT_TRUE(clip->opened());
            if (selector == imGetSourceVideo) {
                // A frame past the ones decoded while the clip was described.
                const simhost::SimFrame frame = clip->readFrame(40, PrPixelFormat_BGRA_4444_8u);
                if (!failing.fired) EXPECT_TRUE(frame.ok());
            } else {
                clip->readAudio(0, 4800);
            }
            expectCleanAfterClose(*clip, std::to_string(selector) + ", allocation " + std::to_string(n));
        });
        // Audio is read into buffers the clip already holds: it may need no allocation at all.
        if (selector == imGetSourceVideo) EXPECT_GT(made, 0);
    }
}

}  // namespace
}  // namespace zeltest
