#include "platform/ShellLauncher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

extern char** environ;

namespace {

// Openers may run as long as the application they start. They are reaped without waiting, when
// the next one starts, so no thread of ours waits on them.
struct RunningOpeners {
    std::mutex mutex;
    std::vector<pid_t> children;
};

RunningOpeners& runningOpeners() {
    // Never destroyed: host threads may still start openers while exit-time destructors run.
    static RunningOpeners& openers = *new RunningOpeners;
    return openers;
}

void reapEndedChildren(std::vector<pid_t>& children) {
    std::erase_if(children, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

bool startOpener(const std::string& argument) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The opener and what it starts must not inherit our files (logs, the thumbnail database).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string program = "xdg-open";
    std::vector<char*> argv = {program.data(), const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    RunningOpeners& openers = runningOpeners();
    std::lock_guard lock(openers.mutex);
    reapEndedChildren(openers.children);
    openers.children.push_back(pid);
    return true;
}

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

bool launchDesktopOpener(const std::string& nativePathOrAddress) {
    if (nativePathOrAddress.empty()) return false;
    // A relative name that begins with '-' would be read as an option.
    if (nativePathOrAddress[0] == '-') return startOpener("./" + nativePathOrAddress);
    return startOpener(nativePathOrAddress);
}

bool openWebAddress(const std::string& address) {
    if (!startsWithNoCase(address, "http://") && !startsWithNoCase(address, "https://")) return false;
    return startOpener(address);
}
