// The fake NVIDIA CUDA driver: the driver API entry points that the core library's binding and
// FFmpeg's CUDA loader resolve, with host memory standing for device memory. Copies and kernels
// run at once on the calling thread, so every stream is always idle. Tests steer it through the
// control functions of FakeCudaControl.cpp.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FakeCudaState.h"
#include "FakeModuleImage.h"
#include "gpu/CudaDriverTypes.h"

// Answers driver calls from tables of contexts, modules, functions and buffers kept in one shared
// state. An entry point typically passes through enter(), which can return an injected failure,
// then takes the mutex, checks initialisation or the current context, and acts on the tables.
// Handles are the addresses of the fake's own objects, so they are looked up in a table before use
// where one exists. A caller runs cuInit, makes a context current, loads a module, gets a function
// and launches it. Bytes are copied and kernels run after the mutex is released.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

using fakecuda::Context;
using fakecuda::enter;
using fakecuda::Function;
using fakecuda::Module;
using fakecuda::state;

namespace {

// Success has to stay 0: the checks below are written as `if (const CUresult status = ...) return
// status;`, so every nonzero code ends the call.
constexpr CUresult kSuccess = 0;
constexpr CUresult kInvalidValue = 1;
constexpr CUresult kOutOfMemory = 2;
constexpr CUresult kNotInitialized = 3;
constexpr CUresult kInvalidDevice = 101;
constexpr CUresult kInvalidImage = 200;
constexpr CUresult kInvalidContext = 201;
constexpr CUresult kInvalidHandle = 400;
constexpr CUresult kNotFound = 500;
constexpr CUresult kLaunchFailed = 719;
constexpr CUresult kNotSupported = 801;

struct ErrorName {
    CUresult code;
    const char* name;
};

// Searched from the top by cuGetErrorName and cuGetErrorString. It also holds codes that have no
// constant above, such as 700 or 999, so a test that injects one of them with fakeCudaFail still
// gets a name for it.
constexpr ErrorName errorNames[] = {
    {0, "CUDA_SUCCESS"},
    {1, "CUDA_ERROR_INVALID_VALUE"},
    {2, "CUDA_ERROR_OUT_OF_MEMORY"},
    {3, "CUDA_ERROR_NOT_INITIALIZED"},
    {35, "CUDA_ERROR_INSUFFICIENT_DRIVER"},
    {100, "CUDA_ERROR_NO_DEVICE"},
    {101, "CUDA_ERROR_INVALID_DEVICE"},
    {200, "CUDA_ERROR_INVALID_IMAGE"},
    {201, "CUDA_ERROR_INVALID_CONTEXT"},
    {209, "CUDA_ERROR_NO_BINARY_FOR_GPU"},
    {218, "CUDA_ERROR_INVALID_PTX"},
    {400, "CUDA_ERROR_INVALID_HANDLE"},
    {500, "CUDA_ERROR_NOT_FOUND"},
    {700, "CUDA_ERROR_ILLEGAL_ADDRESS"},
    {719, "CUDA_ERROR_LAUNCH_FAILED"},
    {801, "CUDA_ERROR_NOT_SUPPORTED"},
    {802, "CUDA_ERROR_SYSTEM_NOT_READY"},
    {803, "CUDA_ERROR_SYSTEM_DRIVER_MISMATCH"},
    {804, "CUDA_ERROR_COMPAT_NOT_SUPPORTED_ON_DEVICE"},
    {999, "CUDA_ERROR_UNKNOWN"},
};

// The checks every call after cuInit makes, with the mutex held.
CUresult requireInitLocked() {
    // cuInit sets this flag and fakeCudaReset leaves it alone, so a reset does not force the code
    // under test to initialise again.
    return state().initialised ? kSuccess : kNotInitialized;
}

// Initialisation is tested first, so a call before cuInit gets 3 (not initialised), and a call
// after it without a live current context gets 201 (invalid context).
CUresult requireContextLocked() {
    if (!state().initialised) return kNotInitialized;
    return fakecuda::liveContextLocked(fakecuda::currentContext()) ? kSuccess : kInvalidContext;
}

// Tells whether a module handle may be used. The table is searched before the pointer is followed,
// so a handle that was unloaded or never issued is refused without touching its memory. A module
// that is still in the table counts as a stale use if its context is dead or has another
// generation than at load time.
bool liveModuleLocked(Module* module) {
    auto& s = state();
    if (s.modules.count(module) == 0) return false;
    if (!fakecuda::liveContextLocked(module->context) || module->context->generation != module->contextGeneration) {
        ++s.staleModuleUses;
        return false;
    }
    return true;
}

// Shared body of the allocation calls; the caller's export name goes into the log with the size as
// detail. An injected failure comes before all other checks, so it is returned even without cuInit
// or a context.
CUresult allocate(const char* name, CUdeviceptr* pointer, std::size_t bytes) {
    if (const CUresult injected = enter(name, std::to_string(bytes))) return injected;
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (const CUresult status = requireContextLocked()) return status;
    if (pointer == nullptr || bytes == 0) return kInvalidValue;
    // The size is rounded up because aligned_alloc wants a multiple of the alignment: 1000 bytes
    // become 1255 / 256 = 4 blocks, which is 1024 bytes.
    void* memory = std::aligned_alloc(256, (bytes + 255) / 256 * 256);
    if (memory == nullptr) return kOutOfMemory;
    // The table keeps the size asked for, 1000 in the example and not 1024, so the padding is not
    // recorded as part of the buffer.
    s.allocations[reinterpret_cast<std::uintptr_t>(memory)] = bytes;
    *pointer = reinterpret_cast<CUdeviceptr>(memory);
    return kSuccess;
}

CUresult release(const char* name, CUdeviceptr pointer) {
    if (const CUresult injected = enter(name)) return injected;
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (const CUresult status = requireContextLocked()) return status;
    // Only the exact start address of a live buffer is found. A second free, a null pointer or an
    // address inside a buffer gets kInvalidValue here and never reaches std::free.
    const auto found = s.allocations.find(static_cast<std::uintptr_t>(pointer));
    if (found == s.allocations.end()) return kInvalidValue;
    s.allocations.erase(found);
    std::free(reinterpret_cast<void*>(pointer));
    return kSuccess;
}

// Checks both ends of a copy; device ends must lie inside one live buffer.
CUresult checkCopyLocked(const CUDA_MEMCPY2D& copy) {
    if (const CUresult status = requireContextLocked()) return status;
    // An empty copy succeeds before its pointers and memory types are looked at. It must leave
    // here, since Height - 1 below would wrap around for a height of 0.
    if (copy.Height == 0 || copy.WidthInBytes == 0) return kSuccess;
    const auto side = [&](CUmemorytype type, const void* host, CUdeviceptr device, std::size_t x, std::size_t y,
                          std::size_t pitch) -> CUresult {
        // The size of a host buffer is not known to the driver, so a host end is only tested for
        // null.
        if (type == cudaMemoryHost) return host != nullptr ? kSuccess : kInvalidValue;
        if (type != cudaMemoryDevice) return kNotSupported;
        // With several rows, a pitch below the row width would make the rows overlap. A single row
        // never steps by the pitch, so there a smaller value is accepted.
        if (pitch < copy.WidthInBytes && copy.Height > 1) return kInvalidValue;
        // Bytes from the start of the first row to the last byte copied. The last row counts only
        // up to its end, not a full pitch: 3 rows of 100 bytes at x = 16 with pitch 512 span 2 *
        // 512 + 16 + 100 = 1140 bytes. The y offset moves the start address instead.
        const std::size_t span = (copy.Height - 1) * pitch + x + copy.WidthInBytes;
        return fakecuda::deviceRangeLocked(static_cast<std::uintptr_t>(device) + y * pitch, span) ? kSuccess
                                                                                                    : kInvalidValue;
    };
    // The source is checked first, so its error is the one reported when both ends are bad.
    if (const CUresult status =
            side(copy.srcMemoryType, copy.srcHost, copy.srcDevice, copy.srcXInBytes, copy.srcY, copy.srcPitch))
        return status;
    return side(copy.dstMemoryType, copy.dstHost, copy.dstDevice, copy.dstXInBytes, copy.dstY, copy.dstPitch);
}

// All copy calls end here, the linear ones through copyLinear. The log detail is width x height,
// for example "1920x1080", and it is left empty for a null descriptor.
CUresult copy2D(const char* name, const CUDA_MEMCPY2D* copy) {
    if (const CUresult injected = enter(name, copy != nullptr ? std::to_string(copy->WidthInBytes) + "x" +
                                                                    std::to_string(copy->Height)
                                                              : std::string()))
        return injected;
    if (copy == nullptr) return kInvalidValue;
    {
        // The mutex covers the check only, so large copies on several threads do not wait for each
        // other. In return, the caller must keep both buffers allocated until the call is back.
        std::lock_guard<std::mutex> lock(state().mutex);
        if (const CUresult status = checkCopyLocked(*copy)) return status;
    }
    // Anything but host memory can be taken as device memory here, because checkCopyLocked has
    // refused other types for every copy that has bytes to move.
    const auto* source = copy->srcMemoryType == cudaMemoryHost ? static_cast<const std::uint8_t*>(copy->srcHost)
                                                                : reinterpret_cast<const std::uint8_t*>(copy->srcDevice);
    auto* destination = copy->dstMemoryType == cudaMemoryHost ? static_cast<std::uint8_t*>(copy->dstHost)
                                                               : reinterpret_cast<std::uint8_t*>(copy->dstDevice);
    // Rows are copied in rising order, and only WidthInBytes of each, so the bytes between the
    // rows in the destination keep their values. memmove allows source and destination of one row
    // to overlap.
    for (std::size_t row = 0; row < copy->Height; ++row) {
        std::memmove(destination + (copy->dstY + row) * copy->dstPitch + copy->dstXInBytes,
                     source + (copy->srcY + row) * copy->srcPitch + copy->srcXInBytes, copy->WidthInBytes);
    }
    return kSuccess;
}

// Describes a linear copy as a single row, so it gets the same checks as a 2D copy. It does not
// call enter() itself, as copy2D does so and the call would be logged twice. A copy of 4096 bytes
// is logged as "4096x1".
CUresult copyLinear(const char* name, void* destination, CUmemorytype destinationType, const void* source,
                    CUmemorytype sourceType, std::size_t bytes) {
    CUDA_MEMCPY2D copy{};
    copy.srcMemoryType = sourceType;
    // The same address goes into the host and the device field; copy2D reads only the one that the
    // memory type selects.
    copy.srcHost = source;
    copy.srcDevice = reinterpret_cast<CUdeviceptr>(source);
    copy.srcPitch = bytes;
    copy.dstMemoryType = destinationType;
    copy.dstHost = destination;
    copy.dstDevice = reinterpret_cast<CUdeviceptr>(destination);
    copy.dstPitch = bytes;
    copy.WidthInBytes = bytes;
    copy.Height = 1;
    return copy2D(name, &copy);
}

// The image as the driver reads it: the caller's bytes, or a copy with the test's patches.
fakecuda::ModuleImage readImageLocked(const void* image) {
    auto& s = state();
    const auto* bytes = static_cast<const std::uint8_t*>(image);
    // The loading calls pass no length, so the size of the copy has to come from the image itself.
    // Without patches, or when fatBinaryBytes gives 0, the image is read in place with SIZE_MAX as
    // its limit.
    const std::size_t claimed = s.imagePatches.empty() ? 0 : fakecuda::fatBinaryBytes(bytes);
    if (claimed == 0) return fakecuda::readModuleImage(bytes, SIZE_MAX, s.computeCapability);
    // This copy is gone when the function returns, so the ModuleImage must not keep pointers into
    // it.
    std::vector<std::uint8_t> copy(bytes, bytes + claimed);
    // Patches are applied in the order they were added, so a later one wins where two overlap.
    // Bytes beyond the end are dropped: in an image of 100 bytes, a patch of 4 bytes at offset 98
    // changes only bytes 98 and 99.
    for (const fakecuda::ImagePatch& patch : s.imagePatches)
        for (std::size_t i = 0; i < patch.bytes.size() && patch.offset + i < copy.size(); ++i)
            copy[patch.offset + i] = patch.bytes[i];
    return fakecuda::readModuleImage(copy.data(), copy.size(), s.computeCapability);
}

// Shared body of the two load calls. It reads the image for the compute capability now set, ties
// the new module to the current context and hands out its address as the handle.
CUresult loadModule(const char* name, CUmodule* module, const void* image) {
    if (const CUresult injected = enter(name)) return injected;
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (const CUresult status = requireContextLocked()) return status;
    if (module == nullptr || image == nullptr) return kInvalidValue;
    fakecuda::ModuleImage read = readImageLocked(image);
    if (read.result != kSuccess) {
        // The reason is added to the newest log line, the one enter() wrote for this call, so a
        // test can see from the log why an image was refused.
        s.log.back() += " refused=" + std::to_string(read.result);
        return read.result;
    }
    auto loaded = std::make_unique<Module>();
    loaded->entries = std::move(read.kernels);
    loaded->context = fakecuda::currentContext();
    // liveModuleLocked compares this number later; being alive is not enough for a context to keep
    // its modules usable.
    loaded->contextGeneration = loaded->context->generation;
    s.log.back() += " " + read.chosen + " entries=" + std::to_string(loaded->entries.size());
    *module = reinterpret_cast<CUmodule>(loaded.get());
    // From here the table holds the module as a plain pointer, and cuModuleUnload deletes it.
    s.modules.insert(loaded.release());
    return kSuccess;
}

CUresult pushContext(const char* name, CUcontext context) {
    if (const CUresult injected = enter(name)) return injected;
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (const CUresult status = requireInitLocked()) return status;
    auto* fake = reinterpret_cast<Context*>(context);
    // A dead context is counted for fakeCudaDeadContextPushes and refused, so it never gets onto
    // the stack by this way. The same live context may be pushed more than once, and each push
    // then needs its own pop.
    if (!fakecuda::liveContextLocked(fake)) {
        ++s.deadContextPushes;
        return kInvalidContext;
    }
    fakecuda::threadContexts().push_back(fake);
    return kSuccess;
}

// Takes the top context off the stack and hands it back if the caller wants it; a null output is
// allowed. The context is not tested for being alive, so a destroyed one can still be popped. An
// empty stack gives kInvalidContext.
CUresult popContext(const char* name, CUcontext* context) {
    if (const CUresult injected = enter(name)) return injected;
    std::lock_guard<std::mutex> lock(state().mutex);
    if (const CUresult status = requireInitLocked()) return status;
    auto& stack = fakecuda::threadContexts();
    if (stack.empty()) return kInvalidContext;
    if (context != nullptr) *context = reinterpret_cast<CUcontext>(stack.back());
    stack.pop_back();
    return kSuccess;
}

// Log entry, injected failure and initialisation check for calls that need no current context. The
// mutex is free again on return, so a caller that reads the state afterwards must lock it itself.
CUresult simple(const char* name) {
    if (const CUresult injected = enter(name)) return injected;
    std::lock_guard<std::mutex> lock(state().mutex);
    return requireInitLocked();
}

}  // namespace

