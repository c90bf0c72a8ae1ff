/*
 * Runs programs as child processes and checks what they paint on a private X display. A Child gets
 * its streams through pipes; two reader threads drain its output into strings that share one lock,
 * and the strings are complete only after wait() has joined the threads. XvfbServer starts its
 * server directly and learns the display number from it; screenshots, xdotool input and window
 * searches then go through runChild with DISPLAY set to that number. The pixel searches work on
 * the resulting Screenshot, and the waiting functions repeat a capture or search until it succeeds
 * or a deadline passes.
 */
#include "DesktopTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace desktoptest {

namespace {

// Builds the child's environment as "key=value" strings: this process's variables first, then env
// over them. The special value "\x01unset" removes a variable, while an empty string keeps it, set
// to nothing.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        // Only the first '=' separates: "A=b=c" gives key "A" and value "b=c".
        if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : env) {
        if (value == "\x01unset") all.erase(key);
        else all[key] = value;
    }
    std::vector<std::string> out;
    for (const auto& [key, value] : all) out.push_back(key + "=" + value);
    return out;
}

// Body of a reader thread, which owns fd and closes it at end-of-file or on a real error; a read
// interrupted by a signal is repeated. The lock is held for the append only, not during the
// blocking read, so errorSoFar() can look at the text while the child is silent.
void readAll(int fd, std::string& into, std::mutex& lock) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            std::lock_guard guard(lock);
            into.append(buffer, static_cast<std::size_t>(n));
        }
        else if (n == 0 || errno != EINTR) break;
    }
    ::close(fd);
}

}  // namespace

