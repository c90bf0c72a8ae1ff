/*
 * Publishes the decoding state of each open file as a small JSON file in a status folder, and
 * removes it when the file is closed or the process exits. The free functions forward to one
 * process-wide registry, which keeps an entry per file id under a mutex. Each event copies the
 * entry's record, changes the copy and hands it to GpuDecodeStatusEntry::publish, which writes
 * only when something differs or an earlier write is outstanding. publishSelection must come first
 * for a file id, because the other events ignore ids without an entry.
 */
#include "foundation/GpuDecodeStatus.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "Utils/UserDataFolders.h"
#include "foundation/UnixClock.h"
#include "platform/ProcessInfo.h"

namespace {

// Deletes a file; a missing file is no failure, a read-only one is made writable first, and
// every error is ignored.
void deleteFileQuietly(const std::filesystem::path& path) {
    if (path.empty()) return;
    std::error_code ec;
    // remove returns false without an error when the file did not exist, so only a real failure
    // goes on to the second attempt.
    if (std::filesystem::remove(path, ec) || !ec) return;
    std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ec);
    std::filesystem::remove(path, ec);
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    // write may take only part of the text, so the loop continues from the bytes already done; a
    // call interrupted by a signal is simply repeated.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes the document to path + ".tmp" and renames it over path.
bool replaceFile(const std::filesystem::path& path, const std::string& document) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool wrote = writeAll(fd, document);
    // Closed before the results are tested, so the descriptor is released on failure too, and an
    // error reported only at close still prevents the rename.
    const bool closed = ::close(fd) == 0;
    if (!wrote || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        deleteFileQuietly(temporary);
        return false;
    }
    return true;
}

bool isSoftwareBackend(const std::string& backend) {
    return backend.empty() || backend == "software" || backend == "none";
}

}  // namespace

// These names go into the JSON document, so changing one changes what its readers see. An unlisted
// value reads as "pending".
const char* gpuDecodeStateName(GpuDecodeState state) {
    switch (state) {
        case GpuDecodeState::gpu_active: return "gpu_active";
        case GpuDecodeState::software: return "software";
        case GpuDecodeState::fell_back_to_software: return "fell_back_to_software";
        case GpuDecodeState::pending:
        default: return "pending";
    }
}

// Leaves out updatedAtMs, since a new time alone is no reason to write. A field added to the
// record must be compared here as well, or a change in it alone would not be published.
bool sameStatusContent(const GpuDecodeStatusRecord& a, const GpuDecodeStatusRecord& b) {
    return a.processId == b.processId && a.processStartId == b.processStartId && a.hostName == b.hostName &&
           a.fileId == b.fileId && a.filePath == b.filePath && a.requestedBackend == b.requestedBackend &&
           a.selectedBackend == b.selectedBackend && a.selectedDecoder == b.selectedDecoder && a.state == b.state &&
           a.reasonCode == b.reasonCode && a.reasonDetail == b.reasonDetail;
}

std::string gpuDecodeStatusJson(const GpuDecodeStatusRecord& record) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    auto string = [&writer](const char* key, const std::string& value) {
        writer.Key(key);
        // The length is passed explicitly, so a null byte inside the value does not end it early.
        writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    };
    writer.StartObject();
    writer.Key("schema_version");
    writer.Int(1);
    writer.Key("process_id");
    writer.Uint64(record.processId);
    writer.Key("process_start_id");
    writer.Uint64(record.processStartId);
    string("host_name", record.hostName);
    writer.Key("file_id");
    writer.Int(record.fileId);
    string("file_path", record.filePath);
    string("requested_backend", record.requestedBackend);
    string("selected_backend", record.selectedBackend);
    string("selected_decoder", record.selectedDecoder);
    writer.Key("state");
    writer.String(gpuDecodeStateName(record.state));
    string("reason_code", record.reasonCode);
    string("reason_detail", record.reasonDetail);
    writer.Key("updated_at_ms");
    writer.Int64(record.updatedAtMs);
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Returns true when the file holds the current content. Unchanged content that is already written
// costs no disk access; unchanged content whose write failed is tried again on each call, until
// maxWriteFailures failures in a row.
bool GpuDecodeStatusEntry::publish(GpuDecodeStatusRecord record) {
    if (!sameStatusContent(record, current)) {
        // The time marks the change of content, not the write, so a later retry keeps it. New
        // content also gets a fresh set of attempts.
        record.updatedAtMs = nowUnixMs();
        current = std::move(record);
        written = false;
        failureCount = 0;
    }
    if (written) return true;
    if (failureCount >= GpuDecodeStatusRegistry::maxWriteFailures) return false;
    // With no status folder there is nowhere to write; this counts as a failure so that the
    // attempts end here too.
    if (path.empty()) {
        ++failureCount;
        return false;
    }
    if (!replaceFile(path, gpuDecodeStatusJson(current))) {
        written = false;
        ++failureCount;
        return false;
    }
    written = true;
    failureCount = 0;
    return true;
}