// --- initialisation, version, entry points ---------------------------------------------------

FAKE_EXPORT CUresult cuInit(unsigned flags) {
    // An injected failure returns before the flag is set, so the driver stays uninitialised if it
    // was so before, and a later cuInit can still succeed.
    if (const CUresult injected = enter("cuInit")) return injected;
    if (flags != 0) return kInvalidValue;
    std::lock_guard<std::mutex> lock(state().mutex);
    state().initialised = true;
    return kSuccess;
}

FAKE_EXPORT CUresult cuDriverGetVersion(int* version) {
    // There is no initialisation check here, so the version can be asked for before cuInit.
    if (const CUresult injected = enter("cuDriverGetVersion")) return injected;
    if (version == nullptr) return kInvalidValue;
    std::lock_guard<std::mutex> lock(state().mutex);
    *version = state().driverVersion;
    return kSuccess;
}

// Works without cuInit, so a failed initialisation can be named too. The text is a string literal
// that the caller must not free. An unknown code sets the name to null and returns kInvalidValue.
FAKE_EXPORT CUresult cuGetErrorName(CUresult error, const char** name) {
    if (const CUresult injected = enter("cuGetErrorName")) return injected;
    if (name == nullptr) return kInvalidValue;
    for (const ErrorName& known : errorNames) {
        if (known.code == error) {
            *name = known.name;
            return kSuccess;
        }
    }
    *name = nullptr;
    return kInvalidValue;
}

