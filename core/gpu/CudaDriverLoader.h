#pragma once
// Opens the NVIDIA CUDA driver library. The library is looked up by its bare name, so only the
// dynamic loader's own search applies (the process's LD_LIBRARY_PATH and the system library
// folders; the core library carries no run path), never a folder beside the host or the media.
// Both the driver binding and the diagnosis of a failed CUDA device open it here, and a failed
// open is turned into a failure reason here, in one place.
#include <string>

inline constexpr const char* cudaDriverLibraryName = "libcuda.so.1";

struct CudaDriverLibrary {
    void* handle = nullptr;          // null when the open failed
    // The failure reason when the open failed: "gpu_driver_unavailable" when no driver library
    // exists, "gpu_driver_not_ready" when one exists but cannot be loaded; "" on success.
    const char* failureCode = "";
    std::string detail;              // "NVIDIA CUDA driver library could not be loaded (...)"
};

// dlopen of the driver library; logs nothing. The handle is the caller's to keep or dlclose.
CudaDriverLibrary openCudaDriverLibrary();

// The failure reason of a loader message: the library (or one it needs) was not found, or any
// other failure to load it.
const char* cudaDriverLoadFailureCode(const std::string& loaderMessage);
