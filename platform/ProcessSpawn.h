#pragma once
// Stand-in for process creation with pipes: starts a program with an argument vector (never
// through a shell), gives it a pipe as standard input and one pipe as both standard output and
// standard error, lets the caller act once it started, and waits for it in 50 ms steps while
// collecting everything it writes. Blocks the calling thread until the child ends; no time-out.
#include <cstdint>
#include <string>
#include <vector>

struct SpawnOptions;

// Receives the failure texts (printf-style, like the host's log callback).
using SpawnLogCallback = void (*)(std::uintptr_t userData, const char* format, ...);
using SpawnCallback = int (*)(SpawnOptions& options);
using SpawnIdleCallback = void (*)(SpawnOptions& options);

// Flag bits. Window placement and the console code page have no meaning here (text is UTF-8
// and no window is made by this layer); the bits are accepted and kept for the caller.
inline constexpr std::uint64_t kSpawnHideWindow = 1u << 0;
inline constexpr std::uint64_t kSpawnMessageAwareWait = 1u << 1;  // also wake on thread input
inline constexpr std::uint64_t kSpawnUsePosition = 1u << 18;
inline constexpr std::uint64_t kSpawnUseSize = 1u << 19;
inline constexpr std::uint64_t kSpawnKeepConsoleCodePage = 1u << 20;

struct SpawnOptions {
    void* user = nullptr;
    std::uintptr_t logUserData = 0;
    SpawnLogCallback log = nullptr;
    std::uint64_t flags = 0;
    std::uint32_t positionWord = 0;
    std::uint32_t sizeWord = 0;
    SpawnCallback onStart = nullptr;      // once, after the child started; result ignored
    SpawnCallback onInput = nullptr;      // input arrived for the calling thread while waiting
    SpawnIdleCallback onIdle = nullptr;   // after a 50 ms step without the child ending
    std::uint32_t childProcessId = 0;     // set by spawnProcess
    std::uint32_t childThreadId = 0;      // the child's main thread: its process id here
    int standardInput = -1;               // write end of the child's standard input, valid during the run
};

// Exit code given when the child's status was collected by somebody else (SIGCHLD ignored or
// reaped by another waiter): the child has ended, its code is unknown.
inline constexpr std::uint32_t kSpawnExitCodeUnknown = 0xFFFFFFFFu;

// Runs argv[0] (a path; PATH is never searched) with the arguments. environment: KEY=VALUE
// entries, or null to inherit the caller's. Appends the child's raw output bytes to output.
// Returns the child's exit code (8 bits here; 128 + the signal number for a child killed by a
// signal), or the errno when a pipe or the process cannot be made.
std::uint32_t spawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>* environment,
                           std::string& output, SpawnOptions& options);

// Appends to output everything the pipe holds now, without blocking and without waiting for an
// end of file (a grandchild may hold the write end open).
void drainPipe(int readFd, std::string& output, SpawnOptions& options);