FAKE_EXPORT CUresult cuGetErrorString(CUresult error, const char** text) {
    if (const CUresult injected = enter("cuGetErrorString")) return injected;
    if (text == nullptr) return kInvalidValue;
    for (const ErrorName& known : errorNames) {
        // The text is the same identifier that cuGetErrorName gives, not a sentence.
        if (known.code == error) {
            *text = known.name;
            return kSuccess;
        }
    }
    *text = nullptr;
    return kInvalidValue;
}

// --- devices ---------------------------------------------------------------------------------

FAKE_EXPORT CUresult cuDeviceGetCount(int* count) {
    if (const CUresult status = simple("cuDeviceGetCount")) return status;
    if (count == nullptr) return kInvalidValue;
    *count = 1;
    return kSuccess;
}

FAKE_EXPORT CUresult cuDeviceGet(CUdevice* device, int ordinal) {
    if (const CUresult status = simple("cuDeviceGet")) return status;
    if (device == nullptr) return kInvalidValue;
    // The single device has ordinal 0 and handle 0, which is why the calls below compare their
    // device argument with 0.
    if (ordinal != 0) return kInvalidDevice;
    *device = 0;
    return kSuccess;
}

FAKE_EXPORT CUresult cuDeviceGetAttribute(int* value, int attribute, CUdevice device) {
    if (const CUresult status = simple("cuDeviceGetAttribute")) return status;
    if (value == nullptr) return kInvalidValue;
    if (device != 0) return kInvalidDevice;
    int capability = 0;
    {
        // simple() has already released the mutex, so it can be taken again here; the value is
        // copied out and the switch runs without the lock.
        std::lock_guard<std::mutex> lock(state().mutex);
        capability = state().computeCapability;
    }
    switch (attribute) {
        case 14: *value = 512; break;  // texture alignment
        case 16: *value = 1; break;    // multiprocessors
        case 41: *value = 1; break;    // unified addressing
        case 51: *value = 32; break;   // texture pitch alignment
        // The capability is held as one number: 75 gives major 75 / 10 = 7 here and minor 75 % 10
        // = 5 in the next case.
        case 75: *value = capability / 10; break;  // compute capability major
        case 76: *value = capability % 10; break;  // compute capability minor
        // An attribute not listed above reads as 0 with success, so a caller cannot tell it from a
        // real zero.
        default: *value = 0; break;
    }
    return kSuccess;
}

