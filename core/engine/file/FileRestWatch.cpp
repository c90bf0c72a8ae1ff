#include "engine/file/FileRestWatch.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "engine/file/WrittenEnd.h"

namespace {

using std::chrono::nanoseconds;

// How far a file's time may lie before the moment its writer wrote it: file systems keep times to
// the second, some to two; a time set back by less is taken as a coarse time, not as set back.
constexpr nanoseconds coarseTimeSlack = std::chrono::seconds(1);

std::chrono::system_clock::time_point modifiedAt(const HeldFileIdentity& file) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(nanoseconds(file.modifiedNs)));
}

}  // namespace

bool FileRestWatch::atRest(const HeldFileIdentity& now) const {
    return atRest(now, std::chrono::system_clock::now(), std::chrono::steady_clock::now());
}

void FileRestWatch::seeAnew(const HeldFileIdentity& now, nanoseconds age,
                            std::chrono::steady_clock::time_point steadyNow) const {
    seen_ = now;
    since_ = steadyNow;
    ageWhenSeen_ = age;
}

bool FileRestWatch::atRest(const HeldFileIdentity& now, std::chrono::system_clock::time_point wallNow,
                           std::chrono::steady_clock::time_point steadyNow) const {
    std::lock_guard<std::mutex> guard(lock_);
    const nanoseconds age = wallNow - modifiedAt(now);
    if (seen_.size < 0) {
        seeAnew(now, age, steadyNow);
        lagBound_ = age;
    } else if (!fileStateUnchanged(seen_, now)) {
        // Written after the last look, at which the file was still as before: by the file's clock
        // no earlier than that look less the lag's bound.
        // A time set back so is no reading of the writer's clock, and bounds no lag.
        const bool setBack = modifiedAt(now) + lagBound_ < lastLook_ - coarseTimeSlack;
        seeAnew(now, age, steadyNow);
        seenChange_ = !setBack;
        if (!setBack) lagBound_ = std::min(lagBound_, age);
    }
    lastLook_ = std::max(lastLook_, wallNow);
    // How long the file is known to have been as it is now before the watch first saw it so.
    const nanoseconds unchangedBefore =
        seenChange_ ? ageWhenSeen_ - lagBound_ : std::max(ageWhenSeen_, nanoseconds(0));
    return (steadyNow - since_) + unchangedBefore >= unfinishedEndSettleTime;
}

namespace {

// The watches of the files held, or held lately, in this process.
class RestWatchRegistry {
public:
    std::shared_ptr<FileRestWatch> watchOf(const HeldFileMark& mark,
                                           const std::function<bool(const HeldFileMark&)>& keepsBytesOf) {
        const Key key{mark.identity.device, mark.identity.inode};
        Entry kept;
        {
            std::lock_guard<std::mutex> guard(lock_);
            const auto found = entries_.find(key);
            if (found != entries_.end()) {
                found->second.lastAsked = ++asks_;
                kept = found->second;
            }
        }
        // The file's bytes are read outside the lock.
        if (kept.watch != nullptr && keepsBytesOf(kept.firstSeen)) return kept.watch;
        std::lock_guard<std::mutex> guard(lock_);
        Entry& entry = entries_[key];
        // Another holder of the file put its watch in meanwhile.
        if (entry.watch != kept.watch && entry.watch != nullptr) return entry.watch;
        entry = Entry{std::make_shared<FileRestWatch>(), mark, ++asks_};
        std::shared_ptr<FileRestWatch> watch = entry.watch;
        dropUnheldPastLimit();
        return watch;
    }

private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;  // device, file number
    struct Entry {
        std::shared_ptr<FileRestWatch> watch;
        HeldFileMark firstSeen;
        std::uint64_t lastAsked = 0;
    };
    // Files no object holds any more are kept for a quiet of the host, up to this many.
    static constexpr std::size_t keptUnheld = 256;

    // Forgets the watches no object holds, those asked for longest ago first, beyond the limit.
    void dropUnheldPastLimit() {
        if (entries_.size() <= keptUnheld) return;
        std::vector<std::pair<std::uint64_t, Key>> unheld;
        for (const auto& [key, entry] : entries_)
            if (entry.watch.use_count() == 1) unheld.emplace_back(entry.lastAsked, key);
        if (unheld.size() <= keptUnheld) return;
        std::sort(unheld.begin(), unheld.end());
        for (std::size_t n = 0; n < unheld.size() - keptUnheld; ++n) entries_.erase(unheld[n].second);
    }

    std::mutex lock_;
    std::map<Key, Entry> entries_;
    std::uint64_t asks_ = 0;
};

RestWatchRegistry& restWatchRegistry() {
    // Never destroyed: objects that hold a file may outlive static destruction.
    static RestWatchRegistry* registry = new RestWatchRegistry();
    return *registry;
}

}  // namespace

std::shared_ptr<FileRestWatch> restWatchOfFile(const HeldFileMark& mark,
                                               const std::function<bool(const HeldFileMark&)>& keepsBytesOf) {
    return restWatchRegistry().watchOf(mark, keepsBytesOf);
}
