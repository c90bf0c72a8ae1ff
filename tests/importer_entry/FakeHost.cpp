/*
 * Implements the host side of the plug-in interface as plain functions that work on one
 * process-wide FakeHost. The constructor links them into the tables reachable from the standard
 * parameters: memory functions directly, and the suites by name through the basic suite. The
 * callbacks get no context argument, so they find their state through FakeHost::instance().
 * Callbacks and public methods share one non-recursive mutex, so code that holds it must not call
 * another function that locks it. Tests set the application and the refused suites before a call,
 * then read back messages, suite balances and live blocks.
 */
#include "FakeHost.h"

#include <cstdlib>
#include <cstring>

namespace zeltest {
namespace {

FakeHost& host() { return FakeHost::instance(); }

HostPtr hostNewPtr(std::uint64_t size) {
    // Size 0 still allocates one byte, so that an empty block has an address of its own to record
    // and dispose.
    char* ptr = static_cast<char*>(std::malloc(size ? size : 1));
    std::lock_guard lock(host().mutex);
    host().pointers.insert(ptr);
    return ptr;
}
HostPtr hostNewPtrClear(std::uint64_t size) {
    char* ptr = hostNewPtr(size);
    std::memset(ptr, 0, size);
    return ptr;
}
// The fake host records addresses, not sizes, so it answers 0 for any block.
std::uint64_t hostGetPtrSize(HostPtr) { return 0; }
void hostDisposePtr(HostPtr ptr) {
    if (!ptr) return;
    {
        std::lock_guard lock(host().mutex);
        // The address leaves the set before it is freed. In the other order, another thread could
        // be given the same address by malloc and record it, and this erase would then remove the
        // new block's entry.
        host().pointers.erase(ptr);
    }
    std::free(ptr);
}
// Two allocations make one handle: the master pointer and the zeroed block it points to. Only the
// outer address is recorded, so liveHandles counts each handle once.
HostHandle hostNewHandleClear(std::uint64_t size) {
    auto* handle = static_cast<char**>(std::malloc(sizeof(char*)));
    *handle = static_cast<char*>(std::calloc(1, size ? size : 1));
    std::lock_guard lock(host().mutex);
    host().handles.insert(handle);
    return handle;
}
std::uint64_t hostGetHandleSize(HostHandle) { return 0; }
void hostDisposeHandle(HostHandle handle) {
    if (!handle) return;
    {
        std::lock_guard lock(host().mutex);
        host().handles.erase(handle);
    }
    // The block goes first, because its address is stored in the master pointer freed next.
    std::free(*handle);
    std::free(handle);
}
// Locking has nothing to do, since no function here moves the block of a handle.
void hostLockHandle(HostHandle) {}
void hostUnlockHandle(HostHandle) {}

// Copies 4 bytes for the application code or 12 for the three version numbers, so the caller's
// buffer must fit the item asked for. Another item fails and leaves the buffer untouched.
HostSuiteError getAppInfo(std::int32_t item, void* out) {
    std::lock_guard lock(host().mutex);
    if (item == kHostAppInfoItemCode) {
        std::memcpy(out, &host().appCode, sizeof host().appCode);
    } else if (item == kHostAppInfoItemVersion) {
        std::memcpy(out, host().appVersion, sizeof host().appVersion);
    } else {
        return kHostSuiteErrFailed;
    }
    return kHostSuiteNoError;
}
HostSuiteError setEventString(std::uint32_t eventType, const char* title, const char* text) {
    std::lock_guard lock(host().mutex);
    // ShownMessage holds strings, so title and text are copied and the caller's buffers may go
    // away after the call.
    host().shown.push_back({eventType, title, text});
    return kHostSuiteNoError;
}

// Every other suite is a table of null functions of ample size: the importer's own code never
// calls them in these tests.
struct OpaqueSuite {
    void* functions[16] = {};
};

const HostAppInfoSuite appInfoSuite{getAppInfo};
const HostErrorSuite errorSuite{setEventString};
const OpaqueSuite opaqueSuite{};

// The requested version is ignored. A refused suite returns before the counters and before the
// output pointer is written, so a refusal needs no release.
HostSuiteError acquireSuite(const char* name, std::int32_t, const void** suite) {
    std::lock_guard lock(host().mutex);
    const std::string key = name;
    if (host().refused.count(key)) return kHostSuiteErrNotFound;
    if (key == kHostAppInfoSuiteName) {
        *suite = &appInfoSuite;
    } else if (key == kHostErrorSuiteName) {
        *suite = &errorSuite;
    } else {
        *suite = &opaqueSuite;
    }
    // held goes down again on release, while acquisitions only grows; together they tell a suite
    // kept from one fetched repeatedly.
    ++host().held[key];
    ++host().acquisitions[key];
    return kHostSuiteNoError;
}
HostSuiteError releaseSuite(const char* name, std::int32_t) {
    std::lock_guard lock(host().mutex);
    // A release without an acquisition takes the count to -1, which heldSuites still reports
    // because it drops only zeros.
    --host().held[name];
    return kHostSuiteNoError;
}

HostBasicSuite basicSuite{acquireSuite, releaseSuite};
HostBasicSuite* getBasicSuite() { return &basicSuite; }

}  // namespace

FakeHost& FakeHost::instance() {
    // Never deleted, so callbacks that arrive while static objects are being destroyed still find
    // a live host.
    static FakeHost* const fake = new FakeHost;
    return *fake;
}

FakeHost::FakeHost() {
    // The tables point at members of this same object, so it must stay at its address. The
    // initialisers are positional and must follow the field order of HostMemoryFuncs.
    memoryFuncs_ = {hostNewPtr,         hostNewPtrClear,   hostGetPtrSize, hostDisposePtr, nullptr,
                    hostNewHandleClear, hostGetHandleSize, hostDisposeHandle, hostLockHandle, hostUnlockHandle};
    utilityFuncs_.getBasicSuite = getBasicSuite;
    pluginSuites_.memFuncs = &memoryFuncs_;
    pluginSuites_.utilFuncs = &utilityFuncs_;
    stdParms_.imInterfaceVer = 7;
    stdParms_.piSuites = &pluginSuites_;
}

void FakeHost::setApp(std::uint32_t code, std::uint32_t major, std::uint32_t minor, std::uint32_t patch) {
    std::lock_guard lock(mutex);
    appCode = code;
    appVersion[0] = major;
    appVersion[1] = minor;
    appVersion[2] = patch;
}

// Affects later acquisitions only; a suite already held stays held and counted.
void FakeHost::refuseSuite(const std::string& name) {
    std::lock_guard lock(mutex);
    refused.insert(name);
}

void FakeHost::offerAllSuites() {
    std::lock_guard lock(mutex);
    refused.clear();
}

std::vector<ShownMessage> FakeHost::takeShownMessages() {
    std::lock_guard lock(mutex);
    std::vector<ShownMessage> taken;
    // Swapping under the lock hands over the messages and empties the list in one step, so each
    // message is returned once.
    taken.swap(shown);
    return taken;
}

std::map<std::string, int> FakeHost::heldSuites() {
    std::lock_guard lock(mutex);
    std::map<std::string, int> result;
    for (const auto& [name, count] : held) {
        if (count != 0) result[name] = count;
    }
    return result;
}

int FakeHost::acquireCount(const std::string& name) {
    std::lock_guard lock(mutex);
    // Indexing adds a zero entry for a name never acquired, so the answer is 0.
    return acquisitions[name];
}

int FakeHost::livePointers() {
    std::lock_guard lock(mutex);
    return static_cast<int>(pointers.size());
}

int FakeHost::liveHandles() {
    std::lock_guard lock(mutex);
    return static_cast<int>(handles.size());
}

char* FakeHost::newPtrClear(std::uint64_t size) { return hostNewPtrClear(size); }
void FakeHost::disposePtr(char* ptr) { hostDisposePtr(ptr); }

// The lead byte gives the sequence length, and each following byte adds six bits. The bytes E2 82
// AC give 0x2000 | 0x80 | 0x2C = 0x20AC, one UTF-16 unit. Sequences must be complete, since the
// following bytes are read without a check.
std::u16string utf16Path(const std::string& path) {
    std::u16string wide;
    for (std::size_t i = 0; i < path.size();) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and
        // fail the comparisons below.
        const auto byte = static_cast<unsigned char>(path[i]);
        char32_t cp = byte;
        std::size_t length = 1;
        if (byte >= 0xE0) {
            cp = ((byte & 0x0Fu) << 12) | ((path[i + 1] & 0x3Fu) << 6) | (path[i + 2] & 0x3Fu);
            length = 3;
        } else if (byte >= 0xC0) {
            cp = ((byte & 0x1Fu) << 6) | (path[i + 1] & 0x3Fu);
            length = 2;
        }
        wide.push_back(static_cast<char16_t>(cp));
        i += length;
    }
    return wide;
}

}  // namespace zeltest