FAKE_EXPORT CUresult cuDeviceGetName(char* name, int length, CUdevice device) {
    if (const CUresult status = simple("cuDeviceGetName")) return status;
    // A negative length must be refused before the cast below, which would turn it into a huge
    // size.
    if (name == nullptr || length <= 0) return kInvalidValue;
    if (device != 0) return kInvalidDevice;
    // snprintf cuts the name to fit and always ends it: a length of 7 gives "Zelkor" and the
    // terminator.
    std::snprintf(name, static_cast<std::size_t>(length), "%s", "Zelkor test CUDA device");
    return kSuccess;
}

FAKE_EXPORT CUresult cuDeviceGetUuid(void* uuid, CUdevice device) {
    if (const CUresult status = simple("cuDeviceGetUuid")) return status;
    if (uuid == nullptr) return kInvalidValue;
    if (device != 0) return kInvalidDevice;
    // Writes exactly 16 bytes, so the caller's buffer must hold that many. The value is fixed, so
    // repeated calls agree.
    std::memset(uuid, 0x5a, 16);
    return kSuccess;
}

FAKE_EXPORT CUresult cuDeviceComputeCapability(int* major, int* minor, CUdevice device) {
    if (const CUresult status = simple("cuDeviceComputeCapability")) return status;
    if (major == nullptr || minor == nullptr) return kInvalidValue;
    if (device != 0) return kInvalidDevice;
    *major = 7;
    *minor = 5;
    return kSuccess;
}

// --- contexts --------------------------------------------------------------------------------

FAKE_EXPORT CUresult cuCtxCreate_v2(CUcontext* context, unsigned, CUdevice device) {
    if (const CUresult injected = enter("cuCtxCreate_v2")) return injected;
    std::lock_guard<std::mutex> lock(state().mutex);
    if (const CUresult status = requireInitLocked()) return status;
    if (context == nullptr) return kInvalidValue;
    if (device != 0) return kInvalidDevice;
    Context* created = fakecuda::newContextLocked();
    // The new context becomes current at once, on top of whatever was current before. A caller
    // that does not want this has to pop it.
    fakecuda::threadContexts().push_back(created);
    *context = reinterpret_cast<CUcontext>(created);
    return kSuccess;
}

