#pragma once
// Helpers of the desktop program's tests: real child processes with captured output, a private
// X server (Xvfb) on a free display, screenshots read as pixels, and xdotool input.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace desktoptest {

// How long the test waits at most for one step of a program (a window, a painted control, a child's
// end): only a hang takes that long, a step that takes milliseconds at rest can take many seconds
// on a loaded machine.
inline constexpr double kHangSeconds = 120;

// The message the host shows when the desktop program cannot load or write the configuration.
inline constexpr const char* kConfigLoadFailedTitle = "host message (2): Failed to load Zelkor configuration\n";

struct ChildResult {
    int exitCode = -1;        // the low 8 bits the system keeps; -1 when killed or timed out
    bool timedOut = false;
    std::string out;
    std::string err;
    long maxRssKb = 0;        // the child's peak resident memory (KiB), as the system counted it
};

// A running child with its standard output and error read by threads.
class Child {
public:
    // env: variables set (or, with an empty value and unset true, removed) over this process's
    // environment. stdinText: written then closed; nothing: standard input is closed at once.
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          std::optional<std::string> stdinText);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits for the end (killing the child after timeoutSeconds) and returns what it wrote.
    ChildResult wait(double timeoutSeconds);
    bool running();
    pid_t pid() const { return pid_; }
    // What the child has written to its standard error so far.
    std::string errorSoFar();

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::mutex outputLock_;  // guards out_ and err_ while the readers run
    std::string out_;
    std::string err_;
    std::thread outReader_;
    std::thread errReader_;
    std::optional<int> status_;
    long maxRssKb_ = 0;
};

// PATH with the recording stand-in for the desktop's opener (xdg-open) first.
std::string pathWithFakeOpener();

// Runs a program to its end.
ChildResult runChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     std::optional<std::string> stdinText, double timeoutSeconds = kHangSeconds);

// An Xvfb server on a display number it picks itself (-displayfd); stopped by the destructor.
class XvfbServer {
public:
    XvfbServer(int width = 1280, int height = 1024);
    ~XvfbServer();
    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }  // ":N"
    int width() const { return width_; }
    int height() const { return height_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    int width_;
    int height_;
};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// The whole screen as RGB pixels (ImageMagick's import).
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    Rgb at(int x, int y) const;
    // Bounding box of the pixels of exactly this colour; nothing when there is none.
    std::optional<std::pair<std::pair<int, int>, std::pair<int, int>>> boxOf(Rgb colour) const;
};
Screenshot takeScreenshot(const XvfbServer& server, const std::string& pngCopy = {});

using Box = std::pair<std::pair<int, int>, std::pair<int, int>>;
// Pixels of the colour whose 5 x 5 neighbourhood has it too (filled areas, not lines or text),
// with yMin <= y < yMax.
std::vector<std::pair<int, int>> solidPixels(const Screenshot& shot, Rgb colour, int yMin, int yMax);
std::optional<Box> solidBox(const Screenshot& shot, Rgb colour, int yMin = 0, int yMax = 1 << 20);
// Left-to-right runs (20 pixels or longer) of the colour on one row.
std::vector<std::pair<int, int>> solidRuns(const Screenshot& shot, Rgb colour, int y);
// Takes screenshots until the pop-up's OK button (the one filled area of the primary colour in
// the lower part of the screen) has been painted; its box, or nothing after kHangSeconds. Keeps a
// PNG copy of the screen when png is not empty.
std::optional<Box> waitForOkButton(const XvfbServer& server, Screenshot& shot, const std::string& png = {});

// Takes screenshots until one shows what `shows` looks for, or kHangSeconds have passed; the last one
// taken. For a step whose effect on the screen comes a moment after the input that causes it.
Screenshot waitForScreen(const XvfbServer& server, const std::function<bool(const Screenshot&)>& shows);

// Runs xdotool with the arguments on the server's display; true when it ended with 0.
bool xdotool(const XvfbServer& server, const std::vector<std::string>& args, double timeoutSeconds = kHangSeconds);
// Waits until a visible window whose name matches appears; false after the time-out.
bool waitForWindow(const XvfbServer& server, const std::string& namePattern, double timeoutSeconds = kHangSeconds);

// Whole file as bytes; empty when missing.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// A fresh, empty folder for one test's user data (XDG_DATA_HOME).
std::string freshDataHome(const std::string& name);

}  // namespace desktoptest
