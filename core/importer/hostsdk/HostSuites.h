#pragma once
// The host's standard parameters, its memory functions, its basic suite and the suites the
// importer acquires by name and version.
//
// Layout choices (the importer uses only the first field of the standard parameters and the paths
// below; everything past them is ours):
//   imStdParms       { i32 imInterfaceVer; u32 reserved; HostPluginSuites* piSuites; }
//   HostPluginSuites { i32 piInterfaceVer; u32 reserved; HostMemoryFuncs* memFuncs;
//                      HostUtilityFuncs* utilFuncs; }
//   HostUtilityFuncs { getBasicSuite() }
// The basic suite is reached as stdParms->piSuites->utilFuncs->getBasicSuite(), the memory
// functions as stdParms->piSuites->memFuncs. Suites are tables of function pointers in the order
// given below; every suite function answers a HostSuiteError (0 = no error).
#include "importer/hostsdk/HostTypes.h"

#include <cstdint>
#include <utility>

using HostSuiteError = int32_t;
inline constexpr HostSuiteError kHostSuiteNoError = 0;
// The suite named is not offered (at that version).
inline constexpr HostSuiteError kHostSuiteErrNotFound = int32_t(0x80000001u);
// A host call that failed for want of memory.
inline constexpr HostSuiteError kHostSuiteErrOutOfMemory = int32_t(0x800A0000u);
// Any other failure of a suite call.
inline constexpr HostSuiteError kHostSuiteErrFailed = int32_t(0x80000002u);

// The host's memory functions. Sizes are in bytes.
struct HostMemoryFuncs {
    HostPtr (*newPtr)(uint64_t size);
    HostPtr (*newPtrClear)(uint64_t size);
    uint64_t (*getPtrSize)(HostPtr ptr);
    void (*disposePtr)(HostPtr ptr);
    HostHandle (*newHandle)(uint64_t size);
    HostHandle (*newHandleClear)(uint64_t size);
    uint64_t (*getHandleSize)(HostHandle handle);
    void (*disposeHandle)(HostHandle handle);
    void (*lockHandle)(HostHandle handle);
    void (*unlockHandle)(HostHandle handle);
};

// The basic suite: every other suite is acquired and released through it by name and version.
struct HostBasicSuite {
    HostSuiteError (*acquireSuite)(const char* name, int32_t version, const void** suite);
    HostSuiteError (*releaseSuite)(const char* name, int32_t version);
};

struct HostUtilityFuncs {
    HostBasicSuite* (*getBasicSuite)();
};

struct HostPluginSuites {
    int32_t piInterfaceVer;
    uint32_t reserved;
    HostMemoryFuncs* memFuncs;
    HostUtilityFuncs* utilFuncs;
};

// The standard parameters of every importer call.
struct imStdParms {
    int32_t imInterfaceVer; // the host's importer interface version
    uint32_t reserved;
    HostPluginSuites* piSuites;
};
static_assert(offsetof(imStdParms, imInterfaceVer) == 0);

// The basic suite of the host, or null when any link on the way is missing (a null stdParms
// included): a missing basic suite means every suite is unavailable.
inline HostBasicSuite* hostBasicSuite(const imStdParms* stdParms)
{
    if (stdParms == nullptr || stdParms->piSuites == nullptr || stdParms->piSuites->utilFuncs == nullptr ||
        stdParms->piSuites->utilFuncs->getBasicSuite == nullptr) {
        return nullptr;
    }
    return stdParms->piSuites->utilFuncs->getBasicSuite();
}

// The host's memory functions, or null when any link on the way is missing.
inline HostMemoryFuncs* hostMemoryFuncs(const imStdParms* stdParms)
{
    if (stdParms == nullptr || stdParms->piSuites == nullptr) {
        return nullptr;
    }
    return stdParms->piSuites->memFuncs;
}

// The importer interface version of the host, 0 without standard parameters.
inline int32_t hostInterfaceVersion(const imStdParms* stdParms)
{
    return stdParms == nullptr ? 0 : stdParms->imInterfaceVer;
}