FAKE_EXPORT CUresult cuCtxDestroy_v2(CUcontext context) {
    if (const CUresult injected = enter("cuCtxDestroy_v2")) return injected;
    std::lock_guard<std::mutex> lock(state().mutex);
    if (const CUresult status = requireInitLocked()) return status;
    auto* fake = reinterpret_cast<Context*>(context);
    // The liveness test comes first, so destroying the same context twice gives kInvalidContext
    // the second time.
    if (!fakecuda::liveContextLocked(fake)) return kInvalidContext;
    fakecuda::destroyContextLocked(fake);
    return kSuccess;
}

FAKE_EXPORT CUresult cuCtxSetLimit(int, std::size_t) {
    return simple("cuCtxSetLimit");
}

FAKE_EXPORT CUresult cuCtxGetDevice(CUdevice* device) {
    if (const CUresult injected = enter("cuCtxGetDevice")) return injected;
    std::lock_guard<std::mutex> lock(state().mutex);
    // Unlike cuDeviceGet, this asks about the current context and therefore fails without a live
    // one.
    if (const CUresult status = requireContextLocked()) return status;
    if (device == nullptr) return kInvalidValue;
    *device = 0;
    return kSuccess;
}

FAKE_EXPORT CUresult cuCtxPushCurrent_v2(CUcontext context) {
    return pushContext("cuCtxPushCurrent_v2", context);
}

FAKE_EXPORT CUresult cuCtxPopCurrent_v2(CUcontext* context) {
    return popContext("cuCtxPopCurrent_v2", context);
}

// The forms of drivers before 4.0; a caller that names the current interface never gets these.
FAKE_EXPORT CUresult cuCtxPushCurrent(CUcontext context) {
    return pushContext("cuCtxPushCurrent", context);
}

FAKE_EXPORT CUresult cuCtxPopCurrent(CUcontext* context) {
    return popContext("cuCtxPopCurrent", context);
}

// Hands out the one shared primary context and adds a reference. Unlike cuCtxCreate_v2 it does not
// make the context current, so the caller must push it before calls that need one.
FAKE_EXPORT CUresult cuDevicePrimaryCtxRetain(CUcontext* context, CUdevice device) {
    if (const CUresult injected = enter("cuDevicePrimaryCtxRetain")) return injected;
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (const CUresult status = requireInitLocked()) return status;
    if (context == nullptr) return kInvalidValue;
    if (device != 0) return kInvalidDevice;
    // The alive test matters because cuCtxDestroy_v2 accepts this context too; after that, the
    // next retain has to build a new one.
    if (s.primaryContext == nullptr || !s.primaryContext->alive) {
        s.primaryContext = fakecuda::newContextLocked();
        s.primaryContext->primary = true;
    }
    ++s.primaryContext->primaryReferences;
    *context = reinterpret_cast<CUcontext>(s.primaryContext);
    return kSuccess;
}

FAKE_EXPORT CUresult cuDevicePrimaryCtxRelease(CUdevice device) {
    if (const CUresult injected = enter("cuDevicePrimaryCtxRelease")) return injected;
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (const CUresult status = requireInitLocked()) return status;
    if (device != 0) return kInvalidDevice;
    if (s.primaryContext == nullptr || !s.primaryContext->alive) return kInvalidContext;
    // Only the release that brings the count to 0 destroys the context: from 2, the first release
    // leaves 1 and the context stays alive, the second destroys it.
    if (--s.primaryContext->primaryReferences == 0) {
        fakecuda::destroyContextLocked(s.primaryContext);
        // With the pointer cleared, one release too many gets kInvalidContext and the next retain
        // starts with a new context.
        s.primaryContext = nullptr;
    }
    return kSuccess;
}

FAKE_EXPORT CUresult cuDevicePrimaryCtxSetFlags(CUdevice, unsigned) {
    // The flags are not stored, which is why cuDevicePrimaryCtxGetState reports 0 for them.
    return simple("cuDevicePrimaryCtxSetFlags");
}

FAKE_EXPORT CUresult cuDevicePrimaryCtxGetState(CUdevice, unsigned* flags, int* active) {
    if (const CUresult injected = enter("cuDevicePrimaryCtxGetState")) return injected;
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (const CUresult status = requireInitLocked()) return status;
    // Either output may be null if the caller does not want it.
    if (flags != nullptr) *flags = 0;
    if (active != nullptr) *active = s.primaryContext != nullptr && s.primaryContext->alive ? 1 : 0;
    return kSuccess;
}

FAKE_EXPORT CUresult cuDevicePrimaryCtxReset(CUdevice) {
    return simple("cuDevicePrimaryCtxReset");
}

// --- memory ----------------------------------------------------------------------------------

FAKE_EXPORT CUresult cuMemAlloc_v2(CUdeviceptr* pointer, std::size_t bytes) {
    // Each export passes its own full name, so the log and an exact-name count can tell the
    // variants apart, while a failure set for the base name covers them together.
    return allocate("cuMemAlloc_v2", pointer, bytes);
}

FAKE_EXPORT CUresult cuMemAlloc(CUdeviceptr* pointer, std::size_t bytes) {
    return allocate("cuMemAlloc", pointer, bytes);
}

FAKE_EXPORT CUresult cuMemAllocManaged(CUdeviceptr* pointer, std::size_t bytes, unsigned) {
    return allocate("cuMemAllocManaged", pointer, bytes);
}

