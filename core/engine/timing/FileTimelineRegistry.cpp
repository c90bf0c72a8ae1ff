/*
 * Keeps one timeline per file key and works it out once for callers that share an entry. Two locks
 * split the work: the registry's mutex covers only the lookup, and the entry's own mutex is held
 * during the examination. A slow file therefore holds up callers of the same entry, not those of
 * other files.
 */
#include "engine/timing/FileTimelineRegistry.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace {

// Files remembered; the least recently used is forgotten first.
constexpr std::size_t rememberedFiles = 64;

struct Entry {
    std::mutex examining;  // held while the first caller works the timeline out
    std::shared_ptr<const FileTimeline> timeline;
    std::uint64_t lastUse = 0;
};

struct Registry {
    std::mutex mutex;
    std::map<FileTimelineKey, std::shared_ptr<Entry>> entries;
    std::uint64_t uses = 0;

    std::shared_ptr<Entry> entryFor(const FileTimelineKey& key) {
        std::lock_guard<std::mutex> lock(mutex);
        std::shared_ptr<Entry>& entry = entries[key];
        if (entry == nullptr) entry = std::make_shared<Entry>();
        entry->lastUse = ++uses;
        // The entry just used has the highest lastUse, so it is not the one erased, and the
        // reference to it stays valid. Callers still holding the erased entry keep it alive
        // through their shared_ptr.
        if (entries.size() > rememberedFiles) {
            const auto oldest = std::min_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
                return a.second->lastUse < b.second->lastUse;
            });
            entries.erase(oldest);
        }
        return entry;
    }
};

// Never destroyed: decoding threads may still open files while the process exits.
Registry& registry() {
    static Registry* const instance = new Registry();
    return *instance;
}

}  // namespace

std::shared_ptr<const FileTimeline> sharedFileTimeline(const FileTimelineKey& key,
                                                       const std::function<FileTimeline()>& examine) {
    const std::shared_ptr<Entry> entry = registry().entryFor(key);
    std::lock_guard<std::mutex> lock(entry->examining);
    // If examine throws, timeline stays null and the next caller tries again.
    if (entry->timeline == nullptr) entry->timeline = std::make_shared<const FileTimeline>(examine());
    return entry->timeline;
}
