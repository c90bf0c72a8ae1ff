#pragma once
// The machine's physical memory as the memory policy sees it: the available and the total bytes,
// read from /proc/meminfo (MemAvailable, MemTotal), behind a seam that tests can set.
#include <cstdint>
#include <functional>
#include <string>

struct AvailableMemoryAnswer {
    bool ok = false;                  // false when the query failed
    std::uint64_t availableBytes = 0;
    std::uint64_t totalBytes = 0;
};

// Reads the meminfo file (or asks the test seam). Values in kB are converted to bytes,
// saturating at 2^64 - 1. Fails when the file cannot be read or has no MemAvailable line.
AvailableMemoryAnswer platformAvailableMemory();

// Parses meminfo text; exposed for tests.
AvailableMemoryAnswer parseMemInfoText(const std::string& text);

using AvailableMemoryQuery = std::function<AvailableMemoryAnswer()>;
// Replaces the query for tests; an empty function restores the real one.
void setAvailableMemoryQueryForTesting(AvailableMemoryQuery query);
// Reads this file instead of /proc/meminfo; an empty path restores the real one.
void setMemInfoPathForTesting(std::string path);
