#pragma once
// The process's four CUDA converter slots, shared by every thread. A lease marks one slot busy for
// one conversion; a thread tends to get the slot it used before, with its module and scratch
// buffer. Releasing the pool frees idle slots at once and busy ones when their lease ends.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "gpu/CudaConvertCache.h"

struct CudaConverterPool {
    static constexpr int slotCount = 4;

    std::mutex mutex;
    std::condition_variable slotFreed;
    CudaConvertCache slots[slotCount] = {};

    CudaConverterPool() = default;
    CudaConverterPool(const CudaConverterPool&) = delete;
    CudaConverterPool& operator=(const CudaConverterPool&) = delete;
};

// The process-wide pool, built on first use. Its memory stays valid until the process is gone;
// at exit every slot is released, and a file closed later still finds a working (empty) pool.
CudaConverterPool& cudaConverterPool();

// Frees every idle slot in place and marks busy ones to be freed when their lease ends.
void releaseCudaConverterPool(CudaConverterPool& pool);

// The slot the calling thread prefers: FNV-1a 64 over the four bytes of its thread id, lowest
// first, masked to the slot count.
int preferredCudaConverterSlot(std::uint32_t threadId);

// One busy slot for the lifetime of the object; waits while all slots are busy.
class CudaConverterLease {
public:
    explicit CudaConverterLease(CudaConverterPool& pool);
    ~CudaConverterLease();
    CudaConverterLease(const CudaConverterLease&) = delete;
    CudaConverterLease& operator=(const CudaConverterLease&) = delete;

    CudaConvertCache& slot() { return pool_.slots[index_]; }
    int index() const { return index_; }

private:
    CudaConverterPool& pool_;
    int index_ = -1;
};
