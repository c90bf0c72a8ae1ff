#pragma once
// The file store: one process-wide set of 4096 slots that holds every clip the importer has
// opened. Request threads hold a clip while they work on it; a clip is closed only when nobody
// holds it. Placement follows a ring: the oldest ring position is released when all are taken,
// and while the memory estimate of the open clips is above a limit derived from the machine's
// available memory.
//
// Lock order: allocationLock, then evictionLock, then one slot's lock. A thread that holds a clip
// must not place another clip or run the memory check.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "engine/state/NrFileHeader.h"
#include "importer/TicketSpinLock.h"

struct nr_file;
struct nr_file_entry;
struct ZelkorPrivateData;

// A clip's slot index in bits 0 to 15 and the slot's generation at placement in bits 16 to 31.
// -1 means none; every other value, negative ones included, names a slot and generation.
using nr_file_storage_id = std::int32_t;
inline constexpr nr_file_storage_id nrFileStorageNoId = -1;
inline constexpr std::uint32_t nrFileStorageSlotCount = 4096;
// The smallest memory limit: 135 MiB.
inline constexpr std::int64_t nrFileStorageMinimumLimitBytes = 141557760;
// Estimates and memory checks run at most this often (per slot, per process).
inline constexpr std::uint64_t nrFileStorageRefreshIntervalNs = 250'000'000;

inline std::uint32_t nrFileStorageIdIndex(nr_file_storage_id id) noexcept { return static_cast<std::uint32_t>(id) & 0xFFFFu; }
inline std::uint16_t nrFileStorageIdGeneration(nr_file_storage_id id) noexcept {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(id) >> 16);
}
inline nr_file_storage_id makeNrFileStorageId(std::uint32_t index, std::uint16_t generation) noexcept {
    return static_cast<nr_file_storage_id>((static_cast<std::uint32_t>(generation) << 16) | (index & 0xFFFFu));
}

struct alignas(64) nr_file_slot {
    std::atomic<std::uint8_t> inUse{0};
    std::atomic<std::uint16_t> generation{0};     // wraps at 65536
    std::atomic<std::int64_t> estimatedBytes{0};  // last memory estimate
    std::atomic<std::uint64_t> nextRefreshTime{0};  // steady-clock ns; 0 means due
    nr_file_entry* entry = nullptr;  // owned; replaced at the next placement
    TicketSpinLock lock;
    std::atomic<std::int32_t> useCount{0};  // holds of all threads
    std::atomic<std::int32_t> idleWaiters{0};  // closers waiting on usersIdle
    std::mutex usersMutex;
    std::condition_variable usersIdle;  // broadcast when useCount drops to 0
};

struct nr_file_storage {
    nr_file_storage();
    ~nr_file_storage();  // closes every entry still present (tests' own stores)
    nr_file_storage(const nr_file_storage&) = delete;
    nr_file_storage& operator=(const nr_file_storage&) = delete;

    nr_file_slot slots[nrFileStorageSlotCount];
    std::atomic<std::int64_t> estimatedBytes{0};  // sum of the slots' estimates
    std::atomic<std::int64_t> limitBytes{0};      // limit of the last memory check
    std::atomic<float> memoryFraction{0.0f};      // 0 to 1
    std::atomic<std::uint64_t> nextCheckTime{0};
    std::atomic<std::int32_t> checkRunning{0};
    std::atomic<std::uint64_t> estimateCount{0};
    std::atomic<std::uint64_t> estimateMicros{0};
    std::atomic<std::uint64_t> checkCount{0};
    std::atomic<std::uint64_t> checkMicros{0};
    std::atomic<std::uint64_t> evictionCount{0};
    TicketSpinLock allocationLock;  // serialises placements
    TicketSpinLock evictionLock;    // serialises closes of the oldest ring position
    std::atomic<std::uint64_t> ringTail{0};  // ring positions taken
    std::atomic<std::uint64_t> ringHead{0};  // ring positions released
    std::atomic<std::int32_t> openFiles{0};
};

// One hold set of the calling thread on a slot, kept in a thread-local list keyed by (store, id).
struct HeldNrFileSlot {
    nr_file_storage* storage = nullptr;
    nr_file_storage_id id = nrFileStorageNoId;
    nr_file_entry* entry = nullptr;
    std::int32_t holdCount = 0;
};

// Releases one hold of the calling thread when it goes (or at release()). Built armed at the start
// of a request on a clip, with a pointer to the clip's id. Once the request's hold is bound to it
// (bindNrFileUseGuard, done by the clip opening), it releases exactly that (store, id), even if
// the clip's id field has changed since; unbound, it releases the hold on the clip's current id.
class NrFileUseGuard {
public:
    NrFileUseGuard(nr_file_storage* storage, nr_file_storage_id* id, bool armed = true) noexcept;
    ~NrFileUseGuard();
    NrFileUseGuard(const NrFileUseGuard&) = delete;
    NrFileUseGuard& operator=(const NrFileUseGuard&) = delete;

