#pragma once
// Helpers of the file store tests: a store of the test's own and clips placed without media.
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "importer/FileStore.h"
#include "importer/NrFileEntry.h"

namespace storetest {

inline std::unique_ptr<nr_file_storage> makeStore() { return std::make_unique<nr_file_storage>(); }

// Places a clip with an empty entry and leaves it open and unheld; the entry's streamCount carries
// the marker, so a test can see whether the entry was closed (closing resets it to 0).
inline nr_file_storage_id placeOpenClip(nr_file_storage* store, std::int32_t marker = 7) {
    nr_file_storage_id id = nrFileStorageNoId;
    nr_file_slot* slot = nr_update_file_id_and_get_file(store, &id);
    slot->entry->streamCount = marker;
    slot->lock.release();
    return id;
}

// Takes one hold and returns the entry (null for a stale id).
inline nr_file_entry* hold(nr_file_storage* store, nr_file_storage_id id) { return acquireNrFileSlotById(store, id); }

// Releases one hold of this thread on (store, id).
inline bool releaseHold(nr_file_storage* store, nr_file_storage_id id) {
    NrFileUseGuard guard(store, &id);
    return guard.release();
}

inline std::uint64_t ringPositionsHeld(const nr_file_storage& store) {
    return store.ringTail.load() - store.ringHead.load();
}

// Pins the process (and the threads it starts from now on) to the first two processors.
class TwoCorePin {
public:
    TwoCorePin() {
        saved_ok_ = sched_getaffinity(0, sizeof(saved_), &saved_) == 0;
        cpu_set_t two;
        CPU_ZERO(&two);
        int added = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && added < 2; ++cpu)
            if (saved_ok_ && CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &two);
                ++added;
            }
        pinned_ = added > 0 && sched_setaffinity(0, sizeof(two), &two) == 0;
    }
    ~TwoCorePin() {
        if (saved_ok_) sched_setaffinity(0, sizeof(saved_), &saved_);
    }
    bool pinned() const { return pinned_; }

private:
    cpu_set_t saved_{};
    bool saved_ok_ = false;
    bool pinned_ = false;
};

struct HoldReleaseOutcome {
    double seconds = 0.0;
    int failures = 0;
};

// Places the clips, then each thread runs requests that hold and release them in turn (a guard
// on the clip's id, one hold, the guard's release), and checks that it saw the clip's own entry.
inline HoldReleaseOutcome runHoldReleaseWorkload(nr_file_storage* store, int threads, int rounds, int clips) {
    std::vector<nr_file_storage_id> ids;
    for (int i = 0; i < clips; ++i) ids.push_back(placeOpenClip(store, 1000 + i));
    std::atomic<int> failures{0};
    std::atomic<bool> start{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            while (!start.load()) std::this_thread::yield();
            for (int r = 0; r < rounds; ++r) {
                const int clip = (r * 7 + t * 13) % clips;
                nr_file_storage_id field = ids[static_cast<std::size_t>(clip)];
                NrFileUseGuard guard(store, &field);
                nr_file_entry* entry = acquireNrFileSlotById(store, field);
                if (entry == nullptr || entry->streamCount != 1000 + clip) ++failures;
                if (entry != nullptr) bindNrFileUseGuard(&field, store, field);
                if (entry != nullptr && !guard.release()) ++failures;
            }
            for (nr_file_storage_id id : ids)
                if (findHeldNrFile(store, id) != nullptr) ++failures;
        });
    }
    const auto began = std::chrono::steady_clock::now();
    start = true;
    for (std::thread& worker : workers) worker.join();
    HoldReleaseOutcome outcome;
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    outcome.failures = failures.load();
    return outcome;
}

}  // namespace storetest
