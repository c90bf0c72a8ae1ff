// Many host threads on the file store at once: holds and releases, closes while clips are held,
// the memory check from several threads.
#include <gtest/gtest.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "StoreTestSupport.h"
#include "platform/AvailableMemory.h"
#include "support/TestSupport.h"
#include "lockwaits/LockWaits.h"

using namespace storetest;

using zeltest::sanitizedBuild;


TEST(FileStoreConcurrency, SixteenThreadsHoldAndReleaseSixtyFourClipsOnTwoCores) {
    auto store = makeStore();
    TwoCorePin pin;
    ASSERT_TRUE(pin.pinned());
    const HoldReleaseOutcome outcome = runHoldReleaseWorkload(store.get(), 16, 20000, 64);
    // About a tenth of a second on a quiet machine; the bound only catches a livelock, far past what a
    // machine whose cores other programs keep busy takes (tens of seconds, more under a sanitizer).
    EXPECT_LT(outcome.seconds, sanitizedBuild ? 600.0 : 240.0);
    EXPECT_EQ(outcome.failures, 0);
    for (std::uint32_t i = 0; i < 64; ++i) {
        EXPECT_EQ(store->slots[i].useCount.load(), 0) << i;
        EXPECT_FALSE(store->slots[i].lock.busy()) << i;
    }
}

// A fixed amount of processor work; returns a value so that it is not optimised away.
static std::uint64_t busyWork(std::uint64_t rounds) {
    std::uint64_t x = 88172645463325252ull;
    for (std::uint64_t i = 0; i < rounds; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
    }
    return x;
}

// Processor time of the calling thread or of the whole process, in seconds.
static double processorSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

TEST(FileStoreConcurrency, WaitersOnASlotLockLeaveTheProcessorToItsHolderOnTwoCores) {
    // The holder of a slot's lock opens a file (processor work) while more threads than cores
    // wait for the same clip: the waiters must not starve it. Once each waiter sleeps in the kernel,
    // as the kernel tells it, the waiters take no processor time while the holder works, however
    // busy the machine is (waiters that spun or yielded would take the other core, or whatever
    // share of it other programs leave them).
    TwoCorePin pin;
    ASSERT_TRUE(pin.pinned());
    auto store = makeStore();
    const nr_file_storage_id id = placeOpenClip(store.get());
    nr_file_slot& slot = store->slots[nrFileStorageIdIndex(id)];
    constexpr std::uint64_t work = 20'000'000;
    struct Times {
        double holder;
        double waiters;
    };
    auto timeWork = [&] {
        const double process = processorSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double thread = processorSeconds(CLOCK_THREAD_CPUTIME_ID);
        volatile std::uint64_t sink = busyWork(work);
        (void)sink;
        const double holder = processorSeconds(CLOCK_THREAD_CPUTIME_ID) - thread;
        return Times{holder, processorSeconds(CLOCK_PROCESS_CPUTIME_ID) - process - holder};
    };
    const Times alone = timeWork();

    slot.lock.acquire();
    constexpr int waiterCount = 16;
    std::vector<std::atomic<pid_t>> waiterIds(waiterCount);
    std::vector<std::thread> waiters;
    for (int t = 0; t < waiterCount; ++t)
        waiters.emplace_back([&, t] {
            waiterIds[t] = static_cast<pid_t>(::gettid());
            if (acquireNrFileSlotById(store.get(), id) != nullptr) releaseHold(store.get(), id);
        });
    const bool allAsleep = zeltest::waitUntil([&] {
        for (const std::atomic<pid_t>& waiter : waiterIds)
            if (waiter.load() == 0 || !zeltest::sleepsOnFutex(waiter.load())) return false;
        return true;
    });
    const Times contended = timeWork();
    slot.lock.release();
    for (std::thread& waiter : waiters) waiter.join();
    std::printf("[ BENCH    ] lock holder's work alone %.1f ms; with %d sleeping waiters on 2 cores %.1f ms, the "
                "waiters meanwhile %.2f ms of processor time\n",
                alone.holder * 1e3, waiterCount, contended.holder * 1e3, contended.waiters * 1e3);
    ASSERT_TRUE(allAsleep) << "the waiters never all slept on the lock";
    // Sleeping waiters run only when the lock is let go; what is left is the process's own noise
    // (a sanitizer's background thread), far below a tenth of the holder's work.
    EXPECT_LT(contended.waiters, 0.1 * alone.holder);
    EXPECT_EQ(slot.useCount.load(), 0);
    EXPECT_FALSE(slot.lock.busy());
}

TEST(FileStoreConcurrency, PlacementIntoAFullRingWaitsUntilTheHolderOfTheOldestReleasesIt) {
    auto store = makeStore();
    std::vector<nr_file_storage_id> ids;
    for (std::uint32_t i = 0; i < nrFileStorageSlotCount; ++i) ids.push_back(placeOpenClip(store.get(), 5));

    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    std::atomic<bool> placed{false};
    std::atomic<int> closedUnderHolder{0};
    std::thread holder([&] {
        nr_file_entry* entry = hold(store.get(), ids[0]);
        ASSERT_NE(entry, nullptr);
        held = true;
        // Keep using the clip while the other thread wants its slot.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < until) {
            if (entry->streamCount != 5 || placed.load()) ++closedUnderHolder;
            std::this_thread::yield();
        }
        released = true;
        EXPECT_TRUE(releaseHold(store.get(), ids[0]));
    });
    while (!held.load()) std::this_thread::yield();
    const nr_file_storage_id newest = placeOpenClip(store.get(), 6);
    placed = true;
    EXPECT_TRUE(released.load());
    holder.join();
    EXPECT_EQ(closedUnderHolder.load(), 0);
    EXPECT_EQ(nrFileStorageIdIndex(newest), 0u);
    EXPECT_EQ(hold(store.get(), ids[0]), nullptr);
    EXPECT_EQ(store->evictionCount.load(), 1u);
}

