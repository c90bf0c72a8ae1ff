/*
 * Keeps learned keyframe groups in a map keyed by file, stream and suffix, and ages them out by
 * use. A caller's table is filled by attach, which returns an id; store later takes that id and
 * merges the grown table back. Both compare the file's size and write time with the entry's and
 * drop an entry that no longer matches. One mutex guards the map and its counters, while
 * file-system calls run outside it.
 */
#include "engine/seek/SeekMemory.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "foundation/EnvSwitches.h"

namespace fs = std::filesystem;

std::size_t SeekMemoryKeyHash::operator()(const std::string& key) const noexcept {
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : key) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return static_cast<std::size_t>(hash);
}

bool getFileIdentity(const std::string& path, std::uint64_t identity[2]) {
    std::error_code error;
    const fs::path filePath(path);
    if (!fs::is_regular_file(fs::status(filePath, error)) || error) return false;
    const std::uintmax_t size = fs::file_size(filePath, error);
    if (error) return false;
    const fs::file_time_type written = fs::last_write_time(filePath, error);
    if (error) return false;
    // file_time_type has its own epoch; the identity uses seconds since 1970.
    const auto system = std::chrono::file_clock::to_sys(written);
    const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
    identity[0] = static_cast<std::uint64_t>(size);
    // The fraction of a second is already gone here, so 1,700,000,000.9 s becomes
    // 17,000,000,000,000,000.
    identity[1] = static_cast<std::uint64_t>(seconds * 10000000LL);
    return true;
}

// The limit counts the destination's groups and stops only new ones: a full table can still have
// its existing groups lengthened.
void mergeSeekingTables(SeekingTable& destination, const SeekingTable& source, std::uint64_t limit) {
    for (const auto& [start, range] : source) {
        if (range.start == AV_NOPTS_VALUE || range.seekTimestamp == AV_NOPTS_VALUE || range.end < range.start) continue;
        auto found = destination.find(start);
        if (found == destination.end()) {
            if (destination.size() < limit) destination.emplace(start, range);
            continue;
        }
        // Groups with the same start are joined only when their seek times agree, and the end
        // never shrinks: 0 to 100 met by 0 to 250 becomes 0 to 250, met by 0 to 80 it stays.
        if (found->second.seekTimestamp == range.seekTimestamp && range.end > found->second.end)
            found->second.end = range.end;
    }
}

SeekMemory::SeekMemory(bool enabled) : enabled_(enabled) { entries_.max_load_factor(1.0f); entries_.reserve(8); }

SeekMemory::~SeekMemory() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

SeekMemory& seekMemory() {
    // Never destroyed: threads opening files may still use it while exit-time destructors run.
    static SeekMemory& memory = *new SeekMemory(envFlag("ZELKOR_SEEK_MEMORY", true));
    return memory;
}

std::uint64_t SeekMemory::attach(const std::string& path, int streamIndex, const std::string& suffix,
                                 SeekingTable& table) {
    if (!enabled_ || path.empty() || streamIndex < 0) return 0;
    // File-system work happens before the mutex is taken.
    std::error_code error;
    const fs::path canonical = fs::canonical(fs::path(path), error);
    if (error) return 0;
    const std::string canonicalPath = canonical.string();
    std::uint64_t identity[2] = {};
    if (!getFileIdentity(canonicalPath, identity)) return 0;
    std::string key = canonicalPath;
    // The NUL keeps the parts from running together: without it, path "a1" with stream 2 and path
    // "a" with stream 12 would give the same key.
    key.push_back('\0');
    key += std::to_string(streamIndex);
    key.push_back('\0');
    key += suffix;

    std::lock_guard<std::mutex> lock(mutex_);
    auto found = entries_.find(key);
    if (found != entries_.end() &&
        (found->second.fileSize != identity[0] || found->second.lastWriteTime != static_cast<std::int64_t>(identity[1]))) {
        erase(found);
        found = entries_.end();
    }
    if (found == entries_.end()) {
        SeekMemoryEntry entry;
        entry.key = key;
        // A replaced entry gets a new id, so a store that still holds the old one finds nothing.
        // Ids start at 1, which leaves 0 to mean no entry.
        entry.id = nextEntryId_++;
        entry.path = canonicalPath;
        entry.fileSize = identity[0];
        entry.lastWriteTime = static_cast<std::int64_t>(identity[1]);
        entry.useStamp = ++useCounter_;
        found = entries_.emplace(key, std::move(entry)).first;
    }
    SeekMemoryEntry& entry = found->second;
    entry.useStamp = ++useCounter_;
    mergeSeekingTables(table, entry.table, std::numeric_limits<std::uint64_t>::max());
    // The id is copied first because trim may erase entries, and a reference to an erased one
    // would dangle.
    const std::uint64_t id = entry.id;
    trim();
    return id;
}

void SeekMemory::store(std::uint64_t entryId, const SeekingTable& table) {
    if (entryId == 0 || table.empty()) return;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const SeekMemoryEntry* entry = findById(entryId);
        if (entry == nullptr) return;
        path = entry->path;
    }
    std::uint64_t identity[2] = {};
    const bool identified = getFileIdentity(path, identity);

    std::lock_guard<std::mutex> lock(mutex_);
    // The mutex was released during the file check, so the entry may have been erased meanwhile
    // and must be looked up again.
    SeekMemoryEntry* entry = findById(entryId);
    if (entry == nullptr) return;
    if (identified && entry->fileSize == identity[0] && entry->lastWriteTime == static_cast<std::int64_t>(identity[1])) {
        // The count is taken out before the merge and added back after it, so the total stays the
        // sum of all table sizes.
        totalRanges_ -= entry->table.size();
        mergeSeekingTables(entry->table, table, maxRangesPerEntry);
        totalRanges_ += entry->table.size();
        entry->useStamp = ++useCounter_;
        trim();
        return;
    }
    erase(entries_.find(entry->key));
}

std::size_t SeekMemory::entryCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

std::uint64_t SeekMemory::totalRanges() {
    std::lock_guard<std::mutex> lock(mutex_);
    return totalRanges_;
}

SeekMemoryEntry* SeekMemory::findById(std::uint64_t id) {
    for (auto& [key, entry] : entries_)
        if (entry.id == id) return &entry;
    return nullptr;
}

void SeekMemory::erase(std::unordered_map<std::string, SeekMemoryEntry, SeekMemoryKeyHash>::iterator it) {
    if (it == entries_.end()) return;
    totalRanges_ -= it->second.table.size();
    entries_.erase(it);
}

// Evicts the entry with the lowest use stamp until both limits hold: nine full entries of 8192
// groups make 73728, and dropping one leaves 65536, which is allowed.
void SeekMemory::trim() {
    while (entries_.size() > maxEntries || totalRanges_ > maxTotalRanges) {
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (oldest == entries_.end() || it->second.useStamp < oldest->second.useStamp) oldest = it;
        if (oldest == entries_.end()) return;
        erase(oldest);
    }
}
