#pragma once
// A first-come first-served spin lock: a waiter takes a ticket and waits until its number is
// served. It spins briefly with the processor's pause hint, yields its time slice for a while, then
// sleeps until the next release, so that a holder doing slow work (opening a file) is not starved
// by more waiting threads than there are cores, however busy the machine. Not re-entrant.
#include <atomic>
#include <chrono>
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

    // Looks with the pause hint before the waiter starts to yield; it yields for a while before it
    // sleeps, so that the short holds of a busy store hand over without a wake-up.
    static constexpr unsigned spinsBeforeYield = 128;
    static constexpr std::chrono::microseconds yieldingBeforeSleep{200};

    void acquire() noexcept {
        const std::uint64_t ticket = ticketNext.fetch_add(1, std::memory_order_relaxed);
        unsigned spins = 0;
        std::chrono::steady_clock::time_point yieldingSince{};
        for (std::uint64_t serving = ticketServing.load(std::memory_order_acquire); serving != ticket;
             serving = ticketServing.load(std::memory_order_acquire)) {
            if (spins < spinsBeforeYield) {
                ++spins;
                cpuPauseHint();
            } else if (yieldingSince == std::chrono::steady_clock::time_point{}) {
                yieldingSince = std::chrono::steady_clock::now();
                std::this_thread::yield();
            } else if (std::chrono::steady_clock::now() - yieldingSince < yieldingBeforeSleep) {
                std::this_thread::yield();
            } else {
                // Returns at once when a release came after the look above.
                ticketServing.wait(serving, std::memory_order_acquire);
            }
        }
    }

    void release() noexcept {
        ticketServing.fetch_add(1, std::memory_order_release);
        ticketServing.notify_all();
    }

    // True while some thread holds the lock or waits for it.
    bool busy() const noexcept {
        return ticketNext.load(std::memory_order_relaxed) != ticketServing.load(std::memory_order_relaxed);
    }
};
