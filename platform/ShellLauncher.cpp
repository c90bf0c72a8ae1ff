#include "platform/ShellLauncher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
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

// How long an opener is watched for a failure. Openers hand the item to a program and end at once,
// or fail at once (nothing to open it with, no such file); one still running then has started it.
constexpr auto kOpenerWatch = std::chrono::milliseconds(2000);
constexpr auto kOpenerPoll = std::chrono::milliseconds(20);

OpenerOutcome failed(std::string problem) { return OpenerOutcome{false, std::move(problem)}; }

// The opener's documented exit statuses, in the user's words.
OpenerOutcome outcomeOfExit(int status) {
    if (WIFSIGNALED(status)) return failed("the opener xdg-open was stopped by signal " + std::to_string(WTERMSIG(status)));
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    switch (code) {
        case 0: return OpenerOutcome{true, {}};
        case 1: return failed("the opener xdg-open refused the request (exit status 1)");
        case 2: return failed("the opener xdg-open did not find it (exit status 2)");
        case 3: return failed("no program to open it is set up on this desktop (xdg-open exit status 3)");
        case 4: return failed("the program that should open it failed (xdg-open exit status 4)");
        default: return failed("the opener xdg-open failed (exit status " + std::to_string(code) + ")");
    }
}

OpenerOutcome startOpener(const std::string& argument) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return failed("the opener xdg-open could not be started");
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The opener and what it starts must not inherit our files (logs, the thumbnail database).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string program = "xdg-open";
    std::vector<char*> argv = {program.data(), const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == ENOENT) return failed("the desktop's opener xdg-open is not installed (not found on PATH)");
    if (rc != 0) return failed("the opener xdg-open could not be started: " + std::generic_category().message(rc));

    const auto deadline = std::chrono::steady_clock::now() + kOpenerWatch;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) return outcomeOfExit(status);
        if (ended < 0 && errno != EINTR) return OpenerOutcome{true, {}};  // reaped elsewhere: no outcome to read
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(kOpenerPoll);
    }
    RunningOpeners& openers = runningOpeners();
    std::lock_guard lock(openers.mutex);
    reapEndedChildren(openers.children);
    openers.children.push_back(pid);
    return OpenerOutcome{true, {}};
}

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

OpenerOutcome launchDesktopOpener(const std::string& nativePathOrAddress) {
    if (nativePathOrAddress.empty()) return failed("no path was given");
    // A relative name that begins with '-' would be read as an option.
    if (nativePathOrAddress[0] == '-') return startOpener("./" + nativePathOrAddress);
    return startOpener(nativePathOrAddress);
}

OpenerOutcome openWebAddress(const std::string& address) {
    if (!startsWithNoCase(address, "http://") && !startsWithNoCase(address, "https://"))
        return failed("only http and https addresses are opened");
    return startOpener(address);
}
