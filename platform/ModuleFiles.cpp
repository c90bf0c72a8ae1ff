#include "platform/ModuleFiles.h"

#include <dlfcn.h>
#include <link.h>
#include <climits>
#include <cstdlib>

namespace {

std::string realPathOf(const char* path) {
    char resolved[PATH_MAX];
    if (path == nullptr || ::realpath(path, resolved) == nullptr) return {};
    return resolved;
}

// Resolves the file of the module that contains the address, now.
std::string resolveModuleFile(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return {};
    // The program's own entry has an empty name.
    if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') return realPathOf("/proc/self/exe");
    return realPathOf(map->l_name);
}

const char ownModuleMarker = 0;

struct OwnModule {
    ModuleHandle handle;
    std::string file;
};

const OwnModule& ownModule() {
    // Never destroyed: host threads may still ask for it while exit-time destructors run.
    static const OwnModule& own =
        *new const OwnModule{moduleHandleFromAddress(&ownModuleMarker), resolveModuleFile(&ownModuleMarker)};
    return own;
}

// Resolves this module's file while it loads, before its user can change the working directory.
[[maybe_unused]] const bool ownModuleResolvedAtLoad = (ownModule(), true);

}  // namespace

ModuleHandle moduleHandleFromAddress(const void* address) {
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0) return nullptr;
    return info.dli_fbase;
}

std::string moduleFileName(ModuleHandle module) {
    if (module == nullptr) return {};
    const OwnModule& own = ownModule();
    if (module == own.handle) return own.file;
    return resolveModuleFile(module);
}
