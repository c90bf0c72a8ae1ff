#pragma once
// The wall clock as the status, cache and telemetry files record it.
#include <chrono>
#include <cstdint>

// Milliseconds since the Unix epoch.
inline std::int64_t nowUnixMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
