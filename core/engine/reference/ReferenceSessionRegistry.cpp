#include "engine/reference/ReferenceSessionRegistry.h"

#include <list>
#include <memory>
#include <new>

#include "engine/state/NrFile.h"
#include "engine/reference/ReferenceDecodeSession.h"

namespace {

// File ids are never reused in a process, so an id names one file object for good.
struct SessionKey {
    std::int32_t fileId = 0;
    std::int32_t streamIndex = -1;
    bool operator==(const SessionKey&) const = default;
};

struct SessionEntry {
    SessionKey key;
    std::unique_ptr<ReferenceDecodeSession> session;
};

// Most recently used first. Destroyed with the thread, which closes every session left.
thread_local std::list<SessionEntry> threadSessions;

}  // namespace

ReferenceDecodeSession* referenceDecodeSessions(const nr_file& file, std::int32_t streamIndex) {
    const SessionKey key{file.id, streamIndex};
    for (auto it = threadSessions.begin(); it != threadSessions.end(); ++it) {
        if (it->key == key) {
            threadSessions.splice(threadSessions.begin(), threadSessions, it);
            return threadSessions.front().session.get();
        }
    }
    std::unique_ptr<ReferenceDecodeSession> created(new (std::nothrow) ReferenceDecodeSession());
    if (created == nullptr) return nullptr;
    threadSessions.push_front(SessionEntry{key, std::move(created)});
    // Sessions are used by one read at a time on their own thread, so none past the bound is in use.
    while (threadSessions.size() > maxReferenceSessionsPerThread) threadSessions.pop_back();
    return threadSessions.front().session.get();
}

void releaseReferenceDecodeSessions(const nr_file& file) {
    threadSessions.remove_if([&](const SessionEntry& e) { return e.key.fileId == file.id; });
}

std::size_t referenceDecodeSessionCount() { return threadSessions.size(); }
