// Loads the core library through the path it is given (relative on purpose), then changes the
// working directory, then asks the library where it lies and prints the answer.
// Usage: module_path_probe <library path> <folder to change to> <symbol of GetDynamicLibPath>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Utils/OperationResult.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", ::dlerror());
        return 3;
    }
    if (::chdir(argv[2]) != 0) return 4;
    using GetPath = OperationResult (*)(std::string&);
    auto getPath = reinterpret_cast<GetPath>(::dlsym(library, argv[3]));
    if (getPath == nullptr) return 5;
    std::string path;
    const OperationResult result = getPath(path);
    if (result.failed) return 6;
    std::printf("%s\n", path.c_str());
    return 0;
}