FAKE_EXPORT CUresult cuMemAllocPitch_v2(CUdeviceptr* pointer, std::size_t* pitch, std::size_t widthBytes,
                                        std::size_t height, unsigned) {
    if (pitch == nullptr) return kInvalidValue;
    *pitch = (widthBytes + 255) / 256 * 256;
    // The pitch is the width rounded up to 256: a width of 1920 gives 2175 / 256 = 8 blocks, so
    // 2048, and 1080 rows take 2211840 bytes. That total is what the log shows. A width or height
    // of 0 makes the total 0, which allocate() refuses.
    return allocate("cuMemAllocPitch_v2", pointer, *pitch * height);
}

FAKE_EXPORT CUresult cuMemFree_v2(CUdeviceptr pointer) {
    return release("cuMemFree_v2", pointer);
}

FAKE_EXPORT CUresult cuMemFree(CUdeviceptr pointer) {
    return release("cuMemFree", pointer);
}

FAKE_EXPORT CUresult cuMemsetD8Async(CUdeviceptr destination, unsigned char value, std::size_t count, CUstream) {
    if (const CUresult injected = enter("cuMemsetD8Async")) return injected;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (const CUresult status = requireContextLocked()) return status;
        // The whole range must lie in a live buffer before a byte is written. As in copy2D, the
        // fill itself runs after the mutex is released, so the buffer must stay allocated until
        // the call returns.
        if (!fakecuda::deviceRangeLocked(static_cast<std::uintptr_t>(destination), count)) return kInvalidValue;
    }
    std::memset(reinterpret_cast<void*>(destination), value, count);
    return kSuccess;
}

FAKE_EXPORT CUresult cuMemcpy2D_v2(const CUDA_MEMCPY2D* copy) {
    return copy2D("cuMemcpy2D_v2", copy);
}

FAKE_EXPORT CUresult cuMemcpy2DAsync_v2(const CUDA_MEMCPY2D* copy, CUstream) {
    return copy2D("cuMemcpy2DAsync_v2", copy);
}

FAKE_EXPORT CUresult cuMemcpy2DAsync(const CUDA_MEMCPY2D* copy, CUstream) {
    return copy2D("cuMemcpy2DAsync", copy);
}

FAKE_EXPORT CUresult cuMemcpy(CUdeviceptr destination, CUdeviceptr source, std::size_t bytes) {
    // Both addresses are taken as device memory, so a plain host pointer fails the range check
    // instead of being copied.
    return copyLinear("cuMemcpy", reinterpret_cast<void*>(destination), cudaMemoryDevice,
                      reinterpret_cast<const void*>(source), cudaMemoryDevice, bytes);
}

FAKE_EXPORT CUresult cuMemcpyAsync(CUdeviceptr destination, CUdeviceptr source, std::size_t bytes, CUstream) {
    return copyLinear("cuMemcpyAsync", reinterpret_cast<void*>(destination), cudaMemoryDevice,
                      reinterpret_cast<const void*>(source), cudaMemoryDevice, bytes);
}

FAKE_EXPORT CUresult cuMemcpyHtoD_v2(CUdeviceptr destination, const void* source, std::size_t bytes) {
    return copyLinear("cuMemcpyHtoD_v2", reinterpret_cast<void*>(destination), cudaMemoryDevice, source,
                      cudaMemoryHost, bytes);
}

FAKE_EXPORT CUresult cuMemcpyHtoDAsync_v2(CUdeviceptr destination, const void* source, std::size_t bytes, CUstream) {
    return copyLinear("cuMemcpyHtoDAsync_v2", reinterpret_cast<void*>(destination), cudaMemoryDevice, source,
                      cudaMemoryHost, bytes);
}

FAKE_EXPORT CUresult cuMemcpyDtoH_v2(void* destination, CUdeviceptr source, std::size_t bytes) {
    // The destination is host memory and only tested for null, so the caller must provide at least
    // `bytes` bytes; the source has to lie inside a live buffer.
    return copyLinear("cuMemcpyDtoH_v2", destination, cudaMemoryHost, reinterpret_cast<const void*>(source),
                      cudaMemoryDevice, bytes);
}

FAKE_EXPORT CUresult cuMemcpyDtoHAsync_v2(void* destination, CUdeviceptr source, std::size_t bytes, CUstream) {
    return copyLinear("cuMemcpyDtoHAsync_v2", destination, cudaMemoryHost, reinterpret_cast<const void*>(source),
                      cudaMemoryDevice, bytes);
}

FAKE_EXPORT CUresult cuMemcpyDtoHAsync(void* destination, CUdeviceptr source, std::size_t bytes, CUstream) {
    return copyLinear("cuMemcpyDtoHAsync", destination, cudaMemoryHost, reinterpret_cast<const void*>(source),
                      cudaMemoryDevice, bytes);
}

FAKE_EXPORT CUresult cuMemcpyDtoD_v2(CUdeviceptr destination, CUdeviceptr source, std::size_t bytes) {
    return copyLinear("cuMemcpyDtoD_v2", reinterpret_cast<void*>(destination), cudaMemoryDevice,
                      reinterpret_cast<const void*>(source), cudaMemoryDevice, bytes);
}

FAKE_EXPORT CUresult cuMemcpyDtoDAsync_v2(CUdeviceptr destination, CUdeviceptr source, std::size_t bytes, CUstream) {
    return copyLinear("cuMemcpyDtoDAsync_v2", reinterpret_cast<void*>(destination), cudaMemoryDevice,
                      reinterpret_cast<const void*>(source), cudaMemoryDevice, bytes);
}

