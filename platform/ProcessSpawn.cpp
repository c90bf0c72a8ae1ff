/*
 * Starts a child on two pipes and blocks until it ends, gathering its output on the way.
 * spawnProcess makes the pipes, starts the child, publishes its id and input descriptor in
 * SpawnOptions, calls onStart, then enters a loop that alternates drainPipe with one short wait.
 * The caller's callbacks run on the calling thread inside that loop, so a slow one delays the
 * draining. The child's end is first only observed, then the pipe is drained a last time, and the
 * status is collected after that.
 */
#include "platform/ProcessSpawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

#include "platform/ThreadInput.h"

extern char** environ;

namespace {

// The output pipe is not among the polled descriptors, so this step also sets how often output is
// fetched while the child runs.
constexpr int kWaitStepMs = 50;
constexpr std::size_t kReadChunk = 4096;

// Setting -1 makes a second call do nothing, which lets the Pipe destructor run after an early
// close.
void closeIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        closeIfOpen(read);
        closeIfOpen(write);
    }
    int open() {
        int fds[2];
        // Close-on-exec keeps these ends out of programs that other threads start meanwhile.
        if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
        read = fds[0];
        write = fds[1];
        return 0;
    }
};

std::string currentDirectory() {
    std::array<char, PATH_MAX> buffer{};
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return {};
    return buffer.data();
}

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    // The descriptor turns readable when the process ends; a failed call gives -1, and waitStep
    // then asks childHasEnded instead.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// True when the child has ended (a zombie, or already collected elsewhere: ECHILD).
bool childHasEnded(pid_t pid) {
    // WNOWAIT leaves the zombie in place so collectExitCode can still read its status. With
    // WNOHANG and a running child, waitid succeeds and si_pid stays 0.
    siginfo_t info{};
    const int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc != 0) return errno == ECHILD;
    return info.si_pid == pid;
}

// Exit status 3 gives 3, and a child killed by signal 9 gives 137. If the status is already gone,
// waitpid fails and the unknown code is returned.
std::uint32_t collectExitCode(pid_t pid) {
    int status = 0;
    for (;;) {
        const pid_t rc = ::waitpid(pid, &status, 0);
        if (rc == pid) break;
        if (rc < 0 && errno == EINTR) continue;
        return kSpawnExitCodeUnknown;
    }
    if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return kSpawnExitCodeUnknown;
}

enum class WaitStep { Ended, Input, TimedOut, Other };

// One wait of at most 50 ms on the child's end and, with the message-aware wait, on the
// calling thread's input.
WaitStep waitStep(pid_t pid, int pidFd, bool messageAware) {
    // poll skips negative descriptors, so without a pidfd and without message awareness this is a
    // plain 50 ms sleep.
    pollfd fds[2] = {{pidFd, POLLIN, 0}, {messageAware ? threadInputDescriptor() : -1, POLLIN, 0}};
    const int rc = ::poll(fds, 2, kWaitStepMs);
    // An interrupted poll yields Other, so the loop drains again without calling onIdle.
    if (rc < 0) return WaitStep::Other;
    if (pidFd < 0) {
        if (childHasEnded(pid)) return WaitStep::Ended;
    } else if (fds[0].revents != 0) {
        return WaitStep::Ended;
    }
    if (fds[1].fd >= 0 && (fds[1].revents & POLLIN) != 0) return WaitStep::Input;
    return rc == 0 || pidFd < 0 ? WaitStep::TimedOut : WaitStep::Other;
}

void waitForProcessOutput(pid_t pid, int pidFd, int readFd, std::string& output, SpawnOptions& options) {
    const bool messageAware = (options.flags & kSpawnMessageAwareWait) != 0;
    for (;;) {
        drainPipe(readFd, output, options);
        const WaitStep step = waitStep(pid, pidFd, messageAware);
        if (step == WaitStep::Ended) break;
        if (step == WaitStep::Input) {
            // The child may have ended since poll looked; asking again avoids running the
            // callbacks for a finished child.
            if (childHasEnded(pid)) break;
            if (options.onInput) options.onInput(options);
            if (options.onIdle) options.onIdle(options);
        } else if (step == WaitStep::TimedOut) {
            if (options.onIdle) options.onIdle(options);
        }
    }
    // Everything the child wrote before it ended is in the pipe now.
    drainPipe(readFd, output, options);
}

