#pragma once
// Shared set-up of the entry's tests: a user data folder of the process's own, the fake host, and
// calls into the entry as the plug-in modules make them.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "FakeHost.h"
#include "importer/ImporterEntry.h"
#include "support/TestSupport.h"

namespace zeltest {

// The process's user data folder (made once; XDG_DATA_HOME points at it before any entry call).
inline const std::filesystem::path& entryTestHome() {
    static const std::filesystem::path home = [] {
        static TempDir* const folder = new TempDir;  // kept for the whole process
        setenv("XDG_DATA_HOME", folder->path().c_str(), 1);
        return folder->path();
    }();
    return home;
}

inline std::filesystem::path userConfigPath() { return entryTestHome() / "Corvantis" / "Zelkor" / "Config.toml"; }

inline void writeUserConfig(const std::string& text) {
    std::filesystem::create_directories(userConfigPath().parent_path());
    std::ofstream(userConfigPath(), std::ios::binary) << text;
}

inline int callEntry(int selector, void* param1 = nullptr, void* param2 = nullptr, bool highPriority = false) {
    return xZelkorEntry(selector, FakeHost::instance().stdParms(), param1, param2, highPriority);
}

}  // namespace zeltest

namespace zeltest {

// The usual process for the in-process tests: Premiere Pro 25, every log line wanted, the file
// store created by imInit.
class EntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        entryTestHome();
        setenv("ZELKOR_LOG_LEVEL", "verbose", 1);
        host.offerAllSuites();
        host.setApp(kHostAppPremierePro, 25, 1, 0);
        HostImporterInfo info{};
        ASSERT_EQ(callEntry(imInit, &info), imNoErr);
        host.takeShownMessages();
    }

    FakeHost& host = FakeHost::instance();
};

}  // namespace zeltest
