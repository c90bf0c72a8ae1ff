/*
 * Keeps one eventfd counter per thread: each post adds one, and a dispatch reads the sum and sets
 * it back to zero, so the descriptor is readable only while input waits.
 */
#include "platform/ThreadInput.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace {

struct ThreadQueue {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~ThreadQueue() {
        if (fd >= 0) ::close(fd);
    }
};

ThreadQueue& threadQueue() {
    thread_local ThreadQueue queue;
    return queue;
}

}  // namespace

int threadInputDescriptor() { return threadQueue().fd; }

void postThreadInput() {
    const int fd = threadInputDescriptor();
    if (fd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

unsigned dispatchThreadInput() {
    const int fd = threadInputDescriptor();
    std::uint64_t count = 0;
    // The descriptor is non-blocking, so an empty counter fails the read and answers 0.
    if (fd < 0 || ::read(fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return 0;
    return static_cast<unsigned>(count);
}