// The environment block, or the caller's own.
std::vector<char*> environmentBlock(const std::vector<std::string>* environment) {
    // The pointers borrow the caller's strings, which must outlive the spawn call. A null
    // environment gives an empty block and spawnProcess passes environ; an empty list gives just
    // the terminator, so the child gets no variables.
    std::vector<char*> block;
    if (environment == nullptr) return block;
    for (const std::string& entry : *environment) block.push_back(const_cast<char*>(entry.c_str()));
    block.push_back(nullptr);
    return block;
}

}  // namespace

void drainPipe(int readFd, std::string& output, SpawnOptions& options) {
    // Only what the pipe holds now: a helper that keeps writing cannot keep the caller here.
    int waiting = 0;
    if (::ioctl(readFd, FIONREAD, &waiting) != 0 || waiting <= 0) return;
    std::array<char, kReadChunk> buffer;
    // With 10000 bytes waiting the reads ask for 4096, 4096 and 1808; bytes that arrive meanwhile
    // wait for the next call.
    std::size_t left = static_cast<std::size_t>(waiting);
    while (left > 0) {
        const ssize_t count = ::read(readFd, buffer.data(), std::min(left, buffer.size()));
        if (count > 0) {
            output.append(buffer.data(), static_cast<std::size_t>(count));
            left -= static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno != EAGAIN && options.log) {
            options.log(options.logUserData, "ReadPipe(): ReadFile failed. Error %i", errno);
        }
        return;  // end of file, nothing more now, or an error
    }
}

std::uint32_t spawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>* environment,
                           std::string& output, SpawnOptions& options) {
    // Both pipes close their open ends on each return path below.
    Pipe input;
    Pipe outputPipe;
    if (const int error = input.open(); error != 0) {
        if (options.log) options.log(options.logUserData, "Spawn(): CreatePipe(stdin) failed. Error %i", error);
        return static_cast<std::uint32_t>(error);
    }
    if (const int error = outputPipe.open(); error != 0) {
        if (options.log) options.log(options.logUserData, "Spawn(): CreatePipe(stdout) failed. Error %i", error);
        return static_cast<std::uint32_t>(error);
    }
    if (argv.empty()) return EINVAL;

    posix_spawn_file_actions_t actions;
    if (const int error = posix_spawn_file_actions_init(&actions); error != 0) return static_cast<std::uint32_t>(error);
    // dup2 clears close-on-exec on the copies; every other descriptor is closed in the child.
    posix_spawn_file_actions_adddup2(&actions, input.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputPipe.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputPipe.write, STDERR_FILENO);
    // File actions run in the order added, so this must follow the dup2 calls, or the pipe ends
    // would be closed before they are copied.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // The child starts with default signal handling, whatever the host set for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Ignored signals and the signal mask survive exec, so both are reset explicitly; the flags
    // set below make the two sets take effect.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t noMask;
    sigemptyset(&noMask);
    posix_spawnattr_setsigmask(&attributes, &noMask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> arguments;
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    std::vector<char*> block = environmentBlock(environment);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, arguments[0], &actions, &attributes, arguments.data(),
                                    environment ? block.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        if (options.log) {
            options.log(options.logUserData, "Spawn(): CreateProcessW failed. Error %i. Current directory: %s", error,
                        currentDirectory().c_str());
        }
        return static_cast<std::uint32_t>(error);
    }
    // The parent keeps the child's standard-input read end until the end, so a request written to
    // a child that has already ended never raises SIGPIPE in the host. The output write end is the
    // child's alone.
    closeIfOpen(outputPipe.write);
    ::fcntl(outputPipe.read, F_SETFL, ::fcntl(outputPipe.read, F_GETFL) | O_NONBLOCK);

    options.childProcessId = static_cast<std::uint32_t>(pid);
    options.childThreadId = static_cast<std::uint32_t>(pid);
    // Borrowed from input, which closes it on return; hence the reset to -1 before leaving.
    options.standardInput = input.write;
    int pidFd = openPidFd(pid);
    if (options.onStart) options.onStart(options);
    waitForProcessOutput(pid, pidFd, outputPipe.read, output, options);
    const std::uint32_t exitCode = collectExitCode(pid);
    closeIfOpen(pidFd);
    options.standardInput = -1;
    return exitCode;
}
