/*
 * Answers how much physical memory is available, from the query a test has set or else by scanning
 * a meminfo file line by line. The query and the path share one mutex, held only while they are
 * copied or replaced, so neither the file reading nor a query runs under it.
 */
#include "platform/AvailableMemory.h"

#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

namespace {
std::mutex& seamMutex() {
    static std::mutex mutex;
    return mutex;
}
// The seam and the path are never destroyed: host threads may still ask while exit-time
// destructors run.
AvailableMemoryQuery& seam() {
    static AvailableMemoryQuery& query = *new AvailableMemoryQuery;
    return query;
}
std::string& memInfoPath() {
    static std::string& path = *new std::string;
    return path;
}

// "<digits> kB" (or plain bytes without a unit) into bytes, saturating.
bool parseAmount(std::istringstream& in, std::uint64_t& bytes) {
    std::uint64_t value = 0;
    if (!(in >> value)) return false;
    std::string unit;
    in >> unit;
    std::uint64_t factor = 1;
    if (unit == "kB" || unit == "KB" || unit == "kb") factor = 1024;
    constexpr std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max();
    // Dividing first tests for overflow without causing it: with factor 1024 a value above 2^54 -
    // 1 gives the maximum, while 2 kB gives 2048.
    bytes = value > maxBytes / factor ? maxBytes : value * factor;
    return true;
}

AvailableMemoryAnswer readMemInfo(const std::string& path) {
    std::ifstream in(path);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parseMemInfoText(text.str());
}
}  // namespace

AvailableMemoryAnswer parseMemInfoText(const std::string& text) {
    AvailableMemoryAnswer answer;
    bool available = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        // Only this line decides success; a total that is missing or does not parse leaves
        // totalBytes at 0 without failing the answer.
        if (key == "MemAvailable:") available = parseAmount(fields, answer.availableBytes);
        else if (key == "MemTotal:") parseAmount(fields, answer.totalBytes);
    }
    answer.ok = available;
    if (!available) answer.availableBytes = 0;
    return answer;
}

AvailableMemoryAnswer platformAvailableMemory() {
    AvailableMemoryQuery query;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(seamMutex());
        query = seam();
        path = memInfoPath();
    }
    // The copy is called after the lock is released, so a query may itself call the setters
    // without a deadlock.
    if (query) return query();
    return readMemInfo(path.empty() ? std::string("/proc/meminfo") : path);
}

void setAvailableMemoryQueryForTesting(AvailableMemoryQuery query) {
    std::lock_guard<std::mutex> lock(seamMutex());
    seam() = std::move(query);
}

void setMemInfoPathForTesting(std::string path) {
    std::lock_guard<std::mutex> lock(seamMutex());
    memInfoPath() = std::move(path);
}
