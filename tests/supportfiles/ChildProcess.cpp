/*
 * Starts child processes with pipes on their standard streams and collects what they print.
 * runProcess does it in one call: a poll loop feeds the input and gathers both outputs until they
 * end, then the child is reaped. RunningProcess keeps the pipes open between calls, so a test can
 * exchange lines with a live child. Both ignore SIGPIPE for the whole test program, so that
 * writing to a child that has gone returns an error instead of ending the test.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace zeltest {

namespace {

// An extra entry displaces the inherited one of the same name: with PATH=/a inherited and PATH=/b
// given, the child gets just PATH=/b.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra) replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The result points into the strings, which must outlive it unchanged. The closing null marks the
// end of the array for posix_spawnp.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Starts the child with pipes on its standard input, output and error.
pid_t spawnWithPipes(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int& in,
                     int& out, int& err) {
    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec keeps the parent's pipe ends out of the child, which would otherwise hold the
    // write end of its own input and never see it end. The copies that dup2 makes do not carry the
    // flag and stay open.
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<std::string> args = argv;
    std::vector<std::string> env = mergedEnvironment(extraEnv);
    std::vector<char*> argPointers = pointers(args);
    std::vector<char*> envPointers = pointers(env);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself, which is why rc and not errno goes to strerror
    // below.
    const int rc = posix_spawnp(&pid, argPointers[0], &actions, nullptr, argPointers.data(), envPointers.data());
    // The parent also drops the child's pipe ends, on failure too: while outPipe[1] stayed open
    // here, outPipe[0] would never report end of output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (rc != 0) {
        ::close(inPipe[1]);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        throw std::runtime_error("posix_spawnp failed for " + argv[0] + ": " + std::strerror(rc));
    }
    in = inPipe[1];
    out = outPipe[0];
    err = errPipe[0];
    return pid;
}

int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

}  // namespace

ProcessOutput runProcess(const std::vector<std::string>& argv, const std::string& input,
                         const std::vector<std::string>& extraEnv) {
    ::signal(SIGPIPE, SIG_IGN);
    int in = -1, out = -1, err = -1;
    const pid_t pid = spawnWithPipes(argv, extraEnv, in, out, err);
    ProcessOutput result;
    std::size_t written = 0;
    if (input.empty()) {
        ::close(in);
        in = -1;
    }
    while (out >= 0 || err >= 0) {
        pollfd fds[3];
        int count = 0;
        if (out >= 0) fds[count++] = {out, POLLIN, 0};
        if (err >= 0) fds[count++] = {err, POLLIN, 0};
        if (in >= 0) fds[count++] = {in, POLLOUT, 0};
        // After an interrupted poll the revents are still the zeros set above, so the loop below
        // skips the entries and poll is called again.
        if (::poll(fds, count, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < count; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in) {
                const ssize_t n = ::write(in, input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                // A failed write, for instance because the child closed its input early, drops the
                // rest of the input; the output is still collected.
                if (n < 0 || written == input.size()) {
                    ::close(in);
                    in = -1;
                }
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            std::string& target = fds[i].fd == out ? result.out : result.err;
            // End of output and a read error both close the stream; once both streams are at -1
            // the outer loop ends.
            if (n > 0) {
                target.append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                (fds[i].fd == out ? out : err) = -1;
            }
        }
    }
    if (in >= 0) ::close(in);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

RunningProcess::RunningProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    ::signal(SIGPIPE, SIG_IGN);
    int err = -1;
    pid_ = spawnWithPipes(argv, extraEnv, in_, out_, err);
    // Standard error is not read: let it go to the test's own.
    ::close(err);
}

RunningProcess::~RunningProcess() {
    // The kill comes first, since waiting for a child that is still running could block forever.
    if (!reaped_) {
        kill(SIGKILL);
        wait();
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
}

bool RunningProcess::write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A read may bring several lines or part of one, so the surplus stays in buffer_. After a read of
// "a\nb\nc" the calls give "a", then "b" without reading; "c" waits for its line feed. The timeout
// starts anew with each poll, not once per line.
bool RunningProcess::readLine(std::string& line, int timeoutMs) {
    for (;;) {
        const std::size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return true;
        }
        pollfd fd{out_, POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

void RunningProcess::closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

int RunningProcess::wait() {
    if (reaped_) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return decodeStatus(status);
}

void RunningProcess::kill(int signal) {
    // Once reaped, the pid may belong to another process, so no signal is sent any more.
    if (!reaped_ && pid_ > 0) ::kill(pid_, signal);
}

}  // namespace zeltest
