#include "Utils/ModulePath.h"

#include <cerrno>

#include "Utils/StringBuilders.h"

namespace {
// Any static object of this module tells the module apart from the one that calls it.
const char moduleMarker = 0;
}  // namespace

OperationResult GetDynamicLibPath(std::string& out) {
    errno = 0;
    const ModuleHandle module = moduleHandleFromAddress(&moduleMarker);
    if (module == nullptr) {
        return makeFailureResult("GetDynamicLibPath - GetModuleHandle failed, error = " + std::to_string(errno));
    }
    assignString(out, getModuleFileNameUtf8(module));
    return {};
}

std::string getModuleFileNameUtf8(ModuleHandle module) { return moduleFileName(module); }
