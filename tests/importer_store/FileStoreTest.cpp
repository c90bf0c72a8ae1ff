// The file store's ids, placement, holds, closing, ring and memory limit, without media.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "StoreTestSupport.h"
#include "platform/AvailableMemory.h"
#include "support/LogCapture.h"

using namespace storetest;

namespace {
// Looks for the text anywhere in a line, so a test can name the fixed part of a message and leave
// out figures that vary, such as an average time.
bool contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// The query is shared by the whole process, so the destructor sets it back to an empty one even
// when a failed ASSERT leaves the test early. Declare the seam after the locals its lambda
// captures: it is then destroyed before them, and the query cannot refer to dead variables.
struct AvailableMemorySeam {
    explicit AvailableMemorySeam(AvailableMemoryQuery query) { setAvailableMemoryQueryForTesting(std::move(query)); }
    ~AvailableMemorySeam() { setAvailableMemoryQueryForTesting({}); }
};
AvailableMemoryAnswer availableBytes(std::uint64_t bytes) { return AvailableMemoryAnswer{true, bytes, bytes * 2}; }
}  // namespace

// The pairs sit at the edges of both ranges: first and last slot, generations on either side of
// the sign bit, and zero for both. Slot 4095 with generation 0xFFFF is the highest pair in use,
// and even that must differ from the id that means none.
TEST(FileStoreIds, IndexAndGenerationRoundTripAndOnlyMinusOneMeansNone) {
    struct Case {
        std::uint32_t index;
        std::uint16_t generation;
    };
    for (const Case c : {Case{0, 1}, Case{4095, 0x7FFF}, Case{17, 0x8000}, Case{4095, 0xFFFF}, Case{0, 0}}) {
        const nr_file_storage_id id = makeNrFileStorageId(c.index, c.generation);
        EXPECT_NE(id, nrFileStorageNoId);
        EXPECT_EQ(nrFileStorageIdIndex(id), c.index);
        EXPECT_EQ(nrFileStorageIdGeneration(id), c.generation);
    }
    // The index read from the none id lies past the last slot, so a range check on the index is
    // enough to reject it.
    EXPECT_GE(nrFileStorageIdIndex(nrFileStorageNoId), nrFileStorageSlotCount);
}

TEST(FileStoreIds, IdsStayValidAfterTheGenerationPassesTheSignBit) {
    auto store = makeStore();
    // Bring slot 0's generation to 0x7FFF so that the next placement gives a negative id.
    store->slots[0].generation.store(0x7FFF);
    // Placement raises the generation by one, from 0x7FFF to 0x8000, whose top bit is the sign bit
    // of the id.
    const nr_file_storage_id id = placeOpenClip(store.get());
    // Negative ids are therefore ordinary ids. Code that tests for id < 0 instead of comparing
    // with nrFileStorageNoId would lose this clip.
    EXPECT_LT(id, 0);
    EXPECT_EQ(nrFileStorageIdGeneration(id), 0x8000);
    ASSERT_NE(validNrFileSlot(store.get(), id), nullptr);
    ASSERT_NE(hold(store.get(), id), nullptr);
    EXPECT_TRUE(releaseHold(store.get(), id));
    EXPECT_EQ(validNrFileSlot(store.get(), nrFileStorageNoId), nullptr);
    EXPECT_EQ(validNrFileSlot(nullptr, id), nullptr);
    // Index 4096 is one past the last slot and must be turned down before the slot array is read.
    EXPECT_EQ(validNrFileSlot(store.get(), makeNrFileStorageId(4096, 0x8000)), nullptr);
}

