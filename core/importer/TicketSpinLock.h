#pragma once
// A first-come first-served spin lock: a waiter takes a ticket and waits until its number is
// served. It spins briefly with the processor's pause hint, then yields its time slice on every
// further look, so that a holder doing slow work (opening a file) is not starved by more waiting
// threads than there are cores. Not re-entrant.
#include <atomic>
#include <cstdint>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

inline void cpuPauseHint() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

struct TicketSpinLock {
    std::atomic<std::uint64_t> ticketNext{0};
    std::atomic<std::uint64_t> ticketServing{0};

    // Looks with the pause hint before the waiter starts to yield.
    static constexpr unsigned spinsBeforeYield = 128;

    void acquire() noexcept {
        const std::uint64_t ticket = ticketNext.fetch_add(1, std::memory_order_relaxed);
        unsigned spins = 0;
        while (ticketServing.load(std::memory_order_acquire) != ticket) {
            if (spins < spinsBeforeYield) {
                ++spins;
                cpuPauseHint();
            } else {
                std::this_thread::yield();
            }
        }
    }

    void release() noexcept { ticketServing.fetch_add(1, std::memory_order_release); }

    // True while some thread holds the lock or waits for it.
    bool busy() const noexcept {
        return ticketNext.load(std::memory_order_relaxed) != ticketServing.load(std::memory_order_relaxed);
    }
};
