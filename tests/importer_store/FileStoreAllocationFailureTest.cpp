// The placement road when the thread's list of holds cannot grow: the slot's lock is released
// exactly once (by the caller's close), nothing is recorded, and the slot serves again.
#include <gtest/gtest.h>

#include <new>
#include <thread>

#include "StoreTestSupport.h"
#include "support/alloc/FailingAllocations.h"

using namespace storetest;

TEST(FileStoreAllocationFailure, AHoldThatCannotBeRecordedLeavesTheLockToTheCallersCloseAndTheSlotServesAgain) {
    auto store = makeStore();
    nr_file_slot* const first = &store->slots[0];
    // A new thread's list of holds has no room yet: recording the hold must allocate.
    std::thread([&] {
        nr_file_storage_id id = nrFileStorageNoId;
        nr_file_slot* slot = nr_update_file_id_and_get_file(store.get(), &id);
        ASSERT_EQ(slot, first);
        {
            zeltest::FailNthAllocation failing(1);
            EXPECT_THROW(registerHeldNrFileSlot(store.get(), id, slot->entry), std::bad_alloc);
            EXPECT_TRUE(failing.fired());
        }
        EXPECT_EQ(findHeldNrFile(store.get(), id), nullptr);
        EXPECT_EQ(slot->useCount.load(), 0);
        // Still held by this thread, once.
        EXPECT_EQ(slot->lock.ticketNext.load() - slot->lock.ticketServing.load(), 1u);

        // The clip opening's failure road: close under the lock, then the refresh releases it.
        EXPECT_TRUE(closeNrFileEntryResources(store.get(), slot));
        refreshSlotMemoryEstimate(store.get(), slot, false);
        EXPECT_EQ(validNrFileSlot(store.get(), id), nullptr);
    }).join();
    EXPECT_EQ(first->lock.ticketNext.load(), first->lock.ticketServing.load());
    EXPECT_EQ(store->openFiles.load(), 0);

    // The ring position goes like any closed clip's; the slot takes a clip again and is held and
    // released from two threads as usual.
    nr_file_storage_close_oldest_file(store.get());
    EXPECT_EQ(ringPositionsHeld(*store), 0u);
    for (std::uint32_t i = 1; i < nrFileStorageSlotCount; ++i) {
        store->ringTail.store(i + 1);
        store->ringHead.store(i + 1);
    }
    const nr_file_storage_id again = placeOpenClip(store.get());
    ASSERT_EQ(nrFileStorageIdIndex(again), 0u);
    std::thread other([&] {
        ASSERT_NE(hold(store.get(), again), nullptr);
        EXPECT_TRUE(releaseHold(store.get(), again));
    });
    ASSERT_NE(hold(store.get(), again), nullptr);
    EXPECT_TRUE(releaseHold(store.get(), again));
    other.join();
    EXPECT_EQ(first->useCount.load(), 0);
    EXPECT_EQ(first->lock.ticketNext.load(), first->lock.ticketServing.load());
}