// Follows one slot through placement and its holds. Placement returns with the slot's lock held;
// registering the hold trades that lock for a use count, and from then on the count shows that the
// clip is in use.
TEST(FileStorePlacement, WritesTheIdKeepsTheLockAndRegistersOneHold) {
    auto store = makeStore();
    EXPECT_EQ(nr_update_file_id_and_get_file(nullptr, nullptr), nullptr);
    // An arbitrary starting value, so that the check below proves the id was written.
    nr_file_storage_id id = 12345;
    nr_file_slot* slot = nr_update_file_id_and_get_file(store.get(), &id);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot, &store->slots[0]);
    // Slot 0 with generation 1, the first placement in a new store.
    EXPECT_EQ(id, makeNrFileStorageId(0, 1));
    // The lock stays with the caller, who can fill the entry before another thread gets to it.
    EXPECT_TRUE(slot->lock.busy());
    EXPECT_EQ(store->openFiles.load(), 1);
    ASSERT_NE(slot->entry, nullptr);

    registerHeldNrFileSlot(store.get(), id, slot->entry);
    EXPECT_FALSE(slot->lock.busy());
    EXPECT_EQ(slot->useCount.load(), 1);
    EXPECT_EQ(findHeldNrFile(store.get(), id), slot->entry);
    // The lookup compares the id, so a neighbouring id does not find this thread's record.
    EXPECT_EQ(findHeldNrFile(store.get(), id + 1), nullptr);

    // A second hold of the same thread counts in the same record; each release drops one.
    ASSERT_EQ(hold(store.get(), id), slot->entry);
    EXPECT_EQ(heldNrFileCount(store.get(), id), 2);
    EXPECT_EQ(slot->useCount.load(), 2);
    EXPECT_TRUE(releaseHold(store.get(), id));
    EXPECT_TRUE(releaseHold(store.get(), id));
    // Two holds allow two releases. The third finds no record and returns false, and the use count
    // stays at 0 instead of going to -1.
    EXPECT_FALSE(releaseHold(store.get(), id));
    EXPECT_EQ(slot->useCount.load(), 0);
    EXPECT_EQ(findHeldNrFile(store.get(), id), nullptr);

    // The second placement takes the next ring position.
    nr_file_storage_id second = nrFileStorageNoId;
    EXPECT_EQ(nr_update_file_id_and_get_file(store.get(), &second), &store->slots[1]);
    // No hold is registered for this placement, so nothing else would let go of the lock.
    store->slots[1].lock.release();
    EXPECT_EQ(second, makeNrFileStorageId(1, 1));
}

// Holds belong to the thread that took them. The use count of slot 0 shows after each step whether
// a release took effect.
TEST(FileStoreGuard, ReleasesNothingWhenTheThreadHoldsNothingOrIsDisarmed) {
    auto store = makeStore();
    const nr_file_storage_id id = placeOpenClip(store.get());
    EXPECT_FALSE(releaseHold(store.get(), id));
    nr_file_storage_id copy = id;
    ASSERT_NE(hold(store.get(), id), nullptr);
    {
        // With false as its last argument the guard leaves the hold alone, both on an explicit
        // release and in its destructor.
        NrFileUseGuard disarmed(store.get(), &copy, false);
        EXPECT_FALSE(disarmed.release());
    }
    EXPECT_EQ(store->slots[0].useCount.load(), 1);
    // Another thread's guard does not release this thread's hold.
    std::thread([&] { EXPECT_FALSE(releaseHold(store.get(), id)); }).join();
    EXPECT_EQ(store->slots[0].useCount.load(), 1);
    {
        NrFileUseGuard guard(store.get(), &copy);  // released by its destructor
    }
    EXPECT_EQ(store->slots[0].useCount.load(), 0);
}

// The guard is given the address of the id field, and that field can change while the guard lives.
// Binding ties the guard to the id that was really held.
TEST(FileStoreGuard, BoundGuardReleasesTheHoldItRegisteredEvenWhenTheIdFieldChanged) {
    auto store = makeStore();
    const nr_file_storage_id first = placeOpenClip(store.get());
    const nr_file_storage_id second = placeOpenClip(store.get());
    nr_file_storage_id field = first;
    {
        NrFileUseGuard guard(store.get(), &field);
        ASSERT_NE(hold(store.get(), first), nullptr);
        bindNrFileUseGuard(&field, store.get(), first);
        // Another thread republished the clip's id meanwhile.
        storeNrFileStorageId(&field, second);
    }
    // A guard that read the field only at its end would look for the second id, which this thread
    // does not hold, and slot 0 would stay at 1.
    EXPECT_EQ(store->slots[0].useCount.load(), 0);
    EXPECT_EQ(heldNrFileCount(store.get(), first), 0);
    EXPECT_EQ(store->slots[1].useCount.load(), 0);
}

