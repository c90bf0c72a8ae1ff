#pragma once
// Stand-in for ShellExecuteW with explorer.exe or the default browser: starts `xdg-open` (found on
// PATH) with the folder, file or web address as its single argument, never through a shell. The
// opener is given a moment to fail: one that cannot be started, or that ends with an error in
// that time, is reported; one still running then is taken as working (it may run as long as the
// program it started) and is reaped in the background.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

// What came of one request to open something.
struct OpenerOutcome {
    bool opened = false;
    std::string problem;  // why nothing was opened, for the user; empty when opened
    explicit operator bool() const { return opened; }
};

// One opener, started and watched for its outcome without waiting on it: a window polls it from
// its own thread and goes on answering meanwhile. An opener still running when the watch is given
// up (or the watch goes) is left to run and reaped in the background.
class OpenerWatch {
public:
    // How long an opener is watched for a failure.
    static constexpr std::chrono::milliseconds watchTime{2000};

    // A request that failed before any opener started.
    static OpenerWatch failed(std::string problem);
    // Starts the opener with its one argument; a start failure is known at once.
    static OpenerWatch start(const std::string& argument);

    OpenerWatch(OpenerWatch&& other) noexcept;
    OpenerWatch& operator=(OpenerWatch&& other) noexcept;
    OpenerWatch(const OpenerWatch&) = delete;
    OpenerWatch& operator=(const OpenerWatch&) = delete;
    ~OpenerWatch();

    // The outcome once it is known: the opener could not start, ended (by its exit status), or
    // still runs at the end of the watch (opened). Never waits.
    std::optional<OpenerOutcome> poll();
    // Polls until the outcome is known (at most the watch time).
    OpenerOutcome wait();

private:
    OpenerWatch() = default;
    void release();

    pid_t pid_ = -1;  // the running opener, while it is watched
    std::chrono::steady_clock::time_point deadline_{};
    std::optional<OpenerOutcome> outcome_;
};

// Opens a local folder or file with the desktop's opener.
OpenerWatch watchDesktopOpener(const std::string& nativePathOrAddress);
OpenerOutcome launchDesktopOpener(const std::string& nativePathOrAddress);

// Opens a web address in the default browser; only http and https addresses are launched.
OpenerWatch watchWebAddress(const std::string& address);
OpenerOutcome openWebAddress(const std::string& address);
