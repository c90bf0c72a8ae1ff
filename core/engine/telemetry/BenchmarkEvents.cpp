/*
 * Logs that requested benchmark events are disabled.
 */
#include "engine/telemetry/BenchmarkEvents.h"

#include <mutex>

#include "foundation/EnvSwitches.h"
#include "foundation/Logger.h"

void logBenchmarkEventsDisabledIfRequested() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The first call uses up the flag even when the variable is empty, so setting it later
        // logs nothing.
        if (getEnvString("ZELKOR_BENCH_EVENTS_FILE").empty()) return;
        ZEL_LOG_INFO(
            "[BENCH_EVENTS] ZELKOR_BENCH_EVENTS_FILE is set, but this build was compiled with "
            "CV_ENABLE_PERF_TESTING=0; JSONL benchmark events are disabled");
    });
}
