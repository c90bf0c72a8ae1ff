#pragma once
// The fake driver's bookkeeping: contexts, modules, functions, device buffers (host memory), the
// injected failures and the call log. Every member is guarded by the state's mutex.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeKernelLookup.h"

namespace fakecuda {

using Result = int;

struct Context {
    std::uint64_t generation = 0;  // changes each time the object is handed out again
    bool alive = false;
    bool primary = false;
    int primaryReferences = 0;
};

struct Module {
    Context* context = nullptr;
    std::uint64_t contextGeneration = 0;
    std::vector<std::string> entries;  // the kernel names of the image entry it was built from
};

struct Function {
    Module* module = nullptr;
    std::string name;
    const FakeCudaKernel* kernel = nullptr;
};

struct Failure {
    Result result = 0;
    int skip = 0;
    int times = 0;  // -1: every call
};

// Bytes written over a copy of every image the driver loads, at an offset from its start.
struct ImagePatch {
    std::size_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

struct State {
    std::mutex mutex;
    bool initialised = false;
    int driverVersion = 12040;
    int computeCapability = 75;  // major * 10 + minor
    std::vector<ImagePatch> imagePatches;
    std::map<std::string, Failure> failures;  // by base name
    std::set<std::string> hiddenEntries;
    std::vector<std::string> log;
    std::map<std::uintptr_t, std::size_t> allocations;  // address -> bytes
    std::vector<std::unique_ptr<Context>> contexts;     // never freed: handles stay comparable
    std::vector<Context*> freeContexts;                 // destroyed, handed out again first (LIFO)
    Context* primaryContext = nullptr;
    std::set<Module*> modules;
    std::set<Function*> functions;
    std::map<std::thread::id, std::vector<Context*>> threadStacks;  // each thread's current contexts
    int deadContextPushes = 0;
    int staleModuleUses = 0;
    int launchedKernels = 0;
};

State& state();

// "cuMemAlloc_v2" -> "cuMemAlloc".
std::string baseName(const std::string& name);

// Logs the call and answers the injected failure for it, or 0. Takes the state's mutex.
Result enter(const char* name, const std::string& detail = std::string());

// The calling thread's context stack; with the mutex held.
std::vector<Context*>& threadContexts();
Context* currentContext();

// With the mutex held: a context created (or handed out again) and alive.
Context* newContextLocked();
void destroyContextLocked(Context* context);
bool liveContextLocked(const Context* context);

// With the mutex held: true when [address, address + bytes) lies inside one live device buffer.
bool deviceRangeLocked(std::uintptr_t address, std::size_t bytes);

}  // namespace fakecuda
