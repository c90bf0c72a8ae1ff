#pragma once
// The process-wide memory of learned seeking tables: a file opened again starts with the keyframe
// groups that earlier openings of the same unchanged file learned.
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/state/SeekingTable.h"

struct SeekMemoryEntry {
    std::string key;   // canonical path, NUL, stream index, NUL, stream suffix
    std::uint64_t id = 0;
    std::string path;  // canonical path
    std::uint64_t fileSize = 0;
    std::int64_t lastWriteTime = 0;  // whole seconds since 1970 x 10,000,000
    SeekingTable table;
    std::uint64_t useStamp = 0;
};

// FNV-1a 64 over the key's bytes.
struct SeekMemoryKeyHash {
    std::size_t operator()(const std::string& key) const noexcept;
};

class SeekMemory {
public:
    static constexpr std::size_t maxEntries = 256;
    static constexpr std::uint64_t maxTotalRanges = 65536;
    static constexpr std::uint64_t maxRangesPerEntry = 8192;

    explicit SeekMemory(bool enabled);
    ~SeekMemory();

    // Merges the remembered groups of the file and stream into the table; returns the entry id,
    // 0 when there is none.
    std::uint64_t attach(const std::string& path, int streamIndex, const std::string& suffix, SeekingTable& table);
    // Merges the table back into the entry, when the file is still the same.
    void store(std::uint64_t entryId, const SeekingTable& table);

    // For tests and diagnostics.
    std::size_t entryCount();
    std::uint64_t totalRanges();

private:
    void trim();  // mutex held
    SeekMemoryEntry* findById(std::uint64_t id);  // mutex held
    void erase(std::unordered_map<std::string, SeekMemoryEntry, SeekMemoryKeyHash>::iterator it);  // mutex held

    std::mutex mutex_;
    std::unordered_map<std::string, SeekMemoryEntry, SeekMemoryKeyHash> entries_;
    std::uint64_t nextEntryId_ = 1;
    std::uint64_t useCounter_ = 0;
    std::uint64_t totalRanges_ = 0;
    bool enabled_ = true;
};

// The process instance (ZELKOR_SEEK_MEMORY read once, on first use).
SeekMemory& seekMemory();

void mergeSeekingTables(SeekingTable& destination, const SeekingTable& source, std::uint64_t limit);
// Size and last-write time of a regular file; false for anything else.
bool getFileIdentity(const std::string& path, std::uint64_t identity[2]);
