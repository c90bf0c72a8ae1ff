// The control functions of FakeCudaControl.h.
#include <cstdint>
#include <cstring>
#include <string>

#include "FakeCudaState.h"

// Lets a test steer and observe the fake driver. Each exported function holds the state's mutex
// for its whole body and either changes a setting that the driver entry points read on later
// calls, or reports from the call log, the object tables and the counters. FAKE_EXPORT keeps the
// names unmangled and visible, because FakeCudaClient looks them up with dlsym.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef FAKECUDA_DEFAULT_VERSION
#define FAKECUDA_DEFAULT_VERSION 12040
#endif

namespace {

// The constructor runs while the library is being loaded, so the version is set before a test can
// call in.
struct DefaultVersion {
    DefaultVersion() { fakecuda::state().driverVersion = FAKECUDA_DEFAULT_VERSION; }
} defaultVersion;

}  // namespace

// Live objects, the initialised flag and the counters of dead pushes, stale uses and launches keep
// their values, so a test has to compare those counters with an earlier reading.
FAKE_EXPORT void fakeCudaReset() {
    auto& s = fakecuda::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.failures.clear();
    s.hiddenEntries.clear();
    s.log.clear();
    s.driverVersion = FAKECUDA_DEFAULT_VERSION;
    s.computeCapability = 75;
    s.imagePatches.clear();
}

FAKE_EXPORT void fakeCudaFail(const char* name, int result, int skip, int times) {
    auto& s = fakecuda::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A count of 0 removes the rule; any other count replaces the rule stored for the same base
    // name.
    if (times == 0) {
        s.failures.erase(fakecuda::baseName(name));
        return;
    }
    s.failures[fakecuda::baseName(name)] = {result, skip, times};
}

FAKE_EXPORT void fakeCudaHideEntry(const char* name) {
    auto& s = fakecuda::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.hiddenEntries.insert(name);
}

FAKE_EXPORT void fakeCudaSetDriverVersion(int version) {
    auto& s = fakecuda::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.driverVersion = version;
}

FAKE_EXPORT void fakeCudaSetComputeCapability(int major, int minor) {
    auto& s = fakecuda::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // 7 and 5 give 75, which cuDeviceGetAttribute splits again with / 10 and % 10, so minor must
    // stay within 0 to 9.
    s.computeCapability = major * 10 + minor;
}

FAKE_EXPORT void fakeCudaPatchImages(std::size_t offset, const void* bytes, std::size_t count) {
    auto& s = fakecuda::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    s.imagePatches.push_back({offset, std::vector<std::uint8_t>(first, first + count)});
}

FAKE_EXPORT int fakeCudaCallCount(const char* name) {
    auto& s = fakecuda::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string wanted = name;
    int count = 0;
    for (const std::string& line : s.log) {
        // A line without a detail has no space; find() then returns npos and substr() keeps the
        // whole line.
        const std::string called = line.substr(0, line.find(' '));
        if (called == wanted || fakecuda::baseName(called) == wanted) ++count;
    }
    return count;
}

FAKE_EXPORT std::size_t fakeCudaCallLog(char* buffer, std::size_t size) {
    auto& s = fakecuda::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string text;
    for (const std::string& line : s.log) text += line + "\n";
    if (buffer != nullptr) std::memcpy(buffer, text.data(), std::min(size, text.size()));
    // With a null buffer this is the full size, otherwise the number of bytes copied; no
    // terminator is added.
    return buffer != nullptr ? std::min(size, text.size()) : text.size();
}

FAKE_EXPORT int fakeCudaLiveAllocations() {
    auto& s = fakecuda::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int>(s.allocations.size());
}

FAKE_EXPORT int fakeCudaLiveModules() {
    auto& s = fakecuda::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    int live = 0;
    // A module still in the table is left out once its context has died or changed generation.
    for (const fakecuda::Module* module : s.modules)
        if (module->context->alive && module->context->generation == module->contextGeneration) ++live;
    return live;
}

FAKE_EXPORT int fakeCudaLiveContexts() {
    auto& s = fakecuda::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    int live = 0;
    for (const auto& context : s.contexts) live += context->alive ? 1 : 0;
    return live;
}

FAKE_EXPORT int fakeCudaDeadContextPushes() {
    auto& s = fakecuda::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.deadContextPushes;
}

FAKE_EXPORT int fakeCudaStaleModuleUses() {
    auto& s = fakecuda::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.staleModuleUses;
}

FAKE_EXPORT int fakeCudaLaunchedKernels() {
    auto& s = fakecuda::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.launchedKernels;
}
