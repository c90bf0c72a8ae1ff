/*
 * Lays out plug-in folders for the module tests and runs the host program on them as a child
 * process. Fixtures come from the folder in ZELKOR_TEST_FIXTURES when it is set, otherwise from
 * the compiled-in one.
 */
#include "PluginTestSupport.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace plugintest {

std::string fixture(const std::string& name)
{
    const char* folder = std::getenv("ZELKOR_TEST_FIXTURES");
    return (std::filesystem::path(folder != nullptr ? folder : ZELKOR_FIXTURES) / name).string();
}

PluginFolder::PluginFolder(const std::vector<std::string>& files)
{
    static std::atomic<int> counter{0};
    // The process id separates test processes running at once, the counter the folders within one.
    // Ids get reused, so a leftover folder is removed first.
    const std::filesystem::path folder = std::filesystem::path(ZELKOR_TEST_HOME_DIR) / "plugins" /
                                         (std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const std::string& file : files) {
        std::filesystem::copy_file(file, folder / std::filesystem::path(file).filename());
    }
    path_ = folder.string();
}

PluginFolder::~PluginFolder()
{
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, error);
}

ChildOutput runHost(const PluginFolder& folder, std::vector<std::string> arguments)
{
    std::vector<std::string> argv{kHostProgram, "--plugins", folder.path()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runChild(argv);
}

bool ownProcess() { return std::getenv("ZELKOR_TEST_OWN_PROCESS") != nullptr; }

}  // namespace plugintest
