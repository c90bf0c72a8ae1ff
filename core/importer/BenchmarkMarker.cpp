/*
 * Appends one tagged line per call to a file named by the environment, and does nothing when none
 * is named.
 */
#include "importer/BenchmarkMarker.h"

#include <cstdio>
#include <mutex>

#include "foundation/EnvSwitches.h"

void appendBenchmarkMarker(const char* path) {
    // Never destroyed: host threads may still open clips while exit-time destructors run.
    static const std::string& markerFile = *new const std::string(getEnvString("ZELKOR_BENCHMARK_MARKER_FILE"));
    static const std::string& markerTag = *new const std::string(getEnvString("ZELKOR_BENCHMARK_MARKER_TAG"));
    if (markerFile.empty() || path == nullptr) return;
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    // Opened and closed under the lock on each call, so one thread's line is written out before
    // another thread's begins.
    std::FILE* file = std::fopen(markerFile.c_str(), "ab");
    if (file == nullptr) return;
    const std::string line = markerTag + "|" + path + "\n";
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
}
