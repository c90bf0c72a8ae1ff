#pragma once
// A small host for the entry's tests: the standard parameters with memory functions that count
// what is live, a basic suite that counts acquisitions per suite and can refuse some, an app info
// suite with a settable application and version, and an error suite that records every message.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "importer/hostsdk/HostSdk.h"

namespace zeltest {

struct ShownMessage {
    std::uint32_t eventType;
    std::string title;
    std::string text;
};

class FakeHost {
public:
    static FakeHost& instance();

    imStdParms* stdParms() { return &stdParms_; }

    // The application and version the app info suite reports.
    void setApp(std::uint32_t code, std::uint32_t major, std::uint32_t minor = 0, std::uint32_t patch = 0);
    // Suites the basic suite refuses (by name).
    void refuseSuite(const std::string& name);
    void offerAllSuites();

    std::vector<ShownMessage> takeShownMessages();
    // Suites acquired and not yet released, by name (zero counts removed).
    std::map<std::string, int> heldSuites();
    int acquireCount(const std::string& name);
    // Host memory blocks and handles not yet disposed.
    int livePointers();
    int liveHandles();

    // Host memory for records the test builds (counted like the importer's).
    char* newPtrClear(std::uint64_t size);
    void disposePtr(char* ptr);

    std::mutex mutex;
    std::uint32_t appCode = 0;
    std::uint32_t appVersion[3] = {0, 0, 0};
    std::set<std::string> refused;
    std::map<std::string, int> held;
    std::map<std::string, int> acquisitions;
    std::vector<ShownMessage> shown;
    std::set<void*> pointers;
    std::set<void*> handles;

private:
    FakeHost();
    imStdParms stdParms_{};
    HostPluginSuites pluginSuites_{};
    HostMemoryFuncs memoryFuncs_{};
    HostUtilityFuncs utilityFuncs_{};
};

// A zero-terminated UTF-16 copy of an ASCII or UTF-8 path (code points below U+10000).
std::u16string utf16Path(const std::string& path);

}  // namespace zeltest
