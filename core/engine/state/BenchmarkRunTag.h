#pragma once
// The benchmark run tag (ZELKOR_BENCHMARK_RUN_TAG, read once per process); a non-empty tag turns on
// the "[AEBENCH]" records.
#include <string>

const std::string& benchmarkRunTag();
