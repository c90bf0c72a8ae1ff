#pragma once
// Allocation failure on demand for the calling thread: a program that compiles FailingAllocations.cpp
// replaces the global operator new and delete (plain and array forms, on malloc and free) with ones
// that throw std::bad_alloc at the chosen allocation of an armed thread. Other threads, and every
// thread while nothing is armed, allocate as usual. With ZELTEST_ALLOCATION_TRACE set, the stack
// of each failed allocation is printed on standard error.
#include <cstdint>

namespace zeltest {

// While it lives, allocation number `nth` (1: the next one) through operator new on this thread
// throws std::bad_alloc; later ones succeed again. With `library` (any address inside a loaded
// shared library), only allocations that code of that library asks for count (directly or through
// the C++ runtime), so that the calling program's own code, a simulated host's for one, never
// sees a failure.
class FailNthAllocation {
public:
    explicit FailNthAllocation(std::int64_t nth, const void* library = nullptr);
    ~FailNthAllocation();
    FailNthAllocation(const FailNthAllocation&) = delete;
    FailNthAllocation& operator=(const FailNthAllocation&) = delete;

    // True once the failure was delivered.
    bool fired() const;
    // Allocations counted so far.
    std::int64_t counted() const;
};

}  // namespace zeltest