// "MediaCore App Info Suite" 1. Function 0 fills `out` with one item: kHostAppInfoItemCode gives
// the application's four-character code (u32), kHostAppInfoItemVersion its version (three u32,
// major first).
inline constexpr const char* kHostAppInfoSuiteName = "MediaCore App Info Suite";
inline constexpr int32_t kHostAppInfoSuiteVersion = 1;
inline constexpr int32_t kHostAppInfoItemCode = 0;
inline constexpr int32_t kHostAppInfoItemVersion = 1;
struct HostAppInfoSuite {
    static constexpr const char* kName = kHostAppInfoSuiteName;
    static constexpr int32_t kVersion = kHostAppInfoSuiteVersion;
    HostSuiteError (*getAppInfo)(int32_t item, void* out);
};

// "Premiere Error Suite" 2. Function 0 shows a message: event type (kHostEventType*), title and
// text as zero-terminated UTF-8.
inline constexpr const char* kHostErrorSuiteName = "Premiere Error Suite";
inline constexpr int32_t kHostErrorSuiteVersion = 2;
struct HostErrorSuite {
    static constexpr const char* kName = kHostErrorSuiteName;
    static constexpr int32_t kVersion = kHostErrorSuiteVersion;
    HostSuiteError (*setEventString)(uint32_t eventType, const char* title, const char* text);
};

// "Premiere PPix Creator Suite" 1. Function 0 makes a frame buffer for an access mode, a host
// pixel format and bounds.
inline constexpr const char* kHostPPixCreatorSuiteName = "Premiere PPix Creator Suite";
inline constexpr int32_t kHostPPixCreatorSuiteVersion = 1;
struct HostPPixCreatorSuite {
    static constexpr const char* kName = kHostPPixCreatorSuiteName;
    static constexpr int32_t kVersion = kHostPPixCreatorSuiteVersion;
    HostSuiteError (*createPPix)(PPixHand* outPPix, int32_t accessMode, uint32_t pixelFormat,
                                 const HostRect* bounds);
};

// "Premiere PPix Cache Suite" 6. Function 0 adds a frame for (importer id, stream, frame);
// function 1 looks one up for (importer id, stream, frame, wanted formats) and stores the found
// buffer. Both take a preference block and its length (null and 0 from the importer).
inline constexpr const char* kHostPPixCacheSuiteName = "Premiere PPix Cache Suite";
inline constexpr int32_t kHostPPixCacheSuiteVersion = 6;
struct HostPPixCacheSuite {
    static constexpr const char* kName = kHostPPixCacheSuiteName;
    static constexpr int32_t kVersion = kHostPPixCacheSuiteVersion;
    HostSuiteError (*addFrameToCache)(uint32_t importerId, int32_t streamIndex, PPixHand ppix,
                                      int64_t frameIndex, const void* preferences, int32_t preferencesLength);
    HostSuiteError (*getFrameFromCache)(uint32_t importerId, int32_t streamIndex, int64_t frameIndex,
                                        int32_t formatCount, const HostFrameFormat* formats, PPixHand* outPPix,
                                        const void* preferences, int32_t preferencesLength);
};

// "Premiere PPix Suite" 1. 0 dispose; 1 pixel address for an access mode; 2 bounds; 3 row bytes;
// 4 pixel aspect ratio; 5 pixel format.
inline constexpr const char* kHostPPixSuiteName = "Premiere PPix Suite";
inline constexpr int32_t kHostPPixSuiteVersion = 1;
struct HostPPixSuite {
    static constexpr const char* kName = kHostPPixSuiteName;
    static constexpr int32_t kVersion = kHostPPixSuiteVersion;
    HostSuiteError (*dispose)(PPixHand ppix);
    HostSuiteError (*getPixels)(PPixHand ppix, int32_t accessMode, char** outPixels);
    HostSuiteError (*getBounds)(PPixHand ppix, HostRect* outBounds);
    HostSuiteError (*getRowBytes)(PPixHand ppix, int32_t* outRowBytes);
    HostSuiteError (*getPixelAspectRatio)(PPixHand ppix, uint32_t* outNumerator, uint32_t* outDenominator);
    HostSuiteError (*getPixelFormat)(PPixHand ppix, uint32_t* outPixelFormat);
};

