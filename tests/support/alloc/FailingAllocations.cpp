#include "FailingAllocations.h"

#include <cstdlib>
#include <new>

namespace {

// Allocations left before the failing one on this thread; 0 when not armed.
thread_local std::int64_t t_countdown = 0;
thread_local bool t_fired = false;

void* allocate(std::size_t size) {
    if (t_countdown > 0 && --t_countdown == 0) {
        t_fired = true;
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

}  // namespace

namespace zeltest {

FailNthAllocation::FailNthAllocation(std::int64_t nth) {
    t_fired = false;
    t_countdown = nth > 0 ? nth : 0;
}

FailNthAllocation::~FailNthAllocation() { t_countdown = 0; }

bool FailNthAllocation::fired() const { return t_fired; }

}  // namespace zeltest

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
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
