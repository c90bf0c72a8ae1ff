/*
 * Reads the environment variable on the first call and keeps that value.
 */
#include "engine/BenchmarkRunTag.h"

#include "foundation/EnvSwitches.h"

const std::string& benchmarkRunTag() {
    static const std::string tag = getEnvString("ZELKOR_BENCHMARK_RUN_TAG");
    return tag;
}
