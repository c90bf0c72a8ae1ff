#pragma once
// Benchmark markers: when ZELKOR_BENCHMARK_MARKER_FILE names a file, every clip opening appends
// one line "<ZELKOR_BENCHMARK_MARKER_TAG>|<path>" to it, so that a benchmark run can tell which
// opens belong to it. Both variables are read once per process.
#include <string>

void appendBenchmarkMarker(const char* path);
inline void appendBenchmarkMarker(const std::string& path) { appendBenchmarkMarker(path.c_str()); }