// Closing a clip and giving up its ring position are separate steps. The close empties the slot at
// once, but the slot keeps its place in the ring until it is passed over as the oldest.
TEST(FileStoreClose, HostCloseMakesTheIdStaleAndKeepsTheRingPosition) {
    auto store = makeStore();
    nr_file_storage_id id = placeOpenClip(store.get());
    const nr_file_storage_id original = id;
    ASSERT_NE(hold(store.get(), id), nullptr);
    releaseNrFileOfClipId(store.get(), &id);  // drops this thread's hold, then closes
    // The caller's field is left as it was. The id is stale because the slot no longer accepts it,
    // so other copies of the id fail too.
    EXPECT_EQ(id, original);
    EXPECT_EQ(hold(store.get(), id), nullptr);
    EXPECT_EQ(store->slots[0].inUse.load(), 0);
    EXPECT_EQ(store->slots[0].entry->streamCount, 0);
    EXPECT_FALSE(store->slots[0].lock.busy());
    EXPECT_EQ(store->openFiles.load(), 0);
    EXPECT_EQ(ringPositionsHeld(*store), 1u);
    EXPECT_EQ(heldNrFileCount(store.get(), id), 0);

    // Closing a stale id again does nothing.
    releaseNrFileOfClipId(store.get(), &id);
    EXPECT_EQ(store->openFiles.load(), 0);

    // Passed over as the oldest: the generation goes up, no eviction is counted.
    const std::uint16_t generation = store->slots[0].generation.load();
    nr_file_storage_close_oldest_file(store.get());
    // The cast keeps the sum in 16 bits. The addition is done in int, so without it 0xFFFF + 1
    // would be compared as 65536 and not as 0.
    EXPECT_EQ(store->slots[0].generation.load(), static_cast<std::uint16_t>(generation + 1));
    EXPECT_EQ(store->evictionCount.load(), 0u);
    EXPECT_EQ(ringPositionsHeld(*store), 0u);
    nr_file_storage_close_oldest_file(store.get());  // empty ring: nothing
    // The head moved once, for the one position there was; the call on the empty ring must not
    // push it past the tail.
    EXPECT_EQ(store->ringHead.load(), 1u);
}

// Fills the 4096 slots and places one clip more. The ring is then full, so the placement has to
// close the oldest clip, in slot 0, before it can use that slot.
TEST(FileStoreRing, The4097thPlacementClosesTheFirstClipAndReusesItsSlot) {
    auto store = makeStore();
    std::vector<nr_file_storage_id> ids;
    for (std::uint32_t i = 0; i < nrFileStorageSlotCount; ++i) ids.push_back(placeOpenClip(store.get()));
    EXPECT_EQ(store->openFiles.load(), 4096);
    EXPECT_EQ(store->evictionCount.load(), 0u);

    const nr_file_storage_id newest = placeOpenClip(store.get(), 99);
    EXPECT_EQ(nrFileStorageIdIndex(newest), 0u);
    // Both ids name slot 0 and differ only in generation, which is what keeps the first clip's id
    // from reaching the new clip.
    EXPECT_NE(nrFileStorageIdGeneration(newest), nrFileStorageIdGeneration(ids[0]));
    EXPECT_EQ(store->evictionCount.load(), 1u);
    // One clip closed and one opened leave the count at 4096.
    EXPECT_EQ(store->openFiles.load(), 4096);
    EXPECT_EQ(ringPositionsHeld(*store), 4096u);
    EXPECT_EQ(hold(store.get(), ids[0]), nullptr);  // stale: the request would open the clip again
    nr_file_entry* entry = hold(store.get(), newest);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->streamCount, 99);
    EXPECT_TRUE(releaseHold(store.get(), newest));
    // The second oldest clip is still open, so the placement closed no more than it needed.
    ASSERT_NE(hold(store.get(), ids[1]), nullptr);
    EXPECT_TRUE(releaseHold(store.get(), ids[1]));
}

TEST(FileStoreMemory, LimitIsTheShareOfEstimatePlusAvailableWithinTheFloorAndInt64) {
    struct Case {
        std::int64_t estimate;
        std::uint64_t available;
        float fraction;
        std::int64_t limit;
    };
    constexpr std::uint64_t GiB = 1ull << 30;
    constexpr std::int64_t floor = nrFileStorageMinimumLimitBytes;
    constexpr std::int64_t maxLimit = std::numeric_limits<std::int64_t>::max();
    // The limit is (estimate + available) * fraction, held between the floor and the largest
    // int64. In the second row (1 GiB + 3 GiB) * 0.5 gives 2 GiB. A fraction of 0, or 1 MiB
    // available, falls below the floor and gives the floor. The last three rows reach 2^63 or
    // more, which an int64 cannot hold, so they must be clamped before the conversion.
    const Case cases[] = {
        {0, 4 * GiB, 0.5f, static_cast<std::int64_t>(2 * GiB)},
        {static_cast<std::int64_t>(GiB), 3 * GiB, 0.5f, static_cast<std::int64_t>(2 * GiB)},
        {-5, 4 * GiB, 0.5f, static_cast<std::int64_t>(2 * GiB)},  // a negative total counts as 0
        {0, 4 * GiB, 0.0f, floor},
        {0, 1 << 20, 1.0f, floor},
        {0, std::numeric_limits<std::uint64_t>::max(), 1.0f, maxLimit},  // float above 2^63: clamped
        {maxLimit, std::numeric_limits<std::uint64_t>::max(), 1.0f, maxLimit},  // saturating sum
        {0, 1ull << 63, 1.0f, maxLimit},
    };
    for (const Case& c : cases)
        EXPECT_EQ(storageMemoryLimit(c.estimate, c.available, c.fraction), c.limit)
            << c.estimate << " " << c.available << " " << c.fraction;

    EXPECT_FLOAT_EQ(storageMemoryFractionFromPercent(50), 0.5f);
    EXPECT_FLOAT_EQ(storageMemoryFractionFromPercent(0), 0.0f);
    EXPECT_FLOAT_EQ(storageMemoryFractionFromPercent(250), 1.0f);
    // As an unsigned number -20 is 4294967276, far above 100, so it ends at the upper bound like
    // 250 does.
    EXPECT_FLOAT_EQ(storageMemoryFractionFromPercent(static_cast<std::uint32_t>(-20)), 1.0f);
}