// "Premiere PPix 2 Suite" 3. 0 buffer size in bytes; 1 the three planes of a YUV 4:2:0 planar
// buffer (address and row bytes of Y, U and V).
inline constexpr const char* kHostPPix2SuiteName = "Premiere PPix 2 Suite";
inline constexpr int32_t kHostPPix2SuiteVersion = 3;
struct HostPPix2Suite {
    static constexpr const char* kName = kHostPPix2SuiteName;
    static constexpr int32_t kVersion = kHostPPix2SuiteVersion;
    HostSuiteError (*getSize)(PPixHand ppix, uint64_t* outSize);
    HostSuiteError (*getYUV420PlanarBuffers)(PPixHand ppix, int32_t accessMode, char** outY, uint32_t* outYRowBytes,
                                             char** outU, uint32_t* outURowBytes, char** outV,
                                             uint32_t* outVRowBytes);
};

// "Premiere Time Suite" 1. Function 0: the host's ticks per second.
inline constexpr const char* kHostTimeSuiteName = "Premiere Time Suite";
inline constexpr int32_t kHostTimeSuiteVersion = 1;
struct HostTimeSuite {
    static constexpr const char* kName = kHostTimeSuiteName;
    static constexpr int32_t kVersion = kHostTimeSuiteVersion;
    HostSuiteError (*getTicksPerSecond)(int64_t* outTicksPerSecond);
};

// "MediaCore StringSuite" 1. 0 dispose a host string; 1 make one from zero-terminated UTF-8;
// 2 make one from zero-terminated UTF-16; 3 copy one out as UTF-8 (ioLength: buffer size in,
// bytes written with the terminating zero out; the size needed when the buffer is null).
inline constexpr const char* kHostStringSuiteName = "MediaCore StringSuite";
inline constexpr int32_t kHostStringSuiteVersion = 1;
struct HostStringSuite {
    static constexpr const char* kName = kHostStringSuiteName;
    static constexpr int32_t kVersion = kHostStringSuiteVersion;
    HostSuiteError (*disposeString)(HostString* string);
    HostSuiteError (*allocateFromUTF8)(const uint8_t* utf8, HostString* outString);
    HostSuiteError (*allocateFromUTF16)(const char16_t* utf16, HostString* outString);
    HostSuiteError (*copyToUTF8)(const HostString* string, uint32_t* ioLength, uint8_t* outUtf8);
};

// "Premiere Memory Manager Suite" 4. Held by every clip; the importer calls none of its functions.
// Function 0 asks the host to reserve memory for the plug-in.
inline constexpr const char* kHostMemoryManagerSuiteName = "Premiere Memory Manager Suite";
inline constexpr int32_t kHostMemoryManagerSuiteVersion = 4;
struct HostMemoryManagerSuite {
    static constexpr const char* kName = kHostMemoryManagerSuiteName;
    static constexpr int32_t kVersion = kHostMemoryManagerSuiteVersion;
    HostSuiteError (*reserveMemory)(uint32_t pluginId, uint64_t bytes);
};

