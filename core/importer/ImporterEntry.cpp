/*
 * Wraps each host call in timing, logging and an exception barrier. The entry clears the current
 * clip id, then runs the request: start-up messages first, routing next unless the environment is
 * disabled, then the store's memory check and any pending CUDA warning. The environment, the
 * slow-request counter and the memory-line state live for the whole process and are shared by the
 * calls of both modules.
 */
#include "importer/ImporterEntry.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

#include "foundation/Logger.h"
#include "gpu/HardwareDeviceCache.h"
#include "importer/CurrentClipId.h"
#include "importer/FileStore.h"
#include "importer/SelectorHandlers.h"
#include "importer/SelectorNames.h"
#include "importer/StartupEnvironment.h"

namespace {

constexpr int kResultOtherErr = 5;


std::atomic<std::uint64_t> slowRequestCount{0};
MemoryLineState memoryLineState;

std::int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// After each routed request: the store's memory check, then the rate-limited memory line.
void checkStoreMemory() {
    nr_file_storage* storage = processFileStorage();
    if (!storage) return;
    nr_file_storage_stabilize_memory(storage, false);
    // logMemoryLine tests the level too; testing it here spares the atomic loads and the clock
    // read when info logging is off.
    if (!zlog::accepts(zlog::info)) return;
    logMemoryLine(memoryLineState, storage->estimatedBytes.load(std::memory_order_relaxed),
                  storage->openFiles.load(std::memory_order_relaxed), steadyMilliseconds());
}

int runRequest(int selector, imStdParms* stdParms, void* param1, void* param2, bool highPriority) {
    ZelStartupEnv& env = startupEnvironment(stdParms);
    handleStartupMessages(env, selector, stdParms, highPriority);
    // Stays the answer when the environment is disabled, where neither routing nor the memory
    // check runs.
    int result = 3;  // imUnsupported
    if (!env.disabled) {
        result = routeRequest(env, selector, stdParms, param1, param2, highPriority);
        checkStoreMemory();
    }
    showPendingCudaWarning(stdParms, highPriority);
    return result;
}

}  // namespace

// If the constructor throws, the static stays uninitialised and the exception reaches the catch
// blocks in xZelkorEntry, so that call returns 5 and the next one tries again.
ZelStartupEnv& startupEnvironment(const imStdParms* stdParms) {
    // Never destroyed: host threads may still call in while the process exits.
    static ZelStartupEnv* const env = new ZelStartupEnv(stdParms);
    return *env;
}

extern "C" int xZelkorEntry(int selector, imStdParms* stdParms, void* param1, void* param2, bool highPriority) {
    const auto start = std::chrono::steady_clock::now();
    // logRequestEnd prints no clip number for -1, so a request that sets no id does not carry one
    // left by an earlier request.
    setCurrentZelkorId(-1);
    try {
        const int result = runRequest(selector, stdParms, param1, param2, highPriority);
        const double durationMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        logRequestEnd(slowRequestCount, highPriority, currentZelkorId(), durationMs, selector, result);
        return result;
    } catch (const std::exception& error) {
        // The message is written as it is: braces in it are not format fields.
        ZEL_LOG_FN(zlog::error, "xZelkorEntry", "{}", error.what());
    } catch (...) {
        ZEL_LOG_FN(zlog::error, "xZelkorEntry", "Unknown exception occured");
    }
    // Reached only after a caught exception; such a request gets an error line but no request or
    // slow-request line.
    return kResultOtherErr;
}
