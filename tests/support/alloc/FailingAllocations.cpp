/*
 * Replaces the global operator new and delete so that a chosen allocation of a thread throws
 * std::bad_alloc. A FailNthAllocation fills the thread's t_arming, and allocate, which the
 * operator new forms here call, counts down in it before it turns to malloc. When a library is
 * named, the call stack decides whether an allocation counts. There is one record per thread, so a
 * second object on the same thread overwrites the state of the first.
 */
#include "FailingAllocations.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <exception>
#include <new>

namespace {

struct ThreadArming {
    std::int64_t countdown = 0;  // allocations left before the failing one; 0 when not armed
    std::int64_t counted = 0;
    bool fired = false;
    const void* libraryBase = nullptr;  // only allocations asked for by this library count
    bool inside = false;                // looking at the stack (which may allocate itself)
};
thread_local ThreadArming t_arming;

const void* moduleBase(const void* address) {
    Dl_info info{};
    return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

const void* runtimeBase() {
    static const void* const base = moduleBase(reinterpret_cast<const void*>(&std::terminate));
    return base;
}

bool isOperatorNew(const void* symbol) {
    using Plain = void* (*)(std::size_t);
    using NoThrow = void* (*)(std::size_t, const std::nothrow_t&) noexcept;
    // The casts select one overload each, since the bare name of operator new stands for several
    // functions.
    static const void* const operators[] = {
        reinterpret_cast<const void*>(static_cast<Plain>(&::operator new)),
        reinterpret_cast<const void*>(static_cast<Plain>(&::operator new[])),
        reinterpret_cast<const void*>(static_cast<NoThrow>(&::operator new)),
        reinterpret_cast<const void*>(static_cast<NoThrow>(&::operator new[])),
    };
    for (const void* candidate : operators)
        if (candidate == symbol) return true;
    return false;
}

// The module of the first caller above the operator new that is not the C++ runtime. The operator
// is found by its symbol, since a sanitizer's own frames may come first.
__attribute__((noinline)) bool requestedByLibrary(const void* libraryBase) {
    void* frames[24];
    const int count = backtrace(frames, 24);
    // Without an operator new frame among those captured, the second loop has nothing to visit and
    // the allocation does not count.
    int first = count;
    for (int i = 0; i < count; ++i) {
        Dl_info info{};
        if (dladdr(frames[i], &info) != 0 && isOperatorNew(info.dli_saddr)) {
            // With operator new at frame 2, first is 3. If frame 3 lies in the C++ runtime, as
            // when a std::string grows there, it is passed over and frame 4 decides.
            first = i + 1;
            break;
        }
    }
    for (int i = first; i < count; ++i) {
        const void* base = moduleBase(frames[i]);
        if (base == runtimeBase()) continue;
        return base == libraryBase;
    }
    return false;
}

__attribute__((noinline)) void* allocate(std::size_t size) {
    ThreadArming& arming = t_arming;
    // Resolving the stack may allocate and come back here; inside then sends the nested request
    // straight to malloc, without recursion or counting.
    if (arming.countdown > 0 && !arming.inside) {
        arming.inside = true;
        const bool counts = arming.libraryBase == nullptr || requestedByLibrary(arming.libraryBase);
        asm volatile("" ::: "memory");
        arming.inside = false;
        if (counts) {
            ++arming.counted;
            // Armed with nth 3, the countdown goes 2, 1, 0 and the third counted allocation
            // throws. At 0 the thread is disarmed, so allocations made by the trace below do not
            // fail on purpose.
            if (--arming.countdown == 0) {
                arming.fired = true;
                if (std::getenv("ZELTEST_ALLOCATION_TRACE") != nullptr) {
                    void* frames[32];
                    backtrace_symbols_fd(frames, backtrace(frames, 32), 2);
                }
                throw std::bad_alloc();
            }
        }
    }
    // malloc(0) may return null, which would look like exhaustion, while operator new owes a
    // non-null pointer even for size 0.
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

}  // namespace

namespace zeltest {

FailNthAllocation::FailNthAllocation(std::int64_t nth, const void* library) {
    ThreadArming& arming = t_arming;
    arming = ThreadArming{};
    if (library != nullptr) {
        arming.libraryBase = moduleBase(library);
        void* warmUp[2];
        backtrace(warmUp, 2);  // loads the unwinder before anything is armed
        runtimeBase();
    }
    // Armed last, so that nothing the constructor does above is counted; an nth of 0 or less
    // leaves the thread unarmed.
    arming.countdown = nth > 0 ? nth : 0;
}

FailNthAllocation::~FailNthAllocation() { t_arming.countdown = 0; }

bool FailNthAllocation::fired() const { return t_arming.fired; }

std::int64_t FailNthAllocation::counted() const { return t_arming.counted; }

}  // namespace zeltest

// Not inlined and no tail call, so that the stack always shows the operator's own frame.
__attribute__((noinline)) void* operator new(std::size_t size) {
    void* block = allocate(size);
    asm volatile("" ::: "memory");
    return block;
}
__attribute__((noinline)) void* operator new[](std::size_t size) {
    void* block = allocate(size);
    asm volatile("" ::: "memory");
    return block;
}
// A delivered failure comes out as null here, while fired still turns true.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
