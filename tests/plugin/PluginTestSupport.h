#pragma once
// Paths of the built modules and programs, temporary plug-in folders and child runs for the
// module tests.
#include "ProbeOracle.h"

#include <filesystem>
#include <string>
#include <vector>

namespace plugintest {

inline const std::string kModule = ZELKOR_MODULE_PATH;
inline const std::string kHpModule = ZELKOR_HP_MODULE_PATH;
inline const std::string kCore = ZELKOR_CORE_PATH;
inline const std::string kFakeCore = ZELKOR_FAKE_CORE_PATH;
inline const std::string kHostProgram = ZELKOR_HOST_PROGRAM_PATH;

std::string fixture(const std::string& name);

// A fresh folder under the test home holding copies of the given files, removed at destruction.
class PluginFolder {
public:
    explicit PluginFolder(const std::vector<std::string>& files);
    ~PluginFolder();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The host program run on a plug-in folder with the arguments.
ChildOutput runHost(const PluginFolder& folder, std::vector<std::string> arguments);

// True when the tests that load modules into this process may run (a process of their own).
bool ownProcess();

}  // namespace plugintest