// Takes one store through a good check, a check that comes too early, two failed queries and a
// good check after the wait. The limit and the check count may change only on the good ones.
TEST(FileStoreMemory, CheckKeepsTheLimitWhenTheQueryFailsAndRunsAtMostEvery250ms) {
    // Takes out what earlier tests logged, so that the searches below see this test's messages.
    zeltest::takeLoggedMessages(zlog::debug);
    auto store = makeStore();
    store->memoryFraction.store(0.5f);
    int queries = 0;
    // The lambda captures this by reference, so assigning to it later changes what the next query
    // returns.
    AvailableMemoryAnswer answer = availableBytes(4ull << 30);
    AvailableMemorySeam seam([&] {
        ++queries;
        return answer;
    });
    nr_file_storage_stabilize_memory(store.get(), true);
    // Nothing is estimated yet, so the limit is (0 + 4 GiB) * 0.5 = 2 GiB.
    EXPECT_EQ(store->limitBytes.load(), std::int64_t{2} << 30);
    EXPECT_EQ(store->checkCount.load(), 1u);
    nr_file_storage_stabilize_memory(store.get(), false);  // within 250 ms: returns at once
    EXPECT_EQ(queries, 1);

    // Two forms of failure: an answer left at its defaults, and one marked ok with 0 bytes
    // available. The checks are forced, because an unforced one this soon would return without
    // asking.
    for (const AvailableMemoryAnswer failed : {AvailableMemoryAnswer{}, availableBytes(0)}) {
        answer = failed;
        nr_file_storage_stabilize_memory(store.get(), true);
        EXPECT_EQ(store->limitBytes.load(), std::int64_t{2} << 30);
    }
    // A failed query does not count as a check, so the next good one is logged as #2.
    EXPECT_EQ(store->checkCount.load(), 1u);
    EXPECT_TRUE(contains(zeltest::takeLoggedMessages(zlog::debug),
                         "[FILE_STORAGE] could not query available system memory; retaining the existing limit"));
    // The running mark is cleared on the failing road as well.
    EXPECT_EQ(store->checkRunning.load(), 0);

    answer = availableBytes(4ull << 30);
    // Past the 250 ms interval, so that even an unforced check runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(260));
    nr_file_storage_stabilize_memory(store.get(), false);
    EXPECT_EQ(store->checkCount.load(), 2u);
    const auto lines = zeltest::takeLoggedMessages(zlog::debug);
    EXPECT_TRUE(contains(lines, "[FILE_STORAGE] memory policy check #2: available=4096MiB estimated=0MiB limit=2048MiB"));

    nr_file_storage_log_memory_summary(store.get());
    EXPECT_TRUE(contains(zeltest::takeLoggedMessages(zlog::debug),
                         "[FILE_STORAGE] memory policy summary: checks=2 avg_check="));
}