// The process id is stored with the process start time because systems reuse ids; the pair tells a
// later process with the same number apart. The object's address serves as a token that separates
// registries living in one process.
GpuDecodeStatusRegistry::GpuDecodeStatusRegistry(FolderProvider statusFolder)
    : statusFolder_(std::move(statusFolder)),
      processId_(platformCurrentProcessId()),
      processStartId_(platformProcessStartTime(static_cast<std::int64_t>(platformCurrentProcessId()))),
      instanceToken_(reinterpret_cast<std::uintptr_t>(this)) {}

GpuDecodeStatusRegistry::~GpuDecodeStatusRegistry() { removeAll(true); }

GpuDecodeStatusRegistry& GpuDecodeStatusRegistry::instance() {
    // Never destroyed: decoder threads may still publish while exit-time destructors run. The
    // remover below deletes this process's files at exit instead, under the mutex.
    static GpuDecodeStatusRegistry* registry = new GpuDecodeStatusRegistry();
    struct Remover {
        ~Remover() { registry->removeAll(true); }
    };
    // Constructed after the registry pointer is set, and destroyed at exit. removeAll(true) also
    // sets shutDown_, so a thread that publishes later cannot bring a deleted file back.
    static Remover remover;
    return *registry;
}

// Process 4120 with token 0x7f10 and file id 3 gives "gpu-decode-4120-7f10-3.json". The path is
// empty when no folder is available, which publish treats as a failed write.
std::filesystem::path GpuDecodeStatusRegistry::statusFilePath(std::int32_t fileId) const {
    const std::filesystem::path folder = statusFolder_ ? statusFolder_() : getAppDataFolder("Status");
    if (folder.empty()) return {};
    return folder / fmt::format("gpu-decode-{}-{:x}-{}.json", processId_, instanceToken_, fileId);
}

// Gives an entry a path if the folder was not available earlier. The caller must hold mutex_.
void GpuDecodeStatusRegistry::ensurePathLocked(std::int32_t fileId, GpuDecodeStatusEntry& entry) const {
    if (!entry.path.empty()) return;
    entry.path = statusFilePath(fileId);
    entry.written = false;
}

void GpuDecodeStatusRegistry::setHost(std::string hostName) {
    std::lock_guard<std::mutex> lock(mutex_);
    hostName_ = hostName.empty() ? std::string("Zelkor Host") : std::move(hostName);
    // The name is stored even after shutdown, but no file is written any more.
    if (shutDown_) return;
    for (auto& [fileId, entry] : entries_) {
        // The change is made on a copy because publish compares it with current; editing current
        // directly would look like no change, and nothing would be written.
        GpuDecodeStatusRecord record = entry.current;
        record.hostName = hostName_;
        entry.publish(std::move(record));
    }
}

void GpuDecodeStatusRegistry::publishSelection(std::int32_t fileId, std::string filePath,
                                               std::string requestedBackend, std::string selectedBackend,
                                               std::string selectedDecoder, std::string reasonCode,
                                               std::string reasonDetail) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shutDown_) return;
    // Creates the entry on first use; no other method adds one.
    GpuDecodeStatusEntry& entry = entries_[fileId];
    std::filesystem::path path = statusFilePath(fileId);
    // The folder is asked for again at each selection, and a different path marks the entry as
    // unwritten so that the document is written there even if its content is the same.
    if (path != entry.path) {
        entry.path = std::move(path);
        entry.written = false;
    }
    GpuDecodeStatusRecord record = entry.current;
    record.processId = processId_;
    record.processStartId = processStartId_;
    record.hostName = hostName_;
    record.fileId = fileId;
    record.filePath = std::move(filePath);
    record.requestedBackend = std::move(requestedBackend);
    // Must be worked out before selectedBackend is moved from on the next line.
    const bool software = isSoftwareBackend(selectedBackend);
    record.selectedBackend = std::move(selectedBackend);
    record.selectedDecoder = std::move(selectedDecoder);
    // A hardware choice is only pending until publishActive confirms it, and its reason is dropped
    // because reasons explain why software is used. A new selection also ends an earlier
    // fell_back_to_software state.
    record.state = software ? GpuDecodeState::software : GpuDecodeState::pending;
    record.reasonCode = software ? std::move(reasonCode) : std::string();
    record.reasonDetail = software ? std::move(reasonDetail) : std::string();
    entry.publish(std::move(record));
}

// Returns true when repeating the call would gain nothing: the state is on disk, the write
// attempts are used up, or the registry is shut down. It returns false while a write is still to
// be retried, and for an id without an entry.
bool GpuDecodeStatusRegistry::publishActive(std::int32_t fileId, std::string backend) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shutDown_) return true;
    auto found = entries_.find(fileId);
    if (found == entries_.end()) return false;
    GpuDecodeStatusEntry& entry = found->second;
    ensurePathLocked(fileId, entry);
    GpuDecodeStatusRecord record = entry.current;
    // Once a file has fallen back to software, a late report of GPU activity does not change it;
    // only a new selection does.
    if (record.state != GpuDecodeState::fell_back_to_software) {
        const bool valid = !backend.empty() && backend != "none" && backend != "unknown";
        // With "cuda" selected, a report of "unknown" turns pending into gpu_active and keeps
        // "cuda". A later report of "vaapi" replaces the name, while repeating the same name
        // changes nothing.
        if (record.state != GpuDecodeState::gpu_active || (valid && backend != record.selectedBackend)) {
            record.state = GpuDecodeState::gpu_active;
            if (valid) record.selectedBackend = std::move(backend);
            record.reasonCode.clear();
            record.reasonDetail.clear();
        }
    }
    entry.publish(std::move(record));
    return entry.written || entry.failureCount >= maxWriteFailures;
}