    // Releases one hold of the calling thread; true when a hold was released. Disarms the guard.
    bool release() noexcept;
    bool armed() const noexcept { return armed_; }

private:
    friend void bindNrFileUseGuard(const nr_file_storage_id* idField, nr_file_storage* storage,
                                   nr_file_storage_id id) noexcept;
    nr_file_storage* storage_;
    nr_file_storage_id* id_;
    bool armed_;
    bool bound_ = false;
    nr_file_storage* boundStorage_ = nullptr;
    nr_file_storage_id boundId_ = nrFileStorageNoId;
    NrFileUseGuard* outer_ = nullptr;  // the thread's enclosing guard
};

// Binds the calling thread's innermost armed, unbound guard on this id field to the hold (store, id).
void bindNrFileUseGuard(const nr_file_storage_id* idField, nr_file_storage* storage, nr_file_storage_id id) noexcept;

// Reads and writes an id field that several host threads share.
nr_file_storage_id loadNrFileStorageId(const nr_file_storage_id* idField) noexcept;
void storeNrFileStorageId(nr_file_storage_id* idField, nr_file_storage_id id) noexcept;

// The slot an id names when the id is valid now (store exists, index below 4096, slot in use,
// same generation); else null. The answer can change as soon as it is given unless the caller
// holds the slot's lock or a hold on it.
nr_file_slot* validNrFileSlot(nr_file_storage* storage, nr_file_storage_id id) noexcept;

// Places a new clip: writes -1 to *id, then the new id; returns the slot with its lock held (the
// caller ends the placement with registerHeldNrFileSlot, or with closeNrFileEntryResources and
// refreshSlotMemoryEstimate). Null when storage or id is null.
nr_file_slot* nr_update_file_id_and_get_file(nr_file_storage* storage, nr_file_storage_id* id);
// Records one hold of the calling thread on the slot whose lock the caller holds, counts it in the
// slot's useCount and releases the slot's lock. When recording runs out of memory, std::bad_alloc
// passes with nothing recorded and the lock still held: the caller ends the placement with its
// close, as on any other failure.
void registerHeldNrFileSlot(nr_file_storage* storage, nr_file_storage_id id, nr_file_entry* entry);
// Takes one hold of the calling thread on a valid id and returns the entry; null for a stale id.
nr_file_entry* acquireNrFileSlotById(nr_file_storage* storage, nr_file_storage_id id);
// The entry of the calling thread's hold on (storage, id), or null. Takes no hold.
nr_file_entry* findHeldNrFile(nr_file_storage* storage, nr_file_storage_id id) noexcept;
// Number of holds the calling thread has on (storage, id).
std::int32_t heldNrFileCount(nr_file_storage* storage, nr_file_storage_id id) noexcept;

// Refreshes the slot's estimate now (force) or only if due, then releases the slot's lock, which
// the caller holds.
void refreshSlotMemoryEstimate(nr_file_storage* storage, nr_file_slot* slot, bool force);
// On destruction, when armed: refreshSlotMemoryEstimate without force for the id's slot, which
// releases the slot's lock.
struct releaseSlotTicket {
    nr_file_storage* storage = nullptr;
    nr_file_storage_id id = nrFileStorageNoId;
    bool armed = false;
    ~releaseSlotTicket();
};

// Bytes held by one decoding object with its header (0 for null).
std::int64_t estimateNrFileEntryMemory(const nr_file* file, const NrFileHeader& header);
// Waits until nobody holds the slot, closes its entry's decoding objects and frees the slot. The
// caller holds the slot's lock and keeps it. True when the slot had an entry.
bool closeNrFileEntryResources(nr_file_storage* storage, nr_file_slot* slot);
// Drops the calling thread's hold on the clip's id and closes the clip's slot (the host closed or
// quieted the clip). The id stays in place and is stale from now on.
void releaseNrFileOfClipId(nr_file_storage* storage, nr_file_storage_id* id);
// The same for the clip's private data.
void releaseNrFileOfClip(ZelkorPrivateData* zelData);
// Releases the oldest ring position, closing its clip when the slot is in use.
void nr_file_storage_close_oldest_file(nr_file_storage* storage);

// The memory check: at most every 250 ms unless forced, one at a time; closes the oldest clips
// while the estimate is above the limit and more than one ring position is held.
void nr_file_storage_stabilize_memory(nr_file_storage* storage, bool force);
// The limit for an estimate, the available bytes and a fraction: (estimate + available) times the
// fraction, within [135 MiB, 2^63 - 1].
std::int64_t storageMemoryLimit(std::int64_t estimate, std::uint64_t availableBytes, float fraction) noexcept;
// The share of memory from the configured percentage: percent / 100 within [0, 1].
float storageMemoryFractionFromPercent(std::uint32_t percent) noexcept;
// Loads the configuration, sets the store's memory fraction and runs a forced memory check.
void applyStorageMemoryFraction(nr_file_storage* storage);
void applyStorageMemoryFraction();  // on the process store
// Logs the counters at info level.
void nr_file_storage_log_memory_summary(nr_file_storage* storage);
void nr_file_storage_log_memory_summary();  // on the process store

// The process-wide store: null until created; created once (thread-safe) and never destroyed.
nr_file_storage* processFileStorage() noexcept;
nr_file_storage* createProcessFileStorage();
