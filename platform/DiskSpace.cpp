/*
 * Reports the free space for a folder through a copied test query if one is set, otherwise through
 * the file system, with failures returned in the answer.
 */
#include "platform/DiskSpace.h"

#include <limits>
#include <mutex>

namespace {
std::mutex& diskSpaceSeamMutex() {
    static std::mutex mutex;
    return mutex;
}
// Never destroyed: host threads may still ask while exit-time destructors run.
DiskSpaceQuery& diskSpaceSeam() {
    static DiskSpaceQuery& query = *new DiskSpaceQuery;
    return query;
}

DiskSpaceAnswer realDiskSpaceQuery(const std::filesystem::path& folder) {
    DiskSpaceAnswer answer;
    std::error_code ec;
    // The overload with an error code does not throw for a missing folder; the reason travels in
    // the answer.
    const std::filesystem::space_info info = std::filesystem::space(folder, ec);
    if (ec) {
        answer.error = ec;
        return answer;
    }
    answer.ok = true;
    constexpr auto maxBytes = static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max());
    // The system's count is unsigned, so values above 2^63 - 1 are capped before the cast, which
    // would otherwise turn them negative.
    answer.availableBytes = static_cast<std::int64_t>(info.available > maxBytes ? maxBytes : info.available);
    return answer;
}
}  // namespace

DiskSpaceAnswer platformAvailableDiskSpace(const std::filesystem::path& folder) {
    DiskSpaceQuery query;
    {
        std::lock_guard<std::mutex> lock(diskSpaceSeamMutex());
        query = diskSpaceSeam();
    }
    return query ? query(folder) : realDiskSpaceQuery(folder);
}

void setDiskSpaceQueryForTesting(DiskSpaceQuery query) {
    std::lock_guard<std::mutex> lock(diskSpaceSeamMutex());
    diskSpaceSeam() = std::move(query);
}