// Leaves pid_ at -1 when the pipes or the program cannot be started; wait() then returns a default
// result with exit code -1. argv must hold at least the program's name.
Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             std::optional<std::string> stdinText) {
    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 on 0, 1
    // and 2 lose the flag and stay open. Otherwise the child would itself hold the write end of
    // its own standard input and would not see it end.
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<std::string> envStrings = mergedEnvironment(env);
    std::vector<char*> envp;
    // envp and argp point into the strings of envStrings and args, so those vectors must stay
    // alive and unchanged until the spawn call has returned.
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    if (posix_spawnp(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
    // The child's ends are closed here in the parent too: as long as the parent held a write end,
    // the readers would get no end-of-file and joining them would hang.
    posix_spawn_file_actions_destroy(&actions);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (stdinText) {
        // Writing to a child that has already ended would otherwise kill this process with
        // SIGPIPE; ignored, it makes write() fail and the loop stop. The setting holds for the
        // whole process from here on.
        signal(SIGPIPE, SIG_IGN);
        const std::string& text = *stdinText;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(inPipe[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            // A pipe may take only part of the text at a time, so the next write continues after
            // the bytes already taken.
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(inPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    // Started even when the spawn failed: with no write end left open, both threads reach
    // end-of-file and finish.
    outReader_ = std::thread(readAll, outFd_, std::ref(out_), std::ref(outputLock_));
    errReader_ = std::thread(readAll, errFd_, std::ref(err_), std::ref(outputLock_));
}

// A child still running is killed, as wait(0) looks at it just once before its deadline has
// passed. The joins also cover a failed spawn, where wait() returns early; destroying a joinable
// std::thread would end the program.
Child::~Child() {
    if (pid_ > 0 && !status_) wait(0);
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
}

// Asks without blocking. The call that finds the child ended also reaps it, which can happen only
// once, so the status and peak memory are stored for wait().
bool Child::running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid_, &status, WNOHANG, &usage) == pid_) {
        status_ = status;
        maxRssKb_ = usage.ru_maxrss;
        return false;
    }
    return true;
}

std::string Child::errorSoFar() {
    std::lock_guard guard(outputLock_);
    return err_;
}

ChildResult Child::wait(double timeoutSeconds) {
    ChildResult result;
    if (pid_ <= 0) return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    // running() comes first in the condition, so a child that has already ended is noticed even
    // with a time-out of 0.
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!status_) {
        result.timedOut = true;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        status_ = status;
    }
    // Once both threads are joined nothing writes out_ and err_ any more, so they are read below
    // without the lock. End-of-file comes when the last process holding a write end closes it.
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
    result.out = out_;
    result.err = err_;
    result.maxRssKb = maxRssKb_;
    // An exit with 3 gives 3; a child ended by a signal has no exit code and gives -1, like one
    // that timed out.
    result.exitCode = !result.timedOut && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
    return result;
}

ChildResult runChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     std::optional<std::string> stdinText, double timeoutSeconds) {
    Child child(argv, env, std::move(stdinText));
    return child.wait(timeoutSeconds);
}

// Returns once the server has written its display number, which is also the sign that it started.
// On failure display_ stays empty and ok() is false.
XvfbServer::XvfbServer(int width, int height) : width_(width), height_(height) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -noreset: the server would otherwise reset whenever its last client leaves (a program closing,
    // a screenshot or window search done), and a program starting during the reset cannot open the
    // display (GTK fails to start), more often the more loaded the machine is.
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argp.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // A loaded machine can take many seconds to start the server: the deadline only bounds a hang.
    while (pid_ > 0 && ::poll(&p, 1, static_cast<int>(kHangSeconds * 1000)) > 0) {
        char c;
        // The number arrives as text ended by a newline: "99\n" becomes ":99". If the server ends
        // without writing it, read() returns 0 and the loop stops at once, because the parent's
        // write end is already closed.
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number.push_back(c);
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Waiting after the signal reaps the server, so no zombie process stays behind.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

// No bounds check: x and y must lie inside the screenshot. Three bytes per pixel, row by row: at
// width 1280, pixel (2, 1) starts at byte (1280 + 2) * 3 = 3846.
Rgb Screenshot::at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return Rgb{rgb[i], rgb[i + 1], rgb[i + 2]};
}

// Both corners are inclusive: a single matching pixel at (5, 7) gives (5, 7) and (5, 7).
std::optional<std::pair<std::pair<int, int>, std::pair<int, int>>> Screenshot::boxOf(Rgb colour) const {
    int x0 = width, y0 = height, x1 = -1, y1 = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (at(x, y) == colour) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    if (x1 < 0) return std::nullopt;
    return std::make_pair(std::make_pair(x0, y0), std::make_pair(x1, y1));
}

Screenshot takeScreenshot(const XvfbServer& server, const std::string& pngCopy) {
    Screenshot shot;
    const std::map<std::string, std::string> env{{"DISPLAY", server.display()}};
    // The pixels come through the pipe: no file in a folder that other users share.
    const std::string bytes = runChild({"import", "-window", "root", "-depth", "8", "rgb:-"}, env, std::nullopt).out;
    // The PNG is a second capture, so it can show a slightly later moment than the returned
    // pixels.
    if (!pngCopy.empty()) runChild({"import", "-window", "root", pngCopy}, env, std::nullopt);
    // A failed or cut-off capture returns an empty Screenshot of size 0 x 0, in which the searches
    // find nothing. A full 1280 x 1024 screen is 3,932,160 bytes.
    if (bytes.size() != static_cast<std::size_t>(server.width()) * server.height() * 3) return shot;
    shot.width = server.width();
    shot.height = server.height();
    shot.rgb.assign(bytes.begin(), bytes.end());
    return shot;
}

bool xdotool(const XvfbServer& server, const std::vector<std::string>& args, double timeoutSeconds) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runChild(argv, {{"DISPLAY", server.display()}}, std::nullopt, timeoutSeconds).exitCode == 0;
}

bool waitForWindow(const XvfbServer& server, const std::string& namePattern, double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // The time-out is checked between searches; a single search has its own limit of
        // kHangSeconds.
        const ChildResult r = runChild({"xdotool", "search", "--onlyvisible", "--name", namePattern},
                                       {{"DISPLAY", server.display()}}, std::nullopt, kHangSeconds);
        if (r.exitCode == 0 && !r.out.empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so a program
    // started next reads the whole content.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Deletes what an earlier run left under this name, so tests whose data must stay apart need
// different names. The name must be relative and not empty, or the deletion would reach beyond the
// test's own folder.
std::string freshDataHome(const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(ZELKOR_DESKTOP_TEST_HOME) / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder.string();
}

// Pixels of the colour whose 5 x 5 neighbourhood has it too: filled areas, not lines or text.
std::vector<std::pair<int, int>> solidPixels(const Screenshot& shot, Rgb colour, int yMin, int yMax) {
    std::vector<std::pair<int, int>> out;
    // Each (x, y) is the top left corner of its 5 x 5 block, and the block's last row, y + 4, must
    // also lie above yMax and inside the picture.
    for (int y = std::max(yMin, 0); y + 4 < std::min(yMax, shot.height); ++y)
        for (int x = 0; x + 4 < shot.width; ++x) {
            bool solid = true;
            for (int dy = 0; dy < 5 && solid; ++dy)
                for (int dx = 0; dx < 5 && solid; ++dx) solid = shot.at(x + dx, y + dy) == colour;
            if (solid) out.emplace_back(x, y);
        }
    return out;
}

std::optional<Box> solidBox(const Screenshot& shot, Rgb colour, int yMin, int yMax) {
    const auto pixels = solidPixels(shot, colour, yMin, yMax);
    if (pixels.empty()) return std::nullopt;
    Box box{{1 << 20, 1 << 20}, {-1, -1}};
    for (auto [x, y] : pixels) {
        box.first.first = std::min(box.first.first, x);
        box.first.second = std::min(box.first.second, y);
        // The 4 turns a block's corner back into its far edge: a filled area with x from 100 to
        // 109 has corners 100 to 105, and 105 + 4 gives 109 again.
        box.second.first = std::max(box.second.first, x + 4);
        box.second.second = std::max(box.second.second, y + 4);
    }
    return box;
}

// Left-to-right runs of solid pixels on one row: the unselected tabs of the strip.
std::vector<std::pair<int, int>> solidRuns(const Screenshot& shot, Rgb colour, int y) {
    std::vector<std::pair<int, int>> runs;
    int start = -1;
    for (int x = 0; x < shot.width; ++x) {
        const bool on = shot.at(x, y) == colour;
        if (on && start < 0) start = x;
        if (!on && start >= 0) {
            // x is the first pixel after the run: start 10 and x 30 make 20 pixels, stored as 10
            // to 29.
            if (x - start >= 20) runs.emplace_back(start, x - 1);
            start = -1;
        }
    }
    return runs;
}

// Takes screenshots until the OK button has been painted.
std::optional<Box> waitForOkButton(const XvfbServer& server, Screenshot& shot, const std::string& png) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kHangSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // shot is the caller's: on success it is the picture the box was found in, after a
        // time-out the last one taken.
        shot = takeScreenshot(server);
        // The OK button is the only filled area of the primary colour, in the window's lower part.
        if (auto box = solidBox(shot, Rgb{24, 131, 215}, 200)) {
            if (!png.empty()) takeScreenshot(server, png);
            return box;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return std::nullopt;
}

// A time-out is not reported, so the caller must test the returned picture itself. shows may be
// given an empty 0 x 0 screenshot and must not read pixels from it.
Screenshot waitForScreen(const XvfbServer& server, const std::function<bool(const Screenshot&)>& shows) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kHangSeconds);
    Screenshot shot = takeScreenshot(server);
    while (!shows(shot) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        shot = takeScreenshot(server);
    }
    return shot;
}

// Meant as the PATH value in a child's env: a lookup takes the first match, so the folder in front
// wins over the system's own.
std::string pathWithFakeOpener() {
    const char* path = std::getenv("PATH");
    return std::string(ZELKOR_FAKE_OPENER_DIR) + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

}  // namespace desktoptest
