#pragma once
// cvMutex: a named lock, re-entrant for the thread that holds it, whose lock and unlock calls are
// traced through the trace log (at Trace level, so silent in this system).
#include <mutex>
#include <string>

class cvMutex {
public:
    explicit cvMutex(std::string name);
    cvMutex(const cvMutex&) = delete;
    cvMutex& operator=(const cvMutex&) = delete;

    // Returns holding the lock; every lock needs one unlock.
    void lock(const std::string& caller);
    void unlock();

private:
    std::string name_;
    std::recursive_mutex section_;
};
