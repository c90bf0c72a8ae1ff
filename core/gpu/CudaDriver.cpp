/*
 * Binds the CUDA driver at run time and forwards calls to it through a table of function pointers.
 * A wrapper names its table slot and signature to callEntry; a null slot sends it through
 * ensureCudaDriverLoaded, which opens the library, picks a resolver and fills the table under one
 * mutex. The library handle and the choice of names must be stored before the table is filled,
 * because the resolving code reads both from the shared binding. The loaded flag is set last.
 */
#include "gpu/CudaDriver.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "gpu/CudaDriverLoader.h"

namespace {

// The order must match the rows of cudaEntrySpecs, since one index selects both the names and the
// slot. A row left out would still compile and leave null names at the end.
enum CudaEntry : int {
    entryInit,
    entryGetErrorName,
    entryCtxPushCurrent,
    entryCtxPopCurrent,
    entryModuleLoadDataEx,
    entryModuleGetFunction,
    entryModuleUnload,
    entryMemAlloc,
    entryMemFree,
    entryLaunchKernel,
    entryMemcpy2DAsync,
    entryMemcpyDtoHAsync,
    entryStreamSynchronize,
    entryCount
};

struct CudaEntrySpec {
    const char* name;         // the base name the driver's resolver takes
    const char* exportName;   // the export of the current form, for drivers without the resolver
    int minimumVersion;       // 1000 x major + 10 x minor
};

// Only the entries the program calls are resolved, each in its legacy default-stream form.
constexpr CudaEntrySpec cudaEntrySpecs[entryCount] = {
    {"cuInit", "cuInit", 2000},
    {"cuGetErrorName", "cuGetErrorName", 6000},
    {"cuCtxPushCurrent", "cuCtxPushCurrent_v2", 4000},
    {"cuCtxPopCurrent", "cuCtxPopCurrent_v2", 4000},
    {"cuModuleLoadDataEx", "cuModuleLoadDataEx", 2010},
    {"cuModuleGetFunction", "cuModuleGetFunction", 2000},
    {"cuModuleUnload", "cuModuleUnload", 2000},
    {"cuMemAlloc", "cuMemAlloc_v2", 3020},
    {"cuMemFree", "cuMemFree_v2", 3020},
    {"cuLaunchKernel", "cuLaunchKernel", 4000},
    {"cuMemcpy2DAsync", "cuMemcpy2DAsync_v2", 3020},
    {"cuMemcpyDtoHAsync", "cuMemcpyDtoHAsync_v2", 3020},
    {"cuStreamSynchronize", "cuStreamSynchronize", 2000},
};

// Above every minimum in the table, so no entry is skipped when the driver's version cannot be
// read.
constexpr int unknownDriverVersion = 99999999;

// Process-wide, constant-initialised and never freed. Slots go from null to their final value once,
// inside the load; wrappers read them without a lock.
struct CudaBinding {
    std::atomic<void*> module{nullptr};
    std::atomic<bool> versionedNames{false};
    std::atomic<bool> loaded{false};
    std::mutex loadMutex;
    std::atomic<void*> slots[entryCount] = {};
};

// Needs no constructor at run time, so a wrapper called during another file's static
// initialisation already finds a usable mutex and table.
constinit CudaBinding binding;

// Reads the driver's version first and looks up only the entries that version can have. With 5000
// reported, cuGetErrorName (6000) stays null and cuLaunchKernel (4000) is looked up. The
// resolver's result code is not used: a pointer still null afterwards counts as missing.
void resolveCudaDriverEntryPoints(CudaEntryResolver resolver) {
    const bool versioned = binding.versionedNames.load(std::memory_order_relaxed);
    int version = unknownDriverVersion;
    void* getVersion = nullptr;
    resolver("cuDriverGetVersion", &getVersion, 2020, 0, nullptr);
    if (getVersion != nullptr) {
        int reported = 0;
        if (reinterpret_cast<CUresult (*)(int*)>(getVersion)(&reported) == cudaResultSuccess) version = reported;
    }
    for (int i = 0; i < entryCount; ++i) {
        const CudaEntrySpec& spec = cudaEntrySpecs[i];
        if (version < spec.minimumVersion) continue;
        void* function = nullptr;
        // The query gets a base name such as cuMemAlloc and finds the form from 3020, while the
        // export lookup needs the exact cuMemAlloc_v2.
        resolver(versioned ? spec.exportName : spec.name, &function, spec.minimumVersion, 0, nullptr);
        if (function != nullptr) binding.slots[i].store(function, std::memory_order_release);
    }
}

// One load attempt; the caller holds the load mutex.
bool loadCudaDriver() {
    const CudaDriverLibrary library = openCudaDriverLibrary();
    binding.module.store(library.handle, std::memory_order_release);
    if (library.handle == nullptr) return false;

    CudaEntryResolver resolver = nullptr;
    void* query = dlsym(library.handle, "cuGetProcAddress_v2");
    if (query != nullptr) {
        void* found = nullptr;
        // The export serves only to fetch the resolver for interface 12.0, written 12000 like the
        // minimum versions above.
        reinterpret_cast<CudaEntryResolver>(query)("cuGetProcAddress", &found, 12000, 0, nullptr);
        if (found == nullptr) return false;  // the library stays loaded; the next call tries again
        resolver = reinterpret_cast<CudaEntryResolver>(found);
    } else {
        resolver = resolveCudaEntryByExportName;
        binding.versionedNames.store(true, std::memory_order_relaxed);
    }
    resolveCudaDriverEntryPoints(resolver);
    return true;
}

// An entry still missing after a finished load costs the flag check and a second read on each
// call; the driver is not opened again. The acquire pairs with the release store that filled the
// slot.
template <typename Function>
Function entryOrLoad(CudaEntry entry) {
    void* function = binding.slots[entry].load(std::memory_order_acquire);
    if (function == nullptr && ensureCudaDriverLoaded() == 0)
        function = binding.slots[entry].load(std::memory_order_acquire);
    return reinterpret_cast<Function>(function);
}

// The slot is an untyped pointer, so Function must be the driver's exact signature; the compiler
// cannot check it. When the entry is missing, the output arguments are left untouched.
template <typename Function, typename... Args>
CUresult callEntry(CudaEntry entry, Args... args) {
    const Function function = entryOrLoad<Function>(entry);
    if (function == nullptr) return cudaResultNotSupported;
    return function(args...);
}

}  // namespace

