// The CUDA driver binding against real loads of libcuda.so.1: none on the path, a broken file,
// the fake driver of the 12.0 interface and the fake of an older driver.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakecuda/FakeCudaControl.h"
#include "gpu/CudaDriver.h"
#include "gpu/CudaDriverLoader.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

struct WrapperCall {
    const char* driverName;  // the function the fake sees (base name)
    std::function<CUresult()> call;
};

// One call of every wrapper; the arguments only need to survive the fake's injected failure.
std::vector<WrapperCall> everyWrapper() {
    static int dummy = 0;
    static CUDA_MEMCPY2D copy{};
    return {
        {"cuInit", [] { return cudaDriver::cuInit(0); }},
        {"cuGetErrorName", [] { const char* name = nullptr; return cudaDriver::cuGetErrorName(0, &name); }},
        {"cuCtxPushCurrent", [] { return cudaDriver::cuCtxPushCurrent(nullptr); }},
        {"cuCtxPopCurrent", [] { CUcontext context = nullptr; return cudaDriver::cuCtxPopCurrent(&context); }},
        {"cuModuleLoadDataEx", [] { CUmodule module = nullptr; return cudaDriver::cuModuleLoadDataEx(&module, "", 0, nullptr, nullptr); }},
        {"cuModuleGetFunction", [] { CUfunction function = nullptr; return cudaDriver::cuModuleGetFunction(&function, nullptr, "k"); }},
        {"cuModuleUnload", [] { return cudaDriver::cuModuleUnload(nullptr); }},
        {"cuMemAlloc", [] { CUdeviceptr pointer = 0; return cudaDriver::cuMemAlloc(&pointer, 16); }},
        {"cuMemFree", [] { return cudaDriver::cuMemFree(0); }},
        {"cuLaunchKernel", [] { return cudaDriver::cuLaunchKernel(nullptr, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr); }},
        {"cuMemcpy2DAsync", [] { return cudaDriver::cuMemcpy2DAsync(&copy, nullptr); }},
        {"cuMemcpyDtoHAsync", [] { return cudaDriver::cuMemcpyDtoHAsync(&dummy, 0, 0, nullptr); }},
        {"cuStreamSynchronize", [] { return cudaDriver::cuStreamSynchronize(nullptr); }},
    };
}

}  // namespace

// No driver on the library path, then a file that is not a library, then the driver itself: the
// binding answers 801 until the driver is there and then finds it without a restart.
TEST(CudaBindingLateDriver, FindsTheDriverOnceItAppears) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    const char* searched = std::getenv("LD_LIBRARY_PATH");
    const char* fake = std::getenv("ZELKOR_FAKE_CUDA");
    ASSERT_NE(searched, nullptr);
    ASSERT_NE(fake, nullptr);
    // The folder exists before the process starts: the loader stops searching a folder of the path
    // that was missing when it first looked.
    const fs::path folder = searched;
    ASSERT_TRUE(fs::is_directory(folder));
    fs::remove(folder / "libcuda.so.1");

    for (const WrapperCall& wrapper : everyWrapper()) EXPECT_EQ(wrapper.call(), 801) << wrapper.driverName;
    EXPECT_EQ(ensureCudaDriverLoaded(), -1);
    CudaDriverLibrary missing = openCudaDriverLibrary();
    EXPECT_EQ(missing.handle, nullptr);
    EXPECT_STREQ(missing.failureCode, "gpu_driver_unavailable");
    EXPECT_EQ(missing.detail.rfind("NVIDIA CUDA driver library could not be loaded (", 0), 0u) << missing.detail;

    { std::ofstream(folder / "libcuda.so.1") << "not a library"; }
    CudaDriverLibrary broken = openCudaDriverLibrary();
    EXPECT_EQ(broken.handle, nullptr);
    EXPECT_STREQ(broken.failureCode, "gpu_driver_not_ready") << broken.detail;
    EXPECT_EQ(cudaDriver::cuInit(0), 801);

    fs::copy_file(fake, folder / "libcuda.so.1", fs::copy_options::overwrite_existing);
    EXPECT_EQ(cudaDriver::cuInit(0), 0);
    EXPECT_EQ(ensureCudaDriverLoaded(), 0);
    const char* name = nullptr;
    EXPECT_EQ(cudaDriver::cuGetErrorName(801, &name), 0);
    EXPECT_STREQ(name, "CUDA_ERROR_NOT_SUPPORTED");
    CudaDriverLibrary found = openCudaDriverLibrary();
    EXPECT_NE(found.handle, nullptr);
    EXPECT_STREQ(found.failureCode, "");
}

