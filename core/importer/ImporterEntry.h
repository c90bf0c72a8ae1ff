#pragma once
// The core library's one entry for the host's importer calls, and the pieces of its request
// handling: start-up messages, the memory line, the request and slow-request lines, the CUDA warning.
#include <atomic>
#include <cstdint>

#include "engine/state/HwaccelFailureReason.h"
#include "importer/ShowMessage.h"

#ifndef ZELKOR_EXPORT
#define ZELKOR_EXPORT __attribute__((visibility("default")))
#endif

struct imStdParms;
class ZelStartupEnv;

// Routes one host importer call; never lets an exception escape. highPriority is true for calls
// from the high-priority plug-in module.
extern "C" ZELKOR_EXPORT int xZelkorEntry(int selector, imStdParms* stdParms, void* param1, void* param2,
                                          bool highPriority);

// The process's start-up environment, built on first use (a failed build is retried next time).
ZelStartupEnv& startupEnvironment(const imStdParms* stdParms);

// Start-up messages around one request: imInit of the normal module generates them once per
// process; the first imGetSourceVideo or imImportAudio7 shows the queued ones.
void handleStartupMessages(ZelStartupEnv& env, int selector, const imStdParms* stdParms, bool highPriority);

// The memory line's rate limit: a line when none was logged yet, when the figure moved by 64 MiB or
// more, or after 5,000 ms. Each member is its own atomic; no lock is held.
struct MemoryLineState {
    std::atomic<std::int64_t> lastFigureMiB{0};
    std::atomic<std::int64_t> lastTimeMs{0};
    std::atomic<bool> logged{false};
};
// True (and the state updated) when a memory line with this figure is due at nowMs.
bool takeMemoryLineTurn(MemoryLineState& state, std::int64_t figureMiB, std::int64_t nowMs) noexcept;
// Logs the memory line when info logging is on and the state allows it.
void logMemoryLine(MemoryLineState& state, std::int64_t estimatedBytes, std::int32_t openFiles, std::int64_t nowMs);

// The slow-request rule for the n-th slow request of the process (n from 0): the first ten are
// logged, then every hundredth with a count.
enum class SlowRequestLog { none, plain, withCount };
SlowRequestLog slowRequestLogKind(std::uint64_t n) noexcept;

// The request line (debug) and the slow-request line (warning) of one finished request.
void logRequestEnd(std::atomic<std::uint64_t>& slowRequestCounter, bool highPriority, std::int32_t clipId,
                   double durationMs, int selector, int result);

// The user message for a CUDA decoding failure reason.
StartupMessage buildCudaUnavailableMessage(const HwaccelFailureReason& reason);
// Shows the once-per-process CUDA warning when one is pending (normal module only).
void showPendingCudaWarning(const imStdParms* stdParms, bool highPriority);