// --- streams and events: all work is already done when it is enqueued -------------------------

FAKE_EXPORT CUresult cuStreamCreate(CUstream* stream, unsigned) {
    if (const CUresult status = simple("cuStreamCreate")) return status;
    // A stream is one heap byte that serves only as a distinct, non-null handle. The caller owns
    // it and gives it back with cuStreamDestroy_v2.
    if (stream == nullptr) return kInvalidValue;
    *stream = reinterpret_cast<CUstream>(new char(0));
    return kSuccess;
}

FAKE_EXPORT CUresult cuStreamDestroy_v2(CUstream stream) {
    if (const CUresult status = simple("cuStreamDestroy_v2")) return status;
    // Streams are kept in no table, so the handle is not checked: it must come from cuStreamCreate
    // and be destroyed once. A null handle does nothing.
    delete reinterpret_cast<char*>(stream);
    return kSuccess;
}

FAKE_EXPORT CUresult cuStreamQuery(CUstream) {
    // The stream argument is not read, so the default (null) stream is accepted as well.
    return simple("cuStreamQuery");
}

FAKE_EXPORT CUresult cuStreamSynchronize(CUstream) {
    return simple("cuStreamSynchronize");
}

using StreamCallback = void (*)(CUstream, CUresult, void*);

FAKE_EXPORT CUresult cuStreamAddCallback(CUstream stream, StreamCallback callback, void* user, unsigned) {
    if (const CUresult status = simple("cuStreamAddCallback")) return status;
    if (callback == nullptr) return kInvalidValue;
    // The callback runs on the calling thread before this function returns. simple() has released
    // the mutex by then, so the callback may call the driver again. The caller must not hold a
    // lock that the callback also takes.
    callback(stream, kSuccess, user);
    return kSuccess;
}

FAKE_EXPORT CUresult cuEventCreate(void** event, unsigned) {
    if (const CUresult status = simple("cuEventCreate")) return status;
    // Events work like streams: one heap byte as the handle, released with cuEventDestroy_v2.
    if (event == nullptr) return kInvalidValue;
    *event = new char(0);
    return kSuccess;
}

FAKE_EXPORT CUresult cuEventDestroy_v2(void* event) {
    if (const CUresult status = simple("cuEventDestroy_v2")) return status;
    delete static_cast<char*>(event);
    return kSuccess;
}

FAKE_EXPORT CUresult cuEventSynchronize(void*) {
    return simple("cuEventSynchronize");
}

FAKE_EXPORT CUresult cuEventQuery(void*) {
    // Recording leaves no trace in the event, so a query also succeeds for an event that was never
    // recorded.
    return simple("cuEventQuery");
}

FAKE_EXPORT CUresult cuEventRecord(void*, CUstream) {
    return simple("cuEventRecord");
}

// --- modules and kernels ---------------------------------------------------------------------

FAKE_EXPORT CUresult cuModuleLoadData(CUmodule* module, const void* image) {
    return loadModule("cuModuleLoadData", module, image);
}

FAKE_EXPORT CUresult cuModuleLoadDataEx(CUmodule* module, const void* image, unsigned, CUjit_option*, void**) {
    // The options and their values are ignored: none are read, and no output such as a log buffer
    // is filled in.
    return loadModule("cuModuleLoadDataEx", module, image);
}

FAKE_EXPORT CUresult cuModuleUnload(CUmodule module) {
    if (const CUresult injected = enter("cuModuleUnload")) return injected;
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (const CUresult status = requireContextLocked()) return status;
    auto* fake = reinterpret_cast<Module*>(module);
    if (!liveModuleLocked(fake)) return kInvalidHandle;
    // The module's functions have to go first, as they point to it. Once they are out of the
    // table, a launch with one of their handles is refused as unknown instead of following a
    // dangling pointer.
    for (auto it = s.functions.begin(); it != s.functions.end();) {
        if ((*it)->module == fake) {
            delete *it;
            // erase() returns the next position; the old iterator is no longer valid after it.
            it = s.functions.erase(it);
        } else {
            ++it;
        }
    }
    s.modules.erase(fake);
    delete fake;
    return kSuccess;
}

FAKE_EXPORT CUresult cuModuleGetFunction(CUfunction* function, CUmodule module, const char* name) {
    if (const CUresult injected = enter("cuModuleGetFunction", name != nullptr ? name : "")) return injected;
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Only initialisation is needed here, not a current context; the context that counts is the
    // module's own, which liveModuleLocked checks.
    if (const CUresult status = requireInitLocked()) return status;
    auto* fake = reinterpret_cast<Module*>(module);
    if (function == nullptr || name == nullptr) return kInvalidValue;
    if (!liveModuleLocked(fake)) return kInvalidHandle;
    // The name must be among the entries read from the image, so a kernel the fake could run is
    // still not found if the image lacks it.
    if (std::find(fake->entries.begin(), fake->entries.end(), name) == fake->entries.end()) return kNotFound;
    // Each call makes a new handle, even for the same name, and it lives until the module is
    // unloaded. The kernel pointer may be null if there is no CPU version; the lookup succeeds all
    // the same and only cuLaunchKernel fails.
    auto* found = new Function{fake, name, findFakeCudaKernel(name)};
    s.functions.insert(found);
    *function = reinterpret_cast<CUfunction>(found);
    return kSuccess;
}