// One suite acquired through the basic suite for the length of a scope. Empty (get() null) when
// the basic suite is null or the acquisition fails; error() then tells why.
template <typename Suite>
class ScopedHostSuite {
public:
    ScopedHostSuite(HostBasicSuite* basic, const char* name = Suite::kName, int32_t version = Suite::kVersion)
        : name_(name), version_(version)
    {
        if (basic == nullptr || basic->acquireSuite == nullptr) {
            error_ = kHostSuiteErrNotFound;
            return;
        }
        const void* suite = nullptr;
        error_ = basic->acquireSuite(name, version, &suite);
        if (error_ == kHostSuiteNoError && suite != nullptr) {
            basic_ = basic;
            suite_ = static_cast<const Suite*>(suite);
        } else if (error_ == kHostSuiteNoError) {
            error_ = kHostSuiteErrNotFound;
        }
    }
    explicit ScopedHostSuite(const imStdParms* stdParms) : ScopedHostSuite(hostBasicSuite(stdParms)) {}
    ~ScopedHostSuite()
    {
        if (suite_ != nullptr && basic_->releaseSuite != nullptr) {
            basic_->releaseSuite(name_, version_);
        }
    }
    ScopedHostSuite(const ScopedHostSuite&) = delete;
    ScopedHostSuite& operator=(const ScopedHostSuite&) = delete;

    const Suite* get() const { return suite_; }
    const Suite* operator->() const { return suite_; }
    explicit operator bool() const { return suite_ != nullptr; }
    HostSuiteError error() const { return error_; }

private:
    HostBasicSuite* basic_ = nullptr;
    const Suite* suite_ = nullptr;
    const char* name_;
    int32_t version_;
    HostSuiteError error_ = kHostSuiteNoError;
};

// The seven suites a clip holds from imGetInfo8 to imCloseFile, in the order they are acquired.
struct ClipHostSuites {
    const HostPPixCreatorSuite* ppixCreator = nullptr;
    const HostPPixCacheSuite* ppixCache = nullptr;
    const HostPPixSuite* ppix = nullptr;
    const HostPPix2Suite* ppix2 = nullptr;
    const HostTimeSuite* time = nullptr;
    const HostStringSuite* string = nullptr;
    const HostMemoryManagerSuite* memoryManager = nullptr;
};

namespace hostsdk_detail {
template <typename Suite>
HostSuiteError acquireInto(HostBasicSuite* basic, const Suite*& slot)
{
    slot = nullptr;
    if (basic == nullptr || basic->acquireSuite == nullptr) {
        return kHostSuiteErrNotFound;
    }
    const void* suite = nullptr;
    HostSuiteError error = basic->acquireSuite(Suite::kName, Suite::kVersion, &suite);
    if (error == kHostSuiteNoError && suite == nullptr) {
        error = kHostSuiteErrNotFound;
    }
    if (error == kHostSuiteNoError) {
        slot = static_cast<const Suite*>(suite);
    }
    return error;
}

template <typename Suite>
void releaseFrom(HostBasicSuite* basic, const Suite*& slot)
{
    if (slot != nullptr && basic != nullptr && basic->releaseSuite != nullptr) {
        basic->releaseSuite(Suite::kName, Suite::kVersion);
    }
    slot = nullptr;
}
} // namespace hostsdk_detail

// Acquires the seven suites in order; answers the bitwise OR of the seven errors (0 when all
// were acquired). A suite that fails leaves its pointer null; the others stay acquired.
inline HostSuiteError acquireClipHostSuites(HostBasicSuite* basic, ClipHostSuites& suites)
{
    using hostsdk_detail::acquireInto;
    HostSuiteError errors = 0;
    errors |= acquireInto(basic, suites.ppixCreator);
    errors |= acquireInto(basic, suites.ppixCache);
    errors |= acquireInto(basic, suites.ppix);
    errors |= acquireInto(basic, suites.ppix2);
    errors |= acquireInto(basic, suites.time);
    errors |= acquireInto(basic, suites.string);
    errors |= acquireInto(basic, suites.memoryManager);
    return errors;
}

// Releases, in the same order, every suite that was acquired, and clears the pointers.
inline void releaseClipHostSuites(HostBasicSuite* basic, ClipHostSuites& suites)
{
    using hostsdk_detail::releaseFrom;
    releaseFrom(basic, suites.ppixCreator);
    releaseFrom(basic, suites.ppixCache);
    releaseFrom(basic, suites.ppix);
    releaseFrom(basic, suites.ppix2);
    releaseFrom(basic, suites.time);
    releaseFrom(basic, suites.string);
    releaseFrom(basic, suites.memoryManager);
}
