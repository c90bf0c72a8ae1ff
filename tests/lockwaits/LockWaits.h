#pragma once
// Whether another thread or process has got as far as a lock and waits there, as the kernel tells it:
// for a test that must know a waiter has reached the lock before it lets the lock go, or that the
// waiter has not got past it, without guessing how long that takes. Shared by the programs that link
// the core library and those that must not.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace zeltest {

// Whether the process `pid` waits for an flock() lock of the file or folder at `path`: its request
// stands blocked in /proc/locks.
bool waitsForFileLock(pid_t pid, const std::filesystem::path& path);

// Whether the thread `tid` of this process sleeps in the kernel on a futex (/proc/self/task/<tid>):
// the lock call it is in waits for the thread that holds the lock. A wake-up (the lock let go)
// makes the thread runnable before the waking call returns.
bool sleepsOnFutex(pid_t tid);

// Polls the condition every millisecond until it holds or `limit` has passed; whether it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace zeltest