TEST(FileStoreConcurrency, HostCloseWaitsForOtherThreadsHoldsAndNewHoldsFindTheIdStale) {
    auto store = makeStore();
    nr_file_storage_id id = placeOpenClip(store.get(), 11);
    constexpr int threads = 6;
    std::atomic<int> holding{0};
    std::atomic<bool> closed{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            nr_file_entry* entry = hold(store.get(), id);
            if (entry == nullptr) {
                ++failures;
                return;
            }
            ++holding;
            for (int i = 0; i < 2000; ++i) {
                if (entry->streamCount != 11 || closed.load()) ++failures;
                if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            nr_file_storage_id field = id;
            NrFileUseGuard guard(store.get(), &field);
        });
    }
    while (holding.load() < threads) std::this_thread::yield();
    nr_file_storage_id field = id;
    releaseNrFileOfClipId(store.get(), &field);
    closed = true;
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(hold(store.get(), id), nullptr);
    EXPECT_EQ(store->openFiles.load(), 0);
}

TEST(FileStoreConcurrency, SimultaneousMemoryChecksQueryTheSystemOnce) {
    auto store = makeStore();
    store->memoryFraction.store(0.5f);
    std::atomic<int> queries{0};
    std::atomic<bool> release{false};
    setAvailableMemoryQueryForTesting([&] {
        ++queries;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return AvailableMemoryAnswer{true, 1ull << 32, 1ull << 33};
    });
    std::vector<std::thread> checkers;
    std::atomic<int> started{0};
    for (int t = 0; t < 8; ++t)
        checkers.emplace_back([&, t] {
            ++started;
            nr_file_storage_stabilize_memory(store.get(), t % 2 == 0);
        });
    while (started.load() < 8) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release = true;
    for (std::thread& checker : checkers) checker.join();
    setAvailableMemoryQueryForTesting({});
    EXPECT_EQ(queries.load(), 1);
    EXPECT_EQ(store->checkCount.load(), 1u);
    EXPECT_EQ(store->checkRunning.load(), 0);
}

TEST(FileStoreConcurrency, PlacementsAndEvictionsFromManyThreadsKeepTheRingConsistent) {
    auto store = makeStore();
    setAvailableMemoryQueryForTesting([] { return AvailableMemoryAnswer{true, 1 << 20, 1 << 21}; });
    constexpr int threads = 8;
    constexpr int perThread = 700;  // more placements than slots in all
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                nr_file_storage_id id = nrFileStorageNoId;
                nr_file_slot* slot = nr_update_file_id_and_get_file(store.get(), &id);
                slot->entry->streamCount = t + 1;
                registerHeldNrFileSlot(store.get(), id, slot->entry);
                if (findHeldNrFile(store.get(), id)->streamCount != t + 1) ++failures;
                {
                    NrFileUseGuard guard(store.get(), &id);
                }
                if (i % 50 == 0) {
                    // Pretend the store is over its limit now and then.
                    store->estimatedBytes.fetch_add(std::int64_t{1} << 30);
                    nr_file_storage_stabilize_memory(store.get(), true);
                    store->estimatedBytes.fetch_sub(std::int64_t{1} << 30);
                }
            }
        });
    for (std::thread& worker : workers) worker.join();
    setAvailableMemoryQueryForTesting({});
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(ringPositionsHeld(*store), nrFileStorageSlotCount);
    int inUse = 0;
    for (const nr_file_slot& slot : store->slots) {
        inUse += slot.inUse.load();
        EXPECT_EQ(slot.useCount.load(), 0);
        EXPECT_FALSE(slot.lock.busy());
    }
    EXPECT_EQ(inUse, store->openFiles.load());
    EXPECT_EQ(store->ringTail.load(), static_cast<std::uint64_t>(threads * perThread));
}

TEST(FileStoreConcurrency, ClosingAnEntryTakesAllFourMutexesWhileOthersComeAndGo) {
    nr_file_entry entry;
    std::mutex* mutexes[] = {&entry.decodeMainMutex, &entry.decodeAuxiliaryMutex, &entry.conversionMainMutex,
                             &entry.conversionAuxiliaryMutex};
    std::atomic<bool> stop{false};
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t)
        users.emplace_back([&, t] {
            // Each thread takes one pair in the order the video path does, never both at once.
            while (!stop.load()) {
                { std::lock_guard<std::mutex> decode(*mutexes[t % 2]); }
                { std::lock_guard<std::mutex> convert(*mutexes[2 + t % 2]); }
            }
        });
    for (int round = 0; round < 200; ++round) {
        entry.streamCount = 5;
        closeNrFileEntry(entry);
        EXPECT_EQ(entry.streamCount, 0);
    }
    stop = true;
    for (std::thread& user : users) user.join();
    for (std::mutex* mutex : mutexes) {
        ASSERT_TRUE(mutex->try_lock());
        mutex->unlock();
    }
}
