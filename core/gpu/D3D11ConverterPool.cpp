/*
 * Lends four sets of D3D11 objects to converting threads, one thread to a slot. A lease marks a
 * slot busy under the pool mutex, and returning it clears the mark and wakes waiters. Releasing
 * the pool frees idle slots at once but only flags busy ones, whose objects go when the lease is
 * returned. The busy and releasePending flags belong to the lease protocol, so clearing a slot's
 * objects leaves them alone.
 */
#include "gpu/D3D11ConverterPool.h"

#include "platform/ThreadInfo.h"

namespace {

// Clearing the pointer makes a second release harmless, which the pool destructor relies on when
// the slot destructors run after it.
template <class T>
void releaseObject(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

}  // namespace

bool D3D11ComputeResources::isReady() const {
    return device != nullptr && sourceTexture != nullptr && lumaView != nullptr && chromaView != nullptr &&
           shader != nullptr && constantBuffer != nullptr && outputBuffer != nullptr && outputView != nullptr &&
           readbackBuffer != nullptr;
}

// A partly built set does not match even when the sizes agree, because every object must exist.
bool D3D11ComputeResources::matches(std::int32_t sourceW, std::int32_t sourceH, std::int32_t outputW,
                                    std::int32_t outputH) const {
    return isReady() && sourceWidth == sourceW && sourceHeight == sourceH && outputWidth == outputW &&
           outputHeight == outputH;
}

void D3D11ComputeResources::release() {
    releaseObject(readbackBuffer);
    releaseObject(outputView);
    releaseObject(outputBuffer);
    releaseObject(constantBuffer);
    releaseObject(shader);
    releaseObject(chromaView);
    releaseObject(lumaView);
    releaseObject(sourceTexture);
    releaseObject(device);
    sourceWidth = sourceHeight = outputWidth = outputHeight = 0;
}

D3D11ConverterState::~D3D11ConverterState() { releaseD3D11ConverterResources(*this); }

// Objects go roughly in the reverse of their creation order, with the device last. The function
// takes no lock, so the caller must own the slot or hold the pool mutex.
void releaseD3D11ConverterResources(D3D11ConverterState& slot) {
    releaseObject(slot.inputView);
    releaseObject(slot.inputTexture);
    slot.inputSlice = 0;
    for (D3D11ComputeResources& resources : slot.compute) resources.release();
    releaseObject(slot.p010Staging);
    releaseObject(slot.nv12Staging);
    slot.nv12StagingWidth = slot.nv12StagingHeight = slot.p010StagingWidth = slot.p010StagingHeight = 0;
    releaseObject(slot.outputStaging);
    releaseObject(slot.outputView);
    releaseObject(slot.outputTexture);
    releaseObject(slot.processor);
    releaseObject(slot.enumerator1);
    releaseObject(slot.enumerator);
    releaseObject(slot.videoContext1);
    releaseObject(slot.videoContext);
    releaseObject(slot.videoDevice);
    releaseObject(slot.device);
    slot.inputWidth = slot.inputHeight = slot.outputWidth = slot.outputHeight = 0;
    slot.outputFormat = DXGI_FORMAT_UNKNOWN;
    // The cached verdict came from the enumerator released above and says nothing about the next
    // one.
    slot.colorCacheValid = false;
    slot.cachedInputFormat = DXGI_FORMAT_UNKNOWN;
    slot.cachedInputColorSpace = -1;
    slot.cachedOutputColorSpace = -1;
    slot.cachedColorVerdict = false;
}

D3D11ConverterPool::~D3D11ConverterPool() {
    std::lock_guard lock(mutex);
    for (D3D11ConverterState& slot : slots) releaseD3D11ConverterResources(slot);
}

namespace {

// Releases the process pool's slots when the process exits; a slot that a thread is still
// converting with is released when its lease ends. The pool itself is never destroyed.
struct D3D11ConverterPoolExitRelease {
    D3D11ConverterPool* pool;
    ~D3D11ConverterPoolExitRelease() { releaseD3D11ConverterPool(*pool); }
};

}  // namespace

D3D11ConverterPool& d3d11ConverterPool() {
    static D3D11ConverterPool* const pool = new D3D11ConverterPool();
    static D3D11ConverterPoolExitRelease exitRelease{pool};
    return *pool;
}

std::int32_t d3d11PreferredSlot(std::uint32_t threadId) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (int i = 0; i < 4; ++i) {
        hash ^= (threadId >> (8 * i)) & 0xffu;
        hash *= 0x100000001b3ull;
    }
    // Two bits give 0 to 3, one value for each slot. Thread id 5 hashes to slot 0 and id 6 to slot
    // 3.
    return static_cast<std::int32_t>(hash & 3u);
}

D3D11ConverterLease leaseD3D11Converter(D3D11ConverterPool& pool) {
    std::unique_lock lock(pool.mutex);
    const auto anyIdle = [&pool] {
        for (const D3D11ConverterState& slot : pool.slots)
            if (!slot.busy) return true;
        return false;
    };
    // The wait gives up the mutex while sleeping and tests again after waking, so a slot taken by
    // a faster thread just means another wait.
    pool.slotReturned.wait(lock, anyIdle);
    const std::int32_t preferred = d3d11PreferredSlot(currentThreadId());
    for (std::int32_t step = 0; step < 4; ++step) {
        // The search wraps around: a preferred slot of 2 tries 2, 3, 0, 1.
        const std::int32_t index = (preferred + step) % 4;
        if (!pool.slots[index].busy) {
            pool.slots[index].busy = true;
            return {&pool, index};
        }
    }
    return {};  // not reached: a slot was idle under the lock
}

void releaseD3D11ConverterLease(D3D11ConverterLease lease) {
    if (lease.pool == nullptr || lease.slot < 0 || lease.slot >= 4) return;
    {
        std::lock_guard lock(lease.pool->mutex);
        D3D11ConverterState& slot = lease.pool->slots[lease.slot];
        // The postponed release happens before busy is cleared and under the mutex, so the next
        // holder finds an empty slot and not one half released.
        if (slot.releasePending) {
            releaseD3D11ConverterResources(slot);
            slot.releasePending = false;
        }
        slot.busy = false;
    }
    // Notifying after the block has unlocked the mutex lets a woken thread take it straight away.
    lease.pool->slotReturned.notify_all();
}

void releaseD3D11ConverterPool(D3D11ConverterPool& pool) {
    std::lock_guard lock(pool.mutex);
    for (D3D11ConverterState& slot : pool.slots) {
        // The holder may be using these objects right now, so only the flag is set.
        if (slot.busy) slot.releasePending = true;
        else releaseD3D11ConverterResources(slot);
    }
}