// The check closes clips from the oldest on while the store is over its limit, but stops at the
// last ring position, however large that clip is.
TEST(FileStoreMemory, CheckClosesOldestClipsButNeverTheNewestRingPosition) {
    zeltest::takeLoggedMessages(zlog::debug);
    auto store = makeStore();
    AvailableMemorySeam seam([] { return availableBytes(1 << 20); });
    std::vector<nr_file_storage_id> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(placeOpenClip(store.get()));
    // One clip of the three looks far too big.
    store->slots[2].estimatedBytes.store(std::int64_t{1} << 40);
    // The store's total is a separate count from the slots' own estimates, so the test sets both
    // to 1 TiB.
    store->estimatedBytes.store(std::int64_t{1} << 40);
    nr_file_storage_stabilize_memory(store.get(), true);
    EXPECT_EQ(store->limitBytes.load(), nrFileStorageMinimumLimitBytes);
    // The excess sits on the third clip, so closing the first two does not bring the total under
    // the limit; only the rule on the newest position ends the loop.
    EXPECT_EQ(store->evictionCount.load(), 2u);
    EXPECT_EQ(ringPositionsHeld(*store), 1u);
    EXPECT_EQ(hold(store.get(), ids[0]), nullptr);
    EXPECT_EQ(hold(store.get(), ids[1]), nullptr);
    ASSERT_NE(hold(store.get(), ids[2]), nullptr);
    EXPECT_TRUE(releaseHold(store.get(), ids[2]));
    // 2^40 bytes are 1048576 MiB: the total is unchanged after both closes.
    EXPECT_TRUE(contains(zeltest::takeLoggedMessages(zlog::debug),
                         "[FILE_STORAGE] closed oldest file resources; open_files=1 estimated_memory_mib=1048576"));
}

TEST(FileStoreMemory, LastReleaseRefreshesTheEstimateAtMostEvery250ms) {
    // Each expectation is checked only where the clock readings around the calls decide it, so that
    // a thread woken late on a busy machine cannot fail it.
    using Clock = std::chrono::steady_clock;
    constexpr auto interval = std::chrono::milliseconds(250);
    auto store = makeStore();
    const nr_file_storage_id id = placeOpenClip(store.get());
    auto holdAndRelease = [&] {
        ASSERT_NE(hold(store.get(), id), nullptr);
        ASSERT_TRUE(releaseHold(store.get(), id));
    };
    const Clock::time_point firstStart = Clock::now();
    holdAndRelease();  // a new slot is due at once
    // Read after the release, so the refresh cannot have happened later than this.
    Clock::time_point lastRefreshEnd = Clock::now();
    EXPECT_EQ(store->estimateCount.load(), 1u);

    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    holdAndRelease();
    const Clock::time_point secondEnd = Clock::now();
    // From before the first refresh to after the second release is the longest time that can lie
    // between them. Only when that is under 250 ms is a second refresh ruled out.
    if (secondEnd - firstStart < interval) EXPECT_EQ(store->estimateCount.load(), 1u) << "refreshed within 250 ms";
    // A late thread may have refreshed here after all; the interval then counts from this release.
    if (store->estimateCount.load() == 2u) lastRefreshEnd = secondEnd;

    // Either 1 or 2 by now, so the last check compares with this value and not with a fixed
    // number.
    const std::uint64_t before = store->estimateCount.load();
    std::this_thread::sleep_for(interval + std::chrono::milliseconds(50));
    while (Clock::now() - lastRefreshEnd <= interval) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    holdAndRelease();
    EXPECT_EQ(store->estimateCount.load(), before + 1) << "not refreshed once 250 ms had passed";
}

// The kB of the text are units of 1024 bytes, so 8000000 kB become 8192000000 bytes.
TEST(AvailableMemory, ParsesMemInfoInBytesAndSaturates) {
    const AvailableMemoryAnswer normal = parseMemInfoText("MemTotal:       16318560 kB\nMemFree: 1 kB\nMemAvailable:    8000000 kB\n");
    EXPECT_TRUE(normal.ok);
    EXPECT_EQ(normal.availableBytes, 8000000ull * 1024);
    EXPECT_EQ(normal.totalBytes, 16318560ull * 1024);
    // The largest 64-bit number times 1024 would wrap around, so the result stays at the maximum.
    // The line for the total is absent here, and the answer is still ok.
    const AvailableMemoryAnswer huge = parseMemInfoText("MemAvailable: 18446744073709551615 kB\n");
    EXPECT_TRUE(huge.ok);
    EXPECT_EQ(huge.availableBytes, std::numeric_limits<std::uint64_t>::max());
    // Without MemAvailable there is no answer, even when the total is known.
    EXPECT_FALSE(parseMemInfoText("MemTotal: 5 kB\n").ok);
    EXPECT_FALSE(parseMemInfoText("").ok);
    // This asks the running system, so only success and a figure above zero can be expected.
    const AvailableMemoryAnswer real = platformAvailableMemory();
    EXPECT_TRUE(real.ok);
    EXPECT_GT(real.availableBytes, 0u);
}
