// zelkor-selfcheck: loads the core library and prints, one line each, where it lies, the user
// data folder, the Config.toml path and the Logs folder. Exit 0 when all are found, 1 otherwise.
#include <cstdio>
#include <string>

#include "Utils/ModulePath.h"
#include "Utils/UserDataFolders.h"

namespace {
bool report(const char* label, const std::string& value) {
    std::printf("%-18s %s\n", label, value.empty() ? "(not found)" : value.c_str());
    return !value.empty();
}
}  // namespace

int main() {
    std::string library;
    const bool libraryFound = !GetDynamicLibPath(library).failed;
    bool ok = report("core library:", libraryFound ? library : std::string());
    ok = report("user data folder:", getAppDataFolder("").string()) && ok;
    ok = report("config file:", getConfigFilePath().string()) && ok;
    ok = report("logs folder:", getAppDataFolder("Logs").string()) && ok;
    return ok ? 0 : 1;
}
