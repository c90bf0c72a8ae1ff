/*
 * Opens the driver library with dlopen and turns the loader's error text into a failure code and a
 * readable detail.
 */
#include "gpu/CudaDriverLoader.h"

#include <dlfcn.h>

const char* cudaDriverLoadFailureCode(const std::string& loaderMessage) {
    // The dynamic loader's wording when no file of the name exists on its search path.
    const bool missing = loaderMessage.find("cannot open shared object file") != std::string::npos;
    return missing ? "gpu_driver_unavailable" : "gpu_driver_not_ready";
}

CudaDriverLibrary openCudaDriverLibrary() {
    CudaDriverLibrary library;
    // Clears an older error, so that the message read after a failed dlopen belongs to this
    // attempt.
    dlerror();
    library.handle = dlopen(cudaDriverLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library.handle != nullptr) return library;
    const char* error = dlerror();
    const std::string message = error != nullptr ? error : "unknown error";
    library.failureCode = cudaDriverLoadFailureCode(message);
    library.detail = "NVIDIA CUDA driver library could not be loaded (" + message + ")";
    return library;
}
