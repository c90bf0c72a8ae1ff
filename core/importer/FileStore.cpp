/*
 * Keeps the process's open clips in a fixed ring of slots, in order of opening, and closes the
 * oldest when the ring is full or the estimated memory passes a limit. An id joins a slot index
 * and a generation, so ids from before a close stop matching. Opening returns with the slot
 * locked; registerHeldNrFileSlot turns that lock into a hold of the calling thread, and
 * NrFileUseGuard ends it. A closer keeps the slot lock and waits until the holds are gone. The
 * last release may also refresh the slot's estimate, which feeds the store's total.
 */
#include "importer/FileStore.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/file/FfmpegMemoryUsage.h"
#include "engine/decode/GlobalFrameCache.h"
#include "engine/state/NrFile.h"
#include "foundation/ConfigFile.h"
#include "foundation/Logger.h"
#include "importer/NrFileEntry.h"
#include "platform/AvailableMemory.h"

namespace {

std::uint64_t steadyNowNs() noexcept {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The same clock read at its tick (a few milliseconds), without the cost of a precise read: enough
// for the 250 ms refresh rule on the release path, which every request runs.
std::uint64_t steadyCoarseNowNs() noexcept {
    timespec now{};
    // When the coarse clock cannot be read, the precise one gives a value on the same scale.
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) return steadyNowNs();
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t microsSince(std::uint64_t startNs) noexcept { return (steadyNowNs() - startNs) / 1000; }

// The calling thread's holds and its stack of active use guards.
std::vector<HeldNrFileSlot>& heldSlots() {
    // Each thread has its own list, so no lock guards it, and a hold can only be ended on the
    // thread that took it.
    thread_local std::vector<HeldNrFileSlot> list;
    return list;
}
thread_local NrFileUseGuard* innermostGuard = nullptr;

// The pointer is good only until the list changes, since adding or removing a record can move the
// others.
HeldNrFileSlot* findHeldRecord(nr_file_storage* storage, nr_file_storage_id id) noexcept {
    for (HeldNrFileSlot& record : heldSlots())
        if (record.storage == storage && record.id == id) return &record;
    return nullptr;
}

// Adds one hold of this thread to its list; may throw bad_alloc.
void recordHold(nr_file_storage* storage, nr_file_storage_id id, nr_file_entry* entry) {
    // A repeated hold raises the count of the existing record, so a thread has one record per clip
    // and only its first hold can need memory.
    if (HeldNrFileSlot* record = findHeldRecord(storage, id)) {
        record->entry = entry;
        ++record->holdCount;
        return;
    }
    heldSlots().push_back(HeldNrFileSlot{storage, id, entry, 1});
}

// Checks the index only, not the generation, so it also finds the slot of a clip closed in the
// meantime. Release and releaseSlotTicket depend on that.
nr_file_slot* slotOfIndex(nr_file_storage* storage, nr_file_storage_id id) noexcept {
    if (storage == nullptr) return nullptr;
    const std::uint32_t index = nrFileStorageIdIndex(id);
    return index < nrFileStorageSlotCount ? &storage->slots[index] : nullptr;
}

// Read without the slot's lock, the answer may be outdated at once; callers that act on it ask
// again under the lock.
bool slotMatches(const nr_file_slot& slot, nr_file_storage_id id) noexcept {
    return slot.inUse.load(std::memory_order_acquire) != 0 &&
           slot.generation.load(std::memory_order_acquire) == nrFileStorageIdGeneration(id);
}

// Estimate of a slot's entry; the caller holds the slot's lock and nobody holds the clip.
std::int64_t estimateSlot(const nr_file_slot& slot) {
    if (slot.entry == nullptr) return 0;
    const nr_file_entry& entry = *slot.entry;
    return estimateNrFileEntryMemory(entry.main, entry.mainHeader) +
           estimateNrFileEntryMemory(entry.auxiliary, entry.auxiliaryHeader);
}

// Steps 2 to 4 of a refresh: store the estimate, count it, release the lock.
void storeSlotEstimate(nr_file_storage* storage, nr_file_slot* slot, std::uint64_t startNs) {
    std::int64_t estimate = 0;
    try {
        estimate = estimateSlot(*slot);
    } catch (...) {
        // A failed measurement keeps the old value, so the difference below is normally zero and
        // the lock is still released.
        estimate = slot->estimatedBytes.load(std::memory_order_relaxed);
    }
    // Only the change goes into the total: a slot falling from 300 to 200 MiB lowers it by 100
    // MiB, without visiting the other slots.
    const std::int64_t previous = slot->estimatedBytes.exchange(estimate, std::memory_order_relaxed);
    storage->estimatedBytes.fetch_add(estimate - previous, std::memory_order_relaxed);
    storage->estimateCount.fetch_add(1, std::memory_order_relaxed);
    storage->estimateMicros.fetch_add(microsSince(startNs), std::memory_order_relaxed);
    slot->lock.release();
}

// Advances nextRefreshTime to now + 250 ms when it is due; false when not due or another thread
// advanced it first.
bool claimRefresh(nr_file_slot* slot, std::uint64_t now) noexcept {
    // Several threads may see the same due time, but the exchange succeeds for one of them, so one
    // estimate is made per interval. A stored 0 means due at once.
    std::uint64_t due = slot->nextRefreshTime.load(std::memory_order_relaxed);
    if (now < due) return false;
    return slot->nextRefreshTime.compare_exchange_strong(due, now + nrFileStorageRefreshIntervalNs,
                                                         std::memory_order_relaxed);
}

// Process-wide memory of the "Current memory available" debug line.
struct AvailableMemoryLogState {
    std::mutex mutex;
    bool logged = false;
    std::uint64_t lastValue = 0;
    std::uint64_t lastTimeNs = 0;
};

void logAvailableMemory(std::uint64_t available, std::uint64_t now) {
    if (!zlog::accepts(zlog::debug)) return;
    static AvailableMemoryLogState state;
    std::lock_guard<std::mutex> lock(state.mutex);
    // Subtracts the smaller from the larger, as the unsigned values would otherwise wrap around.
    const std::uint64_t difference = available > state.lastValue ? available - state.lastValue : state.lastValue - available;
    // The line is repeated once the value has moved by 256 MiB or five seconds have passed,
    // whichever comes first.
    if (state.logged && difference < 268435456ull && now - state.lastTimeNs < 5'000'000'000ull) return;
    state.logged = true;
    state.lastValue = available;
    state.lastTimeNs = now;
    ZEL_LOG_FN(zlog::debug, "nr_file_storage_stabilize_memory", "Current memory available on system: {}", available);
}

std::atomic<nr_file_storage*> processStore{nullptr};

}  // namespace

nr_file_storage::nr_file_storage() = default;

// Takes no lock and waits for no hold, so no thread may still be using the store.
nr_file_storage::~nr_file_storage() {
    for (nr_file_slot& slot : slots) {
        delete slot.entry;
        slot.entry = nullptr;
    }
}

nr_file_storage_id loadNrFileStorageId(const nr_file_storage_id* idField) noexcept {
    if (idField == nullptr) return nrFileStorageNoId;
    // atomic_ref needs a non-const object, but the load writes nothing. Other threads may change
    // the field meanwhile, so it must be reached through these two functions.
    return std::atomic_ref<nr_file_storage_id>(*const_cast<nr_file_storage_id*>(idField)).load(std::memory_order_acquire);
}

void storeNrFileStorageId(nr_file_storage_id* idField, nr_file_storage_id id) noexcept {
    if (idField != nullptr) std::atomic_ref<nr_file_storage_id>(*idField).store(id, std::memory_order_release);
}

// Takes no lock. The clip can be closed right after the answer, so callers lock the slot and test
// the id again.
nr_file_slot* validNrFileSlot(nr_file_storage* storage, nr_file_storage_id id) noexcept {
    nr_file_slot* slot = slotOfIndex(storage, id);
    return slot != nullptr && slotMatches(*slot, id) ? slot : nullptr;
}

// ---- placement and holds ----

nr_file_slot* nr_update_file_id_and_get_file(nr_file_storage* storage, nr_file_storage_id* id) {
    // On success the slot comes back locked. The caller must either pass it to
    // registerHeldNrFileSlot or close it and release the lock.
    if (storage == nullptr || id == nullptr) return nullptr;
    ZEL_LOG_DEBUG("allocating new file id");
    // Cleared first, so that a failed opening leaves no id rather than that of the earlier clip.
    storeNrFileStorageId(id, nrFileStorageNoId);

    storage->allocationLock.acquire();
    // Head and tail only count upwards. Their difference is the number of ring positions taken,
    // and the remainder by the slot count gives the slot.
    const std::uint64_t count = storage->ringTail.load(std::memory_order_relaxed);
    if (count - storage->ringHead.load(std::memory_order_acquire) >= nrFileStorageSlotCount)
        nr_file_storage_close_oldest_file(storage);
    const std::uint32_t index = static_cast<std::uint32_t>(count % nrFileStorageSlotCount);
    nr_file_slot* slot = &storage->slots[index];
    // Locked before the new tail is published: a thread that evicts this position then waits here
    // instead of closing a half-built entry.
    slot->lock.acquire();
    storage->ringTail.store(count + 1, std::memory_order_release);
    storage->allocationLock.release();

    slot->nextRefreshTime.store(0, std::memory_order_relaxed);
    try {
        createNrFileEntry(&slot->entry);
    } catch (...) {
        // The slot stays empty; its ring position is released later like any closed clip's.
        slot->lock.release();
        throw;
    }
    // Closing also raises the generation: a clip opened as 1 is closed to 2, and the next one in
    // the slot gets 3. The cast wraps 65535 to 0.
    const std::uint16_t generation = static_cast<std::uint16_t>(slot->generation.load(std::memory_order_relaxed) + 1);
    slot->generation.store(generation, std::memory_order_release);
    const nr_file_storage_id newId = makeNrFileStorageId(index, generation);
    // Set after the generation, because slotMatches reads inUse first: whoever sees this 1 also
    // sees the new generation.
    slot->inUse.store(1, std::memory_order_release);
    storage->openFiles.fetch_add(1, std::memory_order_relaxed);
    // Published last, so a thread that reads the id finds the slot ready to be matched.
    storeNrFileStorageId(id, newId);
    return slot;
}

void registerHeldNrFileSlot(nr_file_storage* storage, nr_file_storage_id id, nr_file_entry* entry) {
    nr_file_slot* slot = slotOfIndex(storage, id);
    if (slot == nullptr) return;
    // When the hold cannot be recorded, the lock stays with the caller, whose failure road closes
    // the slot under it and releases it once.
    recordHold(storage, id, entry);
    // Counted before the lock is released, so a closer that gets the lock next sees the hold and
    // waits for it.
    slot->useCount.fetch_add(1, std::memory_order_acq_rel);
    slot->lock.release();
}

// Turns an id into a hold, which NrFileUseGuard::release ends. Null means that the id no longer
// names an open clip, and no hold was taken.
nr_file_entry* acquireNrFileSlotById(nr_file_storage* storage, nr_file_storage_id id) {
    nr_file_slot* slot = validNrFileSlot(storage, id);
    if (slot == nullptr) return nullptr;
    slot->lock.acquire();
    // The clip may have been closed, and the slot given to another, while this thread waited for
    // the lock.
    if (!slotMatches(*slot, id)) {
        slot->lock.release();
        return nullptr;
    }
    nr_file_entry* entry = slot->entry;
    try {
        recordHold(storage, id, entry);
    } catch (...) {
        // Nothing was counted yet, so releasing the lock leaves the slot as it was.
        slot->lock.release();
        throw;
    }
    slot->useCount.fetch_add(1, std::memory_order_acq_rel);
    slot->lock.release();
    return entry;
}

// Answers from the thread's own list without the slot's lock. A closer keeps that lock while
// waiting for holds to end, so a thread that already holds the clip and asked for the lock would
// wait for the closer, and the closer for it.
nr_file_entry* findHeldNrFile(nr_file_storage* storage, nr_file_storage_id id) noexcept {
    const HeldNrFileSlot* record = findHeldRecord(storage, id);
    return record != nullptr ? record->entry : nullptr;
}

std::int32_t heldNrFileCount(nr_file_storage* storage, nr_file_storage_id id) noexcept {
    const HeldNrFileSlot* record = findHeldRecord(storage, id);
    return record != nullptr ? record->holdCount : 0;
}

// ---- use guard ----

NrFileUseGuard::NrFileUseGuard(nr_file_storage* storage, nr_file_storage_id* id, bool armed) noexcept
    : storage_(storage), id_(id), armed_(armed), outer_(innermostGuard) {
    // Guards of a thread form a chain from the innermost outwards, which bindNrFileUseGuard
    // searches.
    innermostGuard = this;
}

NrFileUseGuard::~NrFileUseGuard() {
    release();
    // Unlink from the thread's guard stack (guards normally go in reverse order of creation).
    if (innermostGuard == this) {
        innermostGuard = outer_;
        return;
    }
    for (NrFileUseGuard* guard = innermostGuard; guard != nullptr; guard = guard->outer_) {
        if (guard->outer_ == this) {
            guard->outer_ = outer_;
            return;
        }
    }
}

// Ties the innermost armed guard of this id field to one clip. Its release then ends the hold on
// that clip even if the field has been given another id since.
void bindNrFileUseGuard(const nr_file_storage_id* idField, nr_file_storage* storage, nr_file_storage_id id) noexcept {
    for (NrFileUseGuard* guard = innermostGuard; guard != nullptr; guard = guard->outer_) {
        if (guard->id_ != idField || !guard->armed_) continue;
        // The first binding stays; a later one neither replaces it nor moves on to an outer guard.
        if (guard->bound_) return;
        guard->bound_ = true;
        guard->boundStorage_ = storage;
        guard->boundId_ = id;
        return;
    }
}

bool NrFileUseGuard::release() noexcept {
    if (!armed_) return false;
    // Disarmed before anything else, so the destructor does nothing after an explicit release.
    armed_ = false;
    nr_file_storage* storage = bound_ ? boundStorage_ : storage_;
    // An unbound guard goes by whatever id the field holds now.
    const nr_file_storage_id id = bound_ ? boundId_ : loadNrFileStorageId(id_);
    std::vector<HeldNrFileSlot>& list = heldSlots();
    auto record = std::find_if(list.begin(), list.end(),
                               [&](const HeldNrFileSlot& held) { return held.storage == storage && held.id == id; });
    if (record == list.end()) return false;
    // One call ends one hold. At zero the last record takes this one's place, as the order of the
    // list does not matter.
    if (--record->holdCount == 0) {
        *record = list.back();
        list.pop_back();
    }

    nr_file_slot* slot = slotOfIndex(storage, id);
    if (slot == nullptr) return true;
    // fetch_sub gives the value before the subtraction, so 1 means that this was the last hold of
    // any thread.
    if (slot->useCount.fetch_sub(1, std::memory_order_seq_cst) != 1) return true;
    // The last hold is gone: wake a closer waiting for the slot to be idle. A closer counts itself
    // in idleWaiters before it looks at useCount, so one of the two sees the other.
    if (slot->idleWaiters.load(std::memory_order_seq_cst) > 0) {
        { std::lock_guard<std::mutex> lock(slot->usersMutex); }
        // The mutex was taken and dropped just before so that this call cannot fall between a
        // closer's test of the count and its going to sleep, which would leave it waiting forever.
        slot->usersIdle.notify_all();
    }

    // Refresh the estimate now that nobody works on the clip, at most every 250 ms.
    const std::uint64_t now = steadyCoarseNowNs();
    if (!claimRefresh(slot, now)) return true;
    slot->lock.acquire();
    // While this thread waited for the lock, the clip may have been closed or taken up again.
    // Measuring reads the decoding objects, so it needs a clip with no holds.
    if (slotMatches(*slot, id) && slot->useCount.load(std::memory_order_acquire) == 0) {
        const std::uint64_t start = steadyNowNs();
        slot->nextRefreshTime.store(start + nrFileStorageRefreshIntervalNs, std::memory_order_relaxed);
        // Also releases the slot's lock, which is why this branch returns without doing so.
        storeSlotEstimate(storage, slot, start);
        return true;
    }
    // A new hold prevented the measurement; making it due at once lets the release of that hold
    // try again.
    if (slotMatches(*slot, id)) slot->nextRefreshTime.store(0, std::memory_order_relaxed);
    slot->lock.release();
    return true;
}

// ---- estimates ----

std::int64_t estimateNrFileEntryMemory(const nr_file* file, const NrFileHeader& header) {
    // Adds up the file bytes kept in memory, the cached frames and, per stream kind, the container
    // and codec contexts. An entry without an auxiliary object thus counts 0 for it.
    if (file == nullptr) return 0;
    std::int64_t bytes = file->heldFile.bytesKeptInMemory();
    {
        GlobalFrameCache& cache = globalFrameCache();
        // The frame cache serves the whole process, so its own lock is needed as well, and only
        // frames owned by this file count.
        std::lock_guard<std::mutex> lock(cache.mutex);
        if (cache.enabled) {
            for (const FrameCacheEntry& entry : cache.entries)
                if (entry.owner == file->id)
                    bytes += av_frame_memory_usage(entry.frame) + av_frame_memory_usage(entry.sidecar);
        }
    }
    if (header.hasVideo) {
        const VideoDecoderState& video = file->nr_video_stream;
        // Takes the slot that is not active: slot 1 when activeSlot is 0, otherwise slot 0.
        const DecodedFrameSlot& previous = video.handles.slots[video.handles.activeSlot == 0 ? 1 : 0];
        bytes += avformat_memory_usage(file->vid_format_ctx.ctx);
        bytes += av_frame_memory_usage(previous.frame) + av_frame_memory_usage(previous.sidecar);
        bytes += avcodec_memory_usage(video.handles.codecContext);
    }
    if (header.hasAudio) {
        const AudioStreamState& audio = file->nr_audio_stream;
        bytes += avformat_memory_usage(file->aud_format_ctx.ctx);
        bytes += avcodec_memory_usage(audio.codec_ctx);
        bytes += audio.sample_buffer.bytes;
    }
    return bytes;
}

// The caller must hold the slot's lock, and with a slot given it is released on each path, even
// when no estimate is due. force skips the test of the interval.
void refreshSlotMemoryEstimate(nr_file_storage* storage, nr_file_slot* slot, bool force) {
    if (slot == nullptr) return;
    const std::uint64_t now = steadyNowNs();
    if (force) {
        slot->nextRefreshTime.store(now + nrFileStorageRefreshIntervalNs, std::memory_order_relaxed);
    } else if (!claimRefresh(slot, now)) {
        slot->lock.release();
        return;
    }
    if (storage == nullptr) {
        slot->lock.release();
        return;
    }
    storeSlotEstimate(storage, slot, now);
}

releaseSlotTicket::~releaseSlotTicket() {
    if (!armed) return;
    // Found by index alone, since closing has raised the generation and the id no longer matches,
    // yet the lock must still be released.
    nr_file_slot* slot = slotOfIndex(storage, id);
    if (slot != nullptr) refreshSlotMemoryEstimate(storage, slot, false);
}

// ---- closing ----

bool closeNrFileEntryResources(nr_file_storage* storage, nr_file_slot* slot) {
    // The caller holds the slot's lock, which keeps new holds out during the wait. The calling
    // thread must have no hold of its own on the clip, or the wait never ends.
    if (slot == nullptr) return false;
    // Announced before the count is tested. Release lowers the count before it looks for waiters,
    // so at least one side notices the other.
    slot->idleWaiters.fetch_add(1, std::memory_order_seq_cst);
    {
        std::unique_lock<std::mutex> lock(slot->usersMutex);
        slot->usersIdle.wait(lock, [&] { return slot->useCount.load(std::memory_order_seq_cst) == 0; });
    }
    slot->idleWaiters.fetch_sub(1, std::memory_order_relaxed);
    const bool hadEntry = slot->entry != nullptr;
    if (hadEntry) closeNrFileEntry(*slot->entry);
    slot->inUse.store(0, std::memory_order_release);
    slot->generation.store(static_cast<std::uint16_t>(slot->generation.load(std::memory_order_relaxed) + 1),
                           std::memory_order_release);
    if (storage != nullptr) storage->openFiles.fetch_sub(1, std::memory_order_relaxed);
    slot->nextRefreshTime.store(0, std::memory_order_relaxed);
    return hadEntry;
}

void releaseNrFileOfClipId(nr_file_storage* storage, nr_file_storage_id* id) {
    {
        // Ends one hold of this thread on the clip, as the close below would otherwise wait for
        // it.
        NrFileUseGuard guard(storage, id);
        guard.release();
    }
    const nr_file_storage_id current = loadNrFileStorageId(id);
    nr_file_slot* slot = validNrFileSlot(storage, current);
    if (slot == nullptr) return;
    slot->lock.acquire();
    if (!slotMatches(*slot, current)) {
        // Another clip may be in the slot by now, so nothing is closed; the call serves to release
        // the lock.
        refreshSlotMemoryEstimate(storage, slot, false);
        return;
    }
    // Made before the close, so the lock is released even if closing throws.
    releaseSlotTicket ticket{storage, current, true};
    closeNrFileEntryResources(storage, slot);
}

// Oldest means opened first: using a clip again does not move it in the ring. The call waits for
// the holds on that clip.
void nr_file_storage_close_oldest_file(nr_file_storage* storage) {
    if (storage == nullptr) return;
    storage->evictionLock.acquire();
    const std::uint64_t head = storage->ringHead.load(std::memory_order_relaxed);
    if (head == storage->ringTail.load(std::memory_order_acquire)) {
        storage->evictionLock.release();
        return;
    }
    nr_file_slot* slot = &storage->slots[head % nrFileStorageSlotCount];
    // Locked before the head moves on. An opener that gets this position next then waits until the
    // old clip is closed.
    slot->lock.acquire();
    storage->ringHead.store(head + 1, std::memory_order_release);
    // Released before the wait for holds, so other threads can meanwhile evict the next clip.
    storage->evictionLock.release();

    bool closed = false;
    // A slot not in use belongs to a clip closed earlier or one whose entry could not be made.
    // Only its ring position is given back, and it does not count as an eviction.
    if (slot->inUse.load(std::memory_order_acquire) != 0) {
        closed = closeNrFileEntryResources(storage, slot);
    } else {
        slot->generation.store(static_cast<std::uint16_t>(slot->generation.load(std::memory_order_relaxed) + 1),
                               std::memory_order_release);
    }
    // Forced, so the total already reflects the close when the memory check tests it again. It
    // also releases the slot's lock.
    refreshSlotMemoryEstimate(storage, slot, true);
    if (closed) {
        storage->evictionCount.fetch_add(1, std::memory_order_relaxed);
        ZEL_LOG_INFO("[FILE_STORAGE] closed oldest file resources; open_files={} estimated_memory_mib={}",
                     storage->openFiles.load(std::memory_order_relaxed),
                     storage->estimatedBytes.load(std::memory_order_relaxed) / 1048576);
    }
}

// ---- memory policy ----

std::int64_t storageMemoryLimit(std::int64_t estimate, std::uint64_t availableBytes, float fraction) noexcept {
    // The clips' own memory is added back because the available figure no longer contains it: 2
    // GiB used and 6 GiB available at a fraction of 0.5 give a limit of 4 GiB.
    const std::uint64_t used = estimate > 0 ? static_cast<std::uint64_t>(estimate) : 0;
    const std::uint64_t sum =
        availableBytes > std::numeric_limits<std::uint64_t>::max() - used ? std::numeric_limits<std::uint64_t>::max()
                                                                         : used + availableBytes;
    const float scaled = static_cast<float>(sum) * fraction;
    // 2^63 is exactly representable; anything at or above it (or not a number) is clamped.
    std::int64_t limit = 0;
    // Written as a negation so that a value that is not a number also ends up here.
    if (!(scaled >= 0.0f)) limit = 0;
    else if (scaled >= 9223372036854775808.0f) limit = std::numeric_limits<std::int64_t>::max();
    else limit = static_cast<std::int64_t>(scaled);
    // Even a fraction of 0 leaves this minimum.
    return std::max(limit, nrFileStorageMinimumLimitBytes);
}

float storageMemoryFractionFromPercent(std::uint32_t percent) noexcept {
    // 80 becomes 0.8, and 250 is cut to 1.0.
    float fraction = static_cast<float>(percent) / 100.0f;
    if (fraction > 1.0f) fraction = 1.0f;
    return std::max(fraction, 0.0f);
}

void nr_file_storage_stabilize_memory(nr_file_storage* storage, bool force) {
    if (storage == nullptr) return;
    const std::uint64_t now = steadyNowNs();
    if (!force) {
        // Without force one thread per interval gets past this point, and the others return at
        // once.
        std::uint64_t due = storage->nextCheckTime.load(std::memory_order_relaxed);
        if (now < due) return;
        if (!storage->nextCheckTime.compare_exchange_strong(due, now + nrFileStorageRefreshIntervalNs,
                                                            std::memory_order_relaxed))
            return;
    }
    // One check runs at a time; a second call, even a forced one, returns without waiting. From
    // here on each way out must set the flag back to 0.
    if (storage->checkRunning.exchange(1, std::memory_order_acq_rel) == 1) return;
    storage->nextCheckTime.store(now + nrFileStorageRefreshIntervalNs, std::memory_order_relaxed);

    const AvailableMemoryAnswer memory = platformAvailableMemory();
    // An answer of 0 bytes counts as a failed query, since it would shrink the limit and close
    // clips needlessly.
    if (!memory.ok || memory.availableBytes == 0) {
        ZEL_LOG_WARN("[FILE_STORAGE] could not query available system memory; retaining the existing limit");
        storage->checkRunning.store(0, std::memory_order_release);
        return;
    }
    const std::uint64_t available = memory.availableBytes;
    logAvailableMemory(available, now);

    const std::uint64_t checkNumber = storage->checkCount.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::int64_t estimate = std::max<std::int64_t>(storage->estimatedBytes.load(std::memory_order_relaxed), 0);
    const std::int64_t limit =
        storageMemoryLimit(estimate, available, storage->memoryFraction.load(std::memory_order_relaxed));
    storage->limitBytes.store(limit, std::memory_order_relaxed);

    // The limit stays fixed while clips are closed. With a limit of 4 GiB and clips of 3, 2 and 1
    // GiB, closing the oldest leaves 3 GiB and ends the loop. The last ring position is kept even
    // when it alone exceeds the limit.
    while (storage->ringTail.load(std::memory_order_acquire) - storage->ringHead.load(std::memory_order_acquire) > 1 &&
           storage->estimatedBytes.load(std::memory_order_relaxed) > limit)
        nr_file_storage_close_oldest_file(storage);

    const std::uint64_t elapsed = microsSince(now);
    storage->checkMicros.fetch_add(elapsed, std::memory_order_relaxed);
    ZEL_LOG_DEBUG(
        "[FILE_STORAGE] memory policy check #{}: available={}MiB estimated={}MiB limit={}MiB elapsed={}us estimates={} "
        "evictions={}",
        checkNumber, available / 1048576, estimate / 1048576, limit >> 20, elapsed,
        storage->estimateCount.load(std::memory_order_relaxed), storage->evictionCount.load(std::memory_order_relaxed));
    storage->checkRunning.store(0, std::memory_order_release);
}

// Reads the percentage from the configuration and forces a check, so a lowered value can close
// clips at once instead of at the next interval.
void applyStorageMemoryFraction(nr_file_storage* storage) {
    if (storage == nullptr) return;
    const ZelUserConfig config = loadZelUserConfig(ConfigWriteBackOnFailure, nullptr);
    storage->memoryFraction.store(storageMemoryFractionFromPercent(config.maxPercentUsageAvailableMemory),
                                  std::memory_order_relaxed);
    nr_file_storage_stabilize_memory(storage, true);
}

void applyStorageMemoryFraction() { applyStorageMemoryFraction(processFileStorage()); }

void nr_file_storage_log_memory_summary(nr_file_storage* storage) {
    if (storage == nullptr) return;
    const std::uint64_t checks = storage->checkCount.load(std::memory_order_relaxed);
    const std::uint64_t estimates = storage->estimateCount.load(std::memory_order_relaxed);
    ZEL_LOG_INFO("[FILE_STORAGE] memory policy summary: checks={} avg_check={}us estimates={} avg_estimate={}us evictions={}",
                 checks, checks ? storage->checkMicros.load(std::memory_order_relaxed) / checks : 0, estimates,
                 estimates ? storage->estimateMicros.load(std::memory_order_relaxed) / estimates : 0,
                 storage->evictionCount.load(std::memory_order_relaxed));
}

void nr_file_storage_log_memory_summary() { nr_file_storage_log_memory_summary(processFileStorage()); }

// Null until createProcessFileStorage has run; the memory functions above accept that and do
// nothing.
nr_file_storage* processFileStorage() noexcept { return processStore.load(std::memory_order_acquire); }

nr_file_storage* createProcessFileStorage() {
    // A local static is initialised once even when threads arrive together, so they all get the
    // same store. It is not deleted here, so its destructor does not run at exit.
    static nr_file_storage* const store = [] {
        auto* created = new nr_file_storage();
        processStore.store(created, std::memory_order_release);
        return created;
    }();
    return store;
}
