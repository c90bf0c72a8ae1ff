/*
 * Counts the calls running on each clip so that a close can wait for them. A ClipCall enters the
 * process-wide table when constructed and leaves it when destroyed; retireClipHandle marks the
 * entry as closing and sleeps until its count is zero. One mutex guards the table, and handles
 * serve only as lookup keys here.
 */
#include "importer/ClipCalls.h"

#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace {

class ClipCallTable {
public:
    // Never destroyed: host threads may still call while the process exits.
    static ClipCallTable& instance() {
        static ClipCallTable* const table = new ClipCallTable;
        return *table;
    }

    void add(HostHandle handle, ZelkorPrivateData* data) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Replaces any entry under the same handle and starts its count at zero, so register a
        // handle before calls can enter on it.
        clips_[handle] = Clip{data, 0, false};
    }

    ZelkorPrivateData* enter(HostHandle handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = clips_.find(handle);
        if (found == clips_.end() || found->second.closing) return nullptr;
        ++found->second.calls;
        return found->second.data;
    }

    void leave(HostHandle handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = clips_.find(handle);
        if (found == clips_.end()) return;
        if (--found->second.calls == 0 && found->second.closing) idle_.notify_all();
    }

    bool open(HostHandle handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = clips_.find(handle);
        return found != clips_.end() && !found->second.closing;
    }

    ZelkorPrivateData* retire(HostHandle handle) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto found = clips_.find(handle);
        if (found == clips_.end() || found->second.closing) return nullptr;
        // Set before the wait, so enter turns newcomers away and the count can only fall: with two
        // calls inside it goes 2, 1, 0, and the second leave wakes this thread.
        found->second.closing = true;
        // The node keeps its place while other entries come and go.
        Clip& clip = found->second;
        // The closing thread must not hold a ClipCall on this handle itself, or the count never
        // reaches zero.
        idle_.wait(lock, [&] { return clip.calls == 0; });
        ZelkorPrivateData* data = clip.data;
        clips_.erase(handle);
        return data;
    }

private:
    struct Clip {
        ZelkorPrivateData* data = nullptr;
        int calls = 0;
        bool closing = false;
    };
    std::mutex mutex_;
    std::condition_variable idle_;
    std::unordered_map<HostHandle, Clip> clips_;
};

}  // namespace

ClipCall::ClipCall(HostHandle handle) : handle_(handle) {
    if (handle_ != nullptr) data_ = ClipCallTable::instance().enter(handle_);
}

ClipCall::~ClipCall() {
    // A refused call has null data and must not lower a count it never raised.
    if (data_ != nullptr) ClipCallTable::instance().leave(handle_);
}

void registerClipHandle(HostHandle handle, ZelkorPrivateData* data) {
    if (handle != nullptr) ClipCallTable::instance().add(handle, data);
}

bool clipHandleOpen(HostHandle handle) { return handle != nullptr && ClipCallTable::instance().open(handle); }

ZelkorPrivateData* retireClipHandle(HostHandle handle) {
    return handle != nullptr ? ClipCallTable::instance().retire(handle) : nullptr;
}