FAKE_EXPORT CUresult cuModuleGetGlobal(CUdeviceptr*, std::size_t*, CUmodule, const char* name) {
    if (const CUresult injected = enter("cuModuleGetGlobal", name != nullptr ? name : "")) return injected;
    // No module has globals here. The outputs are left untouched, and neither initialisation nor
    // the handle is checked.
    return kNotFound;
}

FAKE_EXPORT CUresult cuLaunchKernel(CUfunction function, unsigned gridX, unsigned gridY, unsigned gridZ,
                                    unsigned blockX, unsigned blockY, unsigned blockZ, unsigned, CUstream,
                                    void** params, void** extra) {
    auto* fake = reinterpret_cast<Function*>(function);
    const FakeCudaKernel* kernel = nullptr;
    {
        auto& s = state();
        std::unique_lock<std::mutex> lock(s.mutex);
        // The handle is looked up before its name is read, so an unloaded function is logged as
        // "?" and its memory is not touched.
        const bool known = s.functions.count(fake) != 0;
        const std::string detail = (known ? fake->name : std::string("?")) + " grid=" + std::to_string(gridX) + "x" +
                                   std::to_string(gridY) + "x" + std::to_string(gridZ) + " block=" +
                                   std::to_string(blockX) + "x" + std::to_string(blockY) + "x" + std::to_string(blockZ);
        // enter() must run without the mutex held, as in the other entry points, so the lock is
        // given up for the call and taken again for the checks.
        lock.unlock();
        if (const CUresult injected = enter("cuLaunchKernel", detail)) return injected;
        lock.lock();
        if (const CUresult status = requireContextLocked()) return status;
        if (!known || !liveModuleLocked(fake->module)) return kInvalidHandle;
        // Arguments are accepted only as the params array; the packed form in `extra` is refused.
        if (params == nullptr || extra != nullptr) return kInvalidValue;
        // Every dimension must be at least 1, and a block may have at most 1024 threads: 32x32x1
        // is exactly 1024 and passes, 32x33x1 is 1056 and is refused.
        if (gridX == 0 || gridY == 0 || gridZ == 0 || blockX == 0 || blockY == 0 || blockZ == 0 ||
            blockX * blockY * blockZ > 1024)
            return kInvalidValue;
        // Copied out under the lock, because another thread may unload the module and delete the
        // function object once the lock is gone.
        kernel = fake->kernel;
        if (kernel == nullptr) return kLaunchFailed;  // a kernel this fake cannot run on the CPU
        // Reached only when every check has passed, so refused launches are not counted. The count
        // goes up before the kernel has run.
        ++s.launchedKernels;
    }
    FakeCudaLaunchShape shape;
    shape.gridX = gridX;
    shape.gridY = gridY;
    shape.gridZ = gridZ;
    shape.blockX = blockX;
    shape.blockY = blockY;
    shape.blockZ = blockZ;
    // Runs the whole grid on this thread without the mutex, so other threads can use the driver
    // meanwhile. The output is complete when the call returns, and the buffers must not be freed
    // before that.
    kernel->launch(shape, params);
    return kSuccess;
}

// --- what FFmpeg resolves but these tests never run --------------------------------------------

#define FAKE_UNSUPPORTED(name, ...)                     \
    FAKE_EXPORT CUresult name(__VA_ARGS__) {            \
        if (const CUresult injected = enter(#name)) return injected; \
        return kNotSupported;                           \
    }

// These exports exist so that looking up their names succeeds. The macro logs each call under its
// own name through #name and returns 801 (not supported), without asking for cuInit, unless a test
// has injected another code. The parameters are unnamed because none is read.
FAKE_UNSUPPORTED(cuLinkCreate, unsigned, CUjit_option*, void**, void**)
FAKE_UNSUPPORTED(cuLinkAddData, void*, int, void*, std::size_t, const char*, unsigned, CUjit_option*, void**)
FAKE_UNSUPPORTED(cuLinkComplete, void*, void**, std::size_t*)
FAKE_UNSUPPORTED(cuLinkDestroy, void*)
FAKE_UNSUPPORTED(cuTexObjectCreate, unsigned long long*, const void*, const void*, const void*)
FAKE_UNSUPPORTED(cuTexObjectDestroy, unsigned long long)
FAKE_UNSUPPORTED(cuGLGetDevices_v2, unsigned*, CUdevice*, unsigned, int)
FAKE_UNSUPPORTED(cuGraphicsGLRegisterImage, void**, unsigned, unsigned, unsigned)
FAKE_UNSUPPORTED(cuGraphicsUnregisterResource, void*)
FAKE_UNSUPPORTED(cuGraphicsMapResources, unsigned, void**, CUstream)
FAKE_UNSUPPORTED(cuGraphicsUnmapResources, unsigned, void**, CUstream)
FAKE_UNSUPPORTED(cuGraphicsSubResourceGetMappedArray, CUarray*, void*, unsigned, unsigned)
FAKE_UNSUPPORTED(cuGraphicsResourceGetMappedPointer_v2, CUdeviceptr*, std::size_t*, void*)
FAKE_UNSUPPORTED(cuArray3DCreate_v2, CUarray*, const void*)
FAKE_UNSUPPORTED(cuArrayDestroy, CUarray)
