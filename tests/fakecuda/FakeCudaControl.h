#pragma once
// Control of the fake CUDA driver (libcuda.so.1 of tests/fakecuda) from a test. The functions are
// exported by the fake; a test reaches them with FakeCudaClient below, which opens the fake by the
// same name the code under test uses, so both see one driver.
#include <dlfcn.h>

#include <cstddef>
#include <stdexcept>
#include <string>

extern "C" {
// Forgets failures, hidden entries, image patches and the call log; sets the reported driver
// version and compute capability (7.5) back.
typedef void (*FakeCudaResetFn)();
// From now on, after `skip` successful calls of the function (base name, e.g. "cuMemAlloc" also
// covers "cuMemAlloc_v2"), the next `times` calls (-1: all) return `result`.
typedef void (*FakeCudaFailFn)(const char* name, int result, int skip, int times);
// The entry-point query answers "not found" for the name (e.g. "cuGetProcAddress", "cuInit").
typedef void (*FakeCudaHideEntryFn)(const char* name);
typedef void (*FakeCudaSetDriverVersionFn)(int version);
typedef void (*FakeCudaSetComputeCapabilityFn)(int major, int minor);
// Every fat binary loaded from now on is read from a copy with `count` bytes written at `offset`
// (the caller's image is left alone); patches add up until the reset.
typedef void (*FakeCudaPatchImagesFn)(std::size_t offset, const void* bytes, std::size_t count);
// Calls of the function (base name, or an exact export name such as "cuMemAlloc_v2").
typedef int (*FakeCudaCallCountFn)(const char* name);
// The call log, one line per call ("name" or "name detail"), copied into the buffer; returns the
// bytes the whole log needs.
typedef std::size_t (*FakeCudaCallLogFn)(char* buffer, std::size_t size);
typedef int (*FakeCudaCounterFn)();
}

class FakeCudaClient {
public:
    FakeCudaClient() {
        handle_ = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw std::runtime_error("the fake CUDA driver is not on the library path");
        reset = symbol<FakeCudaResetFn>("fakeCudaReset");
        fail = symbol<FakeCudaFailFn>("fakeCudaFail");
        hideEntry = symbol<FakeCudaHideEntryFn>("fakeCudaHideEntry");
        setDriverVersion = symbol<FakeCudaSetDriverVersionFn>("fakeCudaSetDriverVersion");
        setComputeCapability = symbol<FakeCudaSetComputeCapabilityFn>("fakeCudaSetComputeCapability");
        patchImages = symbol<FakeCudaPatchImagesFn>("fakeCudaPatchImages");
        callCount = symbol<FakeCudaCallCountFn>("fakeCudaCallCount");
        callLogInto = symbol<FakeCudaCallLogFn>("fakeCudaCallLog");
        liveAllocations = symbol<FakeCudaCounterFn>("fakeCudaLiveAllocations");
        liveModules = symbol<FakeCudaCounterFn>("fakeCudaLiveModules");
        liveContexts = symbol<FakeCudaCounterFn>("fakeCudaLiveContexts");
        deadContextPushes = symbol<FakeCudaCounterFn>("fakeCudaDeadContextPushes");
        staleModuleUses = symbol<FakeCudaCounterFn>("fakeCudaStaleModuleUses");
        launchedKernels = symbol<FakeCudaCounterFn>("fakeCudaLaunchedKernels");
    }
    ~FakeCudaClient() { dlclose(handle_); }
    FakeCudaClient(const FakeCudaClient&) = delete;
    FakeCudaClient& operator=(const FakeCudaClient&) = delete;

    std::string callLog() const {
        std::string text(callLogInto(nullptr, 0), '\0');
        text.resize(callLogInto(text.data(), text.size()));
        return text;
    }

    FakeCudaResetFn reset = nullptr;
    FakeCudaFailFn fail = nullptr;
    FakeCudaHideEntryFn hideEntry = nullptr;
    FakeCudaSetDriverVersionFn setDriverVersion = nullptr;
    FakeCudaSetComputeCapabilityFn setComputeCapability = nullptr;
    FakeCudaPatchImagesFn patchImages = nullptr;
    FakeCudaCallCountFn callCount = nullptr;
    FakeCudaCallLogFn callLogInto = nullptr;
    FakeCudaCounterFn liveAllocations = nullptr;   // device buffers not yet freed
    FakeCudaCounterFn liveModules = nullptr;       // modules not yet unloaded
    FakeCudaCounterFn liveContexts = nullptr;      // contexts not yet destroyed
    FakeCudaCounterFn deadContextPushes = nullptr; // pushes of a destroyed context
    FakeCudaCounterFn staleModuleUses = nullptr;   // module or function used after its context died
    FakeCudaCounterFn launchedKernels = nullptr;   // launches that ran a kernel

private:
    template <typename T>
    T symbol(const char* name) {
        void* found = dlsym(handle_, name);
        if (found == nullptr) throw std::runtime_error(std::string("the fake CUDA driver lacks ") + name);
        return reinterpret_cast<T>(found);
    }
    void* handle_ = nullptr;
};