// Each wrapper reaches its driver function and returns exactly what the driver answers.
TEST(CudaBindingWrappers, EveryWrapperPassesTheDriversFailureThrough) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    FakeCudaClient fake;
    fake.reset();
    for (const WrapperCall& wrapper : everyWrapper()) {
        SCOPED_TRACE(wrapper.driverName);
        fake.fail(wrapper.driverName, 719, 0, 1);
        const int before = fake.callCount(wrapper.driverName);
        EXPECT_EQ(wrapper.call(), 719);
        EXPECT_EQ(fake.callCount(wrapper.driverName), before + 1);
    }
    // The entry-point query was asked once per entry, with the entry's minimum version, and the
    // calls landed on the current forms of the versioned functions.
    const std::string log = fake.callLog();
    EXPECT_NE(log.find("cuGetProcAddress cuMemAlloc 3020 0"), std::string::npos) << log;
    EXPECT_NE(log.find("cuGetProcAddress cuCtxPushCurrent 4000 0"), std::string::npos);
    EXPECT_NE(log.find("cuGetProcAddress cuGetErrorName 6000 0"), std::string::npos);
    EXPECT_EQ(fake.callCount("cuMemAlloc_v2"), 1);
    EXPECT_EQ(fake.callCount("cuCtxPushCurrent_v2"), 1);
    EXPECT_EQ(fake.callCount("cuMemcpy2DAsync_v2"), 1);
    EXPECT_EQ(fake.callCount("cuMemcpyDtoHAsync_v2"), 1);
}

// The real work of the wrappers on a context: allocate, copy to the host, synchronise, free.
TEST(CudaBindingWrappers, WorkOnAContext) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    FakeCudaClient fake;
    fake.reset();
    ASSERT_EQ(cudaDriver::cuInit(0), 0);
    // The binding has no context creation: take FFmpeg's road through the fake's own export.
    auto create = reinterpret_cast<CUresult (*)(CUcontext*, unsigned, CUdevice)>(
        dlsym(dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD), "cuCtxCreate_v2"));
    ASSERT_NE(create, nullptr);
    CUcontext context = nullptr;
    ASSERT_EQ(create(&context, 0, 0), 0);
    CUcontext popped = nullptr;
    ASSERT_EQ(cudaDriver::cuCtxPopCurrent(&popped), 0);
    EXPECT_EQ(popped, context);

    EXPECT_EQ(cudaDriver::cuMemAlloc(nullptr, 0), 201) << "no context is current";
    ASSERT_EQ(cudaDriver::cuCtxPushCurrent(context), 0);
    CUdeviceptr device = 0;
    ASSERT_EQ(cudaDriver::cuMemAlloc(&device, 64), 0);
    for (int i = 0; i < 64; ++i) reinterpret_cast<unsigned char*>(device)[i] = static_cast<unsigned char>(i);
    unsigned char host[64] = {};
    EXPECT_EQ(cudaDriver::cuMemcpyDtoHAsync(host, device + 32, 32, nullptr), 0);
    EXPECT_EQ(cudaDriver::cuMemcpyDtoHAsync(host, device + 48, 32, nullptr), 1) << "past the buffer's end";
    EXPECT_EQ(cudaDriver::cuStreamSynchronize(nullptr), 0);
    EXPECT_EQ(host[0], 32);
    EXPECT_EQ(host[31], 63);
    EXPECT_EQ(cudaDriver::cuMemFree(device), 0);
    EXPECT_EQ(fake.liveAllocations(), 0);
    EXPECT_EQ(cudaDriver::cuCtxPopCurrent(&popped), 0);
}