// Shared by both fallback calls, which must hold mutex_ when they enter.
void GpuDecodeStatusRegistry::fallbackLocked(std::int32_t fileId, std::string reasonCode, std::string reasonDetail,
                                             bool runtime) {
    if (shutDown_) return;
    auto found = entries_.find(fileId);
    if (found == entries_.end()) return;
    GpuDecodeStatusEntry& entry = found->second;
    ensurePathLocked(fileId, entry);
    GpuDecodeStatusRecord record = entry.current;
    const bool wasActive =
        record.state == GpuDecodeState::gpu_active || record.state == GpuDecodeState::fell_back_to_software;
    // fell_back_to_software means the GPU was in use or the failure came at run time. A file still
    // pending becomes plain software unless runtime is set, and one that has already fallen back
    // stays so in either case.
    record.state = (runtime || wasActive) ? GpuDecodeState::fell_back_to_software : GpuDecodeState::software;
    record.selectedBackend = "software";
    record.reasonCode = std::move(reasonCode);
    record.reasonDetail = std::move(reasonDetail);
    entry.publish(std::move(record));
}

void GpuDecodeStatusRegistry::publishFallback(std::int32_t fileId, std::string reasonCode, std::string reasonDetail) {
    std::lock_guard<std::mutex> lock(mutex_);
    fallbackLocked(fileId, std::move(reasonCode), std::move(reasonDetail), false);
}

void GpuDecodeStatusRegistry::publishRuntimeSoftwareFallback(std::int32_t fileId, std::string reasonCode,
                                                             std::string reasonDetail) {
    std::lock_guard<std::mutex> lock(mutex_);
    fallbackLocked(fileId, std::move(reasonCode), std::move(reasonDetail), true);
}

void GpuDecodeStatusRegistry::remove(std::int32_t fileId) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = entries_.find(fileId);
    if (found == entries_.end()) return;
    const std::filesystem::path& path = found->second.path;
    if (!path.empty()) {
        deleteFileQuietly(path);
        // A temporary file can remain if writing was cut short, so it is removed along with the
        // document.
        std::filesystem::path temporary = path;
        temporary += ".tmp";
        deleteFileQuietly(temporary);
    }
    // Erased last, because path above is a reference into this entry.
    entries_.erase(found);
}

void GpuDecodeStatusRegistry::removeAll(bool shutDown) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [fileId, entry] : entries_) deleteFileQuietly(entry.path);
    entries_.clear();
    // Set under the same lock as the deletion, so no publish can slip in between and write a new
    // file. Without shutDown the registry stays usable and new selections create entries again.
    if (shutDown) shutDown_ = true;
}

bool GpuDecodeStatusRegistry::entryFor(std::int32_t fileId, GpuDecodeStatusEntry& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = entries_.find(fileId);
    if (found == entries_.end()) return false;
    // Hands out a copy made under the lock, so the caller can read it while other threads go on
    // publishing.
    out = found->second;
    return true;
}

// Like the functions below, creates the process-wide registry on first use; the name applies to
// existing entries and to later selections.
void setGpuDecodeStatusHost(std::string hostName) { GpuDecodeStatusRegistry::instance().setHost(std::move(hostName)); }

void publishGpuDecodeSelection(std::int32_t fileId, std::string filePath, std::string requestedBackend,
                               std::string selectedBackend, std::string selectedDecoder, std::string reasonCode,
                               std::string reasonDetail) {
    GpuDecodeStatusRegistry::instance().publishSelection(fileId, std::move(filePath), std::move(requestedBackend),
                                                         std::move(selectedBackend), std::move(selectedDecoder),
                                                         std::move(reasonCode), std::move(reasonDetail));
}

bool publishGpuDecodeActive(std::int32_t fileId, std::string backend) {
    return GpuDecodeStatusRegistry::instance().publishActive(fileId, std::move(backend));
}

void publishGpuDecodeFallback(std::int32_t fileId, std::string reasonCode, std::string reasonDetail) {
    GpuDecodeStatusRegistry::instance().publishFallback(fileId, std::move(reasonCode), std::move(reasonDetail));
}

void publishRuntimeSoftwareFallback(std::int32_t fileId, std::string reasonCode, std::string reasonDetail) {
    GpuDecodeStatusRegistry::instance().publishRuntimeSoftwareFallback(fileId, std::move(reasonCode),
                                                                       std::move(reasonDetail));
}

void removeGpuDecodeStatus(std::int32_t fileId) { GpuDecodeStatusRegistry::instance().remove(fileId); }
