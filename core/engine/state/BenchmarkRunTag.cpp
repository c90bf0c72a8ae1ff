#include "engine/state/BenchmarkRunTag.h"

#include "foundation/EnvSwitches.h"

const std::string& benchmarkRunTag() {
    // Never destroyed: decoding threads may still read it while exit-time destructors run.
    static const std::string& tag = *new const std::string(getEnvString("ZELKOR_BENCHMARK_RUN_TAG"));
    return tag;
}