int ensureCudaDriverLoaded() {
    if (binding.loaded.load(std::memory_order_acquire)) return 0;
    std::lock_guard<std::mutex> lock(binding.loadMutex);
    // Another thread may have finished the load while this one waited. The mutex already orders
    // the memory, so a relaxed read is enough.
    if (binding.loaded.load(std::memory_order_relaxed)) return 0;
    if (!loadCudaDriver()) return -1;
    binding.loaded.store(true, std::memory_order_release);
    return 0;
}

// Has the query's signature so that one loop fills the table either way. It finds nothing until a
// load attempt has stored the library handle.
CUresult resolveCudaEntryByExportName(const char* symbol, void** function, int, std::uint64_t, int*) {
    void* module = binding.module.load(std::memory_order_acquire);
    *function = module != nullptr && symbol != nullptr ? dlsym(module, symbol) : nullptr;
    return cudaResultSuccess;
}

namespace cudaDriver {

CUresult cuInit(unsigned flags) {
    return callEntry<CUresult (*)(unsigned)>(entryInit, flags);
}

CUresult cuGetErrorName(CUresult error, const char** name) {
    return callEntry<CUresult (*)(CUresult, const char**)>(entryGetErrorName, error, name);
}

CUresult cuCtxPushCurrent(CUcontext context) {
    return callEntry<CUresult (*)(CUcontext)>(entryCtxPushCurrent, context);
}

CUresult cuCtxPopCurrent(CUcontext* context) {
    return callEntry<CUresult (*)(CUcontext*)>(entryCtxPopCurrent, context);
}

CUresult cuModuleLoadDataEx(CUmodule* module, const void* image, unsigned optionCount, CUjit_option* options,
                            void** optionValues) {
    return callEntry<CUresult (*)(CUmodule*, const void*, unsigned, CUjit_option*, void**)>(
        entryModuleLoadDataEx, module, image, optionCount, options, optionValues);
}

CUresult cuModuleGetFunction(CUfunction* function, CUmodule module, const char* name) {
    return callEntry<CUresult (*)(CUfunction*, CUmodule, const char*)>(entryModuleGetFunction, function, module,
                                                                         name);
}

CUresult cuModuleUnload(CUmodule module) {
    return callEntry<CUresult (*)(CUmodule)>(entryModuleUnload, module);
}

CUresult cuMemAlloc(CUdeviceptr* pointer, std::size_t bytes) {
    return callEntry<CUresult (*)(CUdeviceptr*, std::size_t)>(entryMemAlloc, pointer, bytes);
}

CUresult cuMemFree(CUdeviceptr pointer) {
    return callEntry<CUresult (*)(CUdeviceptr)>(entryMemFree, pointer);
}

CUresult cuLaunchKernel(CUfunction function, unsigned gridX, unsigned gridY, unsigned gridZ, unsigned blockX,
                        unsigned blockY, unsigned blockZ, unsigned sharedBytes, CUstream stream, void** kernelParams,
                        void** extra) {
    return callEntry<CUresult (*)(CUfunction, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned,
                                  CUstream, void**, void**)>(entryLaunchKernel, function, gridX, gridY, gridZ, blockX,
                                                             blockY, blockZ, sharedBytes, stream, kernelParams, extra);
}

CUresult cuMemcpy2DAsync(const CUDA_MEMCPY2D* copy, CUstream stream) {
    return callEntry<CUresult (*)(const CUDA_MEMCPY2D*, CUstream)>(entryMemcpy2DAsync, copy, stream);
}

// The copy may still be running on return, so host must stay valid until the stream has been
// synchronised.
CUresult cuMemcpyDtoHAsync(void* host, CUdeviceptr source, std::size_t bytes, CUstream stream) {
    return callEntry<CUresult (*)(void*, CUdeviceptr, std::size_t, CUstream)>(entryMemcpyDtoHAsync, host, source,
                                                                              bytes, stream);
}

CUresult cuStreamSynchronize(CUstream stream) {
    return callEntry<CUresult (*)(CUstream)>(entryStreamSynchronize, stream);
}

}  // namespace cudaDriver
