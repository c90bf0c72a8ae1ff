#pragma once
// The bytes read from one held file by the readers opened through its door (its demuxers and its
// byte readers): each reader adds what its input read when it closes. A reader still open holds its
// own count (its input's bytes_read) until then.
#include <atomic>
#include <cstdint>

class FileReadCount {
public:
    void addClosedReader(std::int64_t bytes) { closed_.fetch_add(bytes, std::memory_order_relaxed); }
    std::int64_t closedReaders() const { return closed_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> closed_{0};
};
