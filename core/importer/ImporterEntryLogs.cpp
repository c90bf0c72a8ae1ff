// The entry's log lines: the rate-limited memory line, the request line and slow requests.
#include <cstdlib>
#include <string>

#include "foundation/Logger.h"
#include "importer/ImporterEntry.h"
#include "importer/SelectorNames.h"

namespace {
constexpr std::int64_t kMemoryLineStepMiB = 64;
constexpr std::int64_t kMemoryLineIntervalMs = 5000;
constexpr double kSlowRequestMs = 1000.0;
}  // namespace

// The stored figure and time change only when a turn is taken, so small steps add up: after a line
// at 100 MiB, 130 is not due but 164 is, as the distance is measured from 100. A drop counts too,
// so 36 is also due. The logged flag is needed because the zero start values alone could make a
// small first figure look unchanged.
bool takeMemoryLineTurn(MemoryLineState& state, std::int64_t figureMiB, std::int64_t nowMs) noexcept {
    const bool due = !state.logged.load(std::memory_order_relaxed) ||
                     std::llabs(figureMiB - state.lastFigureMiB.load(std::memory_order_relaxed)) >= kMemoryLineStepMiB ||
                     nowMs - state.lastTimeMs.load(std::memory_order_relaxed) >= kMemoryLineIntervalMs;
    if (!due) return false;
    state.lastFigureMiB.store(figureMiB, std::memory_order_relaxed);
    state.lastTimeMs.store(nowMs, std::memory_order_relaxed);
    state.logged.store(true, std::memory_order_relaxed);
    return true;
}

void logMemoryLine(MemoryLineState& state, std::int64_t estimatedBytes, std::int32_t openFiles, std::int64_t nowMs) {
    if (!zlog::accepts(zlog::info)) return;
    // Whole MiB, rounded down: 1,572,864 bytes count as 1.
    const std::int64_t figureMiB = estimatedBytes / 1048576;
    if (!takeMemoryLineTurn(state, figureMiB, nowMs)) return;
    ZEL_LOG_FN(zlog::info, "routeRequest", "Total Memory Used By File Storage: {}MB, Files Count: {}", figureMiB,
               openFiles);
}

// The numbers 0 to 9 are plain. After that 10, 110, 210 and so on carry a count, which
// logRequestEnd prints as n + 1, so the first such line says 11 times.
SlowRequestLog slowRequestLogKind(std::uint64_t n) noexcept {
    if (n < 10) return SlowRequestLog::plain;
    return (n - 10) % 100 == 0 ? SlowRequestLog::withCount : SlowRequestLog::none;
}

void logRequestEnd(std::atomic<std::uint64_t>& slowRequestCounter, bool highPriority, std::int32_t clipId,
                   double durationMs, int selector, int result) {
    const bool debugLine = zlog::accepts(zlog::debug);
    // The level is part of the test, so a slow request is counted only while warnings are
    // accepted. Exactly 1000 ms is already slow.
    const bool slow = durationMs >= kSlowRequestMs && zlog::accepts(zlog::warning);
    if (!debugLine && !slow) return;
    const char* tag = highPriority ? "HP" : "LP";
    const std::string id = clipId == -1 ? std::string() : "#" + std::to_string(clipId);
    if (debugLine) {
        ZEL_LOG_FN(zlog::debug, "xZelkorEntry", "{}{} [took {:.3f}ms] {} -> {}", tag, id, durationMs,
                   selectorName(selector), importerErrorName(result));
    }
    if (!slow) return;
    // fetch_add returns the value before the increment, so requests finishing together get
    // different numbers and each step of the logging rule is met by one of them.
    const std::uint64_t n = slowRequestCounter.fetch_add(1, std::memory_order_relaxed);
    switch (slowRequestLogKind(n)) {
    case SlowRequestLog::plain:
        ZEL_LOG_FN(zlog::warning, "xZelkorEntry", "Slow request: {}{} {} took {:.0f}ms", tag, id,
                   selectorName(selector), durationMs);
        break;
    case SlowRequestLog::withCount:
        ZEL_LOG_FN(zlog::warning, "xZelkorEntry", "Slow request: {}{} {} took {:.0f}ms  [occurred {} times]", tag, id,
                   selectorName(selector), durationMs, n + 1);
        break;
    case SlowRequestLog::none: break;
    }
}
