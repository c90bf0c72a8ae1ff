// The driver's entry-point query of the 12.0 interface. The legacy build of the fake leaves it out,
// as drivers before 12.0 do, so callers must fall back to the export names.
#include <dlfcn.h>

#include <cstdint>
#include <string>

#include "FakeCudaState.h"
#include "gpu/CudaDriverTypes.h"

// Resolves an entry-point name and interface version to a function address within this same
// library. The query first passes through the shared call log and injected failures, then checks
// the hidden names, and only then maps the name to its versioned export and looks it up. The enter
// call locks the state's mutex itself, so the query takes that mutex only after enter has
// returned.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef FAKECUDA_LEGACY

namespace {

struct VersionedForm {
    const char* name;
    int sinceVersion;     // the version from which the current form is the one handed out
    const char* exportName;
};

// A name without a row keeps its spelling. With version 3020, "cuMemAlloc" becomes
// "cuMemAlloc_v2"; with 3010 it is looked up as "cuMemAlloc".
constexpr VersionedForm versionedForms[] = {
    {"cuCtxCreate", 3020, "cuCtxCreate_v2"},
    {"cuCtxDestroy", 4000, "cuCtxDestroy_v2"},
    {"cuCtxPushCurrent", 4000, "cuCtxPushCurrent_v2"},
    {"cuCtxPopCurrent", 4000, "cuCtxPopCurrent_v2"},
    {"cuMemAlloc", 3020, "cuMemAlloc_v2"},
    {"cuMemAllocPitch", 3020, "cuMemAllocPitch_v2"},
    {"cuMemFree", 3020, "cuMemFree_v2"},
    {"cuMemcpy2D", 3020, "cuMemcpy2D_v2"},
    {"cuMemcpy2DAsync", 3020, "cuMemcpy2DAsync_v2"},
    {"cuMemcpyHtoD", 3020, "cuMemcpyHtoD_v2"},
    {"cuMemcpyHtoDAsync", 3020, "cuMemcpyHtoDAsync_v2"},
    {"cuMemcpyDtoH", 3020, "cuMemcpyDtoH_v2"},
    {"cuMemcpyDtoHAsync", 3020, "cuMemcpyDtoHAsync_v2"},
    {"cuMemcpyDtoD", 3020, "cuMemcpyDtoD_v2"},
    {"cuMemcpyDtoDAsync", 3020, "cuMemcpyDtoDAsync_v2"},
    {"cuStreamDestroy", 4000, "cuStreamDestroy_v2"},
    {"cuEventDestroy", 4000, "cuEventDestroy_v2"},
};

void* ownExport(const char* name) {
    // Resolved once, on first use. RTLD_NOLOAD yields a handle to the copy already in memory
    // instead of loading anything.
    static void* self = [] {
        Dl_info info{};
        dladdr(reinterpret_cast<void*>(&ownExport), &info);
        return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    }();
    return self != nullptr ? dlsym(self, name) : nullptr;
}

}  // namespace

FAKE_EXPORT CUresult cuGetProcAddress_v2(const char* symbol, void** function, int version, std::uint64_t flags,
                                         int* status) {
    const std::string name = symbol != nullptr ? symbol : "";
    // An injected failure returns before function or status is written.
    if (const CUresult injected =
            fakecuda::enter("cuGetProcAddress", name + " " + std::to_string(version) + " " + std::to_string(flags)))
        return injected;
    // From here on a hidden or unknown name leaves null in the output, and both results below are
    // derived from that.
    if (function == nullptr) return 1;
    *function = nullptr;
    bool hidden = false;
    {
        auto& s = fakecuda::state();
        std::lock_guard<std::mutex> lock(s.mutex);
        hidden = s.hiddenEntries.count(name) != 0;
    }
    if (!hidden) {
        // The table has no row for this name, so it is answered directly with this function.
        if (name == "cuGetProcAddress") {
            *function = reinterpret_cast<void*>(&cuGetProcAddress_v2);
        } else {
            std::string exportName = name;
            for (const VersionedForm& form : versionedForms)
                if (name == form.name && version >= form.sinceVersion) exportName = form.exportName;
            *function = ownExport(exportName.c_str());
        }
    }
    if (status != nullptr) *status = *function != nullptr ? 0 : 1;  // found / symbol not found
    return *function != nullptr ? 0 : 500;
}

#endif
