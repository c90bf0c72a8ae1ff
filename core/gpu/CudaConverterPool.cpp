#include "gpu/CudaConverterPool.h"

#include "platform/ThreadInfo.h"

namespace {

// A slot whose release could not push its context keeps its resources and stays marked, so that a
// later release can still free them.
void releaseSlotLocked(CudaConvertCache& slot) {
    slot.releasePending = slot.release() ? 0 : 1;
}

}  // namespace

// Releases the pool's slots when the process exits; a slot that a thread is still converting with
// is released when its lease ends, as at any other release of the pool.
struct CudaConverterPoolExitRelease {
    CudaConverterPool* pool;
    ~CudaConverterPoolExitRelease() { releaseCudaConverterPool(*pool); }
};

CudaConverterPool& cudaConverterPool() {
    static CudaConverterPool* const pool = new CudaConverterPool();
    static CudaConverterPoolExitRelease exitRelease{pool};
    return *pool;
}

void releaseCudaConverterPool(CudaConverterPool& pool) {
    std::lock_guard<std::mutex> lock(pool.mutex);
    for (CudaConvertCache& slot : pool.slots) {
        if (slot.busy) slot.releasePending = 1;
        else releaseSlotLocked(slot);
    }
}

int preferredCudaConverterSlot(std::uint32_t threadId) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (int i = 0; i < 4; ++i) {
        hash ^= (threadId >> (8 * i)) & 0xffu;
        hash *= 0x100000001b3ull;
    }
    return static_cast<int>(hash & (CudaConverterPool::slotCount - 1));
}

CudaConverterLease::CudaConverterLease(CudaConverterPool& pool) : pool_(pool) {
    std::unique_lock<std::mutex> lock(pool.mutex);
    const auto anyIdle = [&pool] {
        for (const CudaConvertCache& slot : pool.slots)
            if (!slot.busy) return true;
        return false;
    };
    pool.slotFreed.wait(lock, anyIdle);
    const int preferred = preferredCudaConverterSlot(currentThreadId());
    for (int step = 0; step < CudaConverterPool::slotCount; ++step) {
        const int candidate = (preferred + step) % CudaConverterPool::slotCount;
        if (!pool.slots[candidate].busy) {
            index_ = candidate;
            break;
        }
    }
    pool.slots[index_].busy = 1;
}

CudaConverterLease::~CudaConverterLease() {
    {
        std::lock_guard<std::mutex> lock(pool_.mutex);
        CudaConvertCache& leased = pool_.slots[index_];
        if (leased.releasePending) releaseSlotLocked(leased);
        leased.busy = 0;
    }
    pool_.slotFreed.notify_all();
}