// A driver whose entry-point query gives no resolver fails the load, which the next call retries;
// a driver that reports an old version or lacks one entry leaves only those wrappers at 801.
TEST(CudaBindingLoadRetry, FailedLoadIsRetriedAndMissingEntriesAnswer801) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    FakeCudaClient fake;
    fake.reset();
    fake.hideEntry("cuGetProcAddress");
    EXPECT_EQ(cudaDriver::cuInit(0), 801);
    EXPECT_EQ(cudaDriver::cuStreamSynchronize(nullptr), 801);
    EXPECT_EQ(fake.callCount("cuGetProcAddress"), 2) << "each call tries the load again";
    EXPECT_EQ(fake.callCount("cuInit"), 0);

    fake.reset();
    fake.setDriverVersion(5000);
    fake.hideEntry("cuModuleUnload");
    EXPECT_EQ(cudaDriver::cuInit(0), 0);
    const char* name = nullptr;
    EXPECT_EQ(cudaDriver::cuGetErrorName(0, &name), 801) << "needs driver 6.0";
    EXPECT_EQ(cudaDriver::cuModuleUnload(nullptr), 801);
    EXPECT_EQ(fake.callCount("cuGetErrorName"), 0);
    EXPECT_EQ(cudaDriver::cuStreamSynchronize(nullptr), 0);
    const std::string log = fake.callLog();
    EXPECT_EQ(log.find("cuGetProcAddress cuGetErrorName"), std::string::npos) << "not asked above the version";
}

// Without cuDriverGetVersion every entry is attempted.
TEST(CudaBindingNoVersion, EveryEntryIsAttempted) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    FakeCudaClient fake;
    fake.reset();
    fake.hideEntry("cuDriverGetVersion");
    fake.setDriverVersion(1000);  // would refuse everything if it were read
    for (const WrapperCall& wrapper : everyWrapper()) {
        fake.fail(wrapper.driverName, 999, 0, 1);
        EXPECT_EQ(wrapper.call(), 999) << wrapper.driverName;
    }
}

// A driver before the 12.0 interface: no entry-point query, so entries come from the export table
// under their versioned names; every wrapped entry is within version 11080.
TEST(CudaBindingLegacy, ResolvesVersionedExportNames) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    FakeCudaClient fake;
    fake.reset();
    for (const WrapperCall& wrapper : everyWrapper()) {
        fake.fail(wrapper.driverName, 719, 0, 1);
        EXPECT_EQ(wrapper.call(), 719) << wrapper.driverName;
    }
    EXPECT_EQ(fake.callCount("cuGetProcAddress"), 0);
    for (const char* current : {"cuCtxPushCurrent_v2", "cuCtxPopCurrent_v2", "cuMemAlloc_v2", "cuMemFree_v2",
                                "cuMemcpy2DAsync_v2", "cuMemcpyDtoHAsync_v2"})
        EXPECT_EQ(fake.callCount(current), 1) << current;
    std::string log = fake.callLog();
    log.insert(0, 1, '\n');
    for (const char* legacy : {"cuCtxPushCurrent", "cuCtxPopCurrent", "cuMemAlloc", "cuMemFree", "cuMemcpy2DAsync",
                               "cuMemcpyDtoHAsync"}) {
        std::string line(1, '\n');
        line += legacy;
        EXPECT_EQ(log.find(line + "\n"), std::string::npos) << legacy << " is the old form";
        EXPECT_EQ(log.find(line + " "), std::string::npos) << legacy << " is the old form";
    }
}
