/*
 * Starts xdg-open for a path or web address and turns its early fate into an OpenerOutcome. The
 * watch functions check the argument and return an OpenerWatch, which holds either a running pid
 * or a settled outcome; poll moves it from the first state to the second. An opener that outlives
 * the watch passes through release into a mutex-guarded list shared by the whole process, and is
 * reaped at a later hand-over. The launch and open functions block by looping over poll.
 */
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
#include <utility>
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

// Call with the mutex held. waitpid gives 0 only for a child still running; an ended one and one
// already reaped elsewhere both leave the list, so a reused pid is not waited on later.
void reapEndedChildren(std::vector<pid_t>& children) {
    std::erase_if(children, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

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

// Starts the opener; its process id, or the failure.
pid_t spawnOpener(const std::string& argument, std::string& problem) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        problem = "the opener xdg-open could not be started";
        return -1;
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The opener and what it starts must not inherit our files (logs, the thumbnail database).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string program = "xdg-open";
    std::vector<char*> argv = {program.data(), const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == ENOENT) problem = "the desktop's opener xdg-open is not installed (not found on PATH)";
    else if (rc != 0) problem = "the opener xdg-open could not be started: " + std::generic_category().message(rc);
    return rc == 0 ? pid : -1;
}

}  // namespace

OpenerWatch OpenerWatch::failed(std::string problem) {
    OpenerWatch watch;
    // The leading :: picks the free helper; plain failed would name this static member.
    watch.outcome_ = ::failed(std::move(problem));
    return watch;
}

OpenerWatch OpenerWatch::start(const std::string& argument) {
    OpenerWatch watch;
    std::string problem;
    watch.pid_ = spawnOpener(argument, problem);
    if (watch.pid_ < 0) watch.outcome_ = ::failed(std::move(problem));
    // Counted from after the start, on a clock that changes to the system time do not move.
    watch.deadline_ = std::chrono::steady_clock::now() + watchTime;
    return watch;
}

// Taking the pid leaves -1 behind, so only one watch hands the child over. The emptied source must
// not be polled: waitpid(-1) would reap any child.
OpenerWatch::OpenerWatch(OpenerWatch&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), deadline_(other.deadline_), outcome_(std::move(other.outcome_)) {}

OpenerWatch& OpenerWatch::operator=(OpenerWatch&& other) noexcept {
    if (this != &other) {
        // Our own opener goes to the background list first, or its pid would be lost and never
        // reaped.
        release();
        pid_ = std::exchange(other.pid_, -1);
        deadline_ = other.deadline_;
        outcome_ = std::move(other.outcome_);
    }
    return *this;
}

OpenerWatch::~OpenerWatch() { release(); }

void OpenerWatch::release() {
    if (pid_ < 0) return;
    RunningOpeners& openers = runningOpeners();
    std::lock_guard lock(openers.mutex);
    reapEndedChildren(openers.children);
    openers.children.push_back(std::exchange(pid_, -1));
}

std::optional<OpenerOutcome> OpenerWatch::poll() {
    // A settled outcome is kept and repeated, since the pid behind it is no longer ours to wait
    // on.
    if (outcome_) return outcome_;
    int status = 0;
    pid_t ended;
    do {
        ended = ::waitpid(pid_, &status, WNOHANG);
    } while (ended < 0 && errno == EINTR);
    // An opener that exits with 2 after 300 ms gives a failure at the next poll; one still running
    // at 2000 ms counts as opened.
    if (ended == pid_) {
        pid_ = -1;
        outcome_ = outcomeOfExit(status);
    } else if (ended < 0) {
        pid_ = -1;
        outcome_ = OpenerOutcome{true, {}};  // reaped elsewhere: no outcome to read
    } else if (std::chrono::steady_clock::now() >= deadline_) {
        release();  // still running: it has started the program that opens the item
        outcome_ = OpenerOutcome{true, {}};
    }
    return outcome_;
}

// Ends because poll settles at the deadline at the latest, after about 100 sleeps of 20 ms.
OpenerOutcome OpenerWatch::wait() {
    for (;;) {
        if (std::optional<OpenerOutcome> outcome = poll()) return *outcome;
        std::this_thread::sleep_for(kOpenerPoll);
    }
}

namespace {

// Only text is lowered, so prefix must be given in lower case. The size test keeps std::equal
// inside text.
bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

OpenerWatch watchDesktopOpener(const std::string& nativePathOrAddress) {
    if (nativePathOrAddress.empty()) return OpenerWatch::failed("no path was given");
    // A relative name that begins with '-' would be read as an option.
    if (nativePathOrAddress[0] == '-') return OpenerWatch::start("./" + nativePathOrAddress);
    return OpenerWatch::start(nativePathOrAddress);
}

OpenerOutcome launchDesktopOpener(const std::string& nativePathOrAddress) {
    return watchDesktopOpener(nativePathOrAddress).wait();
}

// A file: address or a plain path is refused, and an accepted address starts with a letter, so it
// cannot be read as an option.
OpenerWatch watchWebAddress(const std::string& address) {
    if (!startsWithNoCase(address, "http://") && !startsWithNoCase(address, "https://"))
        return OpenerWatch::failed("only http and https addresses are opened");
    return OpenerWatch::start(address);
}

OpenerOutcome openWebAddress(const std::string& address) { return watchWebAddress(address).wait(); }
