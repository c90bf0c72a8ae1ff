#pragma once
// GPU decode status files: for every open media file, one small JSON document in the user data
// folder's "Status" sub-folder telling which decoder the file uses and why. The desktop program
// lists the folder to show the live state of every running host. Documents are replaced through
// a ".tmp" file and a rename, so a reader sees either the old or the new document, never a part.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "foundation/GpuDecodeReasons.h"
#include "foundation/PixelFormat.h"

enum class GpuDecodeState : std::int32_t {
    pending = 0,              // a GPU back-end was selected, no hardware frame yet
    gpu_active = 1,           // hardware frames are being decoded
    software = 2,             // software chosen before the GPU became active
    fell_back_to_software = 3 // software after the GPU had been active, or after a runtime failure
};

// "pending", "gpu_active", "software", "fell_back_to_software"; any other value reads "pending".
const char* gpuDecodeStateName(GpuDecodeState state);

// One status file's content.
struct GpuDecodeStatusRecord {
    std::uint64_t processId = 0;
    std::uint64_t processStartId = 0;  // process start time in clock ticks since boot; 0 unknown
    std::string hostName;
    std::int32_t fileId = -1;
    std::string filePath;
    std::string requestedBackend;
    std::string selectedBackend;
    std::string selectedDecoder;
    GpuDecodeState state = GpuDecodeState::pending;
    std::string reasonCode;
    std::string reasonDetail;
    std::int64_t updatedAtMs = 0;  // Unix milliseconds of the last change
};

// Equal in every field but updatedAtMs.
bool sameStatusContent(const GpuDecodeStatusRecord& a, const GpuDecodeStatusRecord& b);

// The compact JSON document of a record, members in their fixed order.
std::string gpuDecodeStatusJson(const GpuDecodeStatusRecord& record);

struct GpuDecodeStatusEntry {
    GpuDecodeStatusRecord current;
    std::filesystem::path path;
    bool written = false;
    std::uint32_t failureCount = 0;  // consecutive failed writes of current

    // Makes record the content and writes it when it changed or is not written yet; true when the
    // file holds the current content. The caller holds the registry mutex.
    bool publish(GpuDecodeStatusRecord record);
};

class GpuDecodeStatusRegistry {
public:
    using FolderProvider = std::function<std::filesystem::path()>;
    static constexpr std::uint32_t maxWriteFailures = 3;

    // statusFolder names the folder of the files; empty means the user data folder's "Status".
    explicit GpuDecodeStatusRegistry(FolderProvider statusFolder = {});
    // Deletes the status file of every remaining entry, under the mutex.
    ~GpuDecodeStatusRegistry();
    GpuDecodeStatusRegistry(const GpuDecodeStatusRegistry&) = delete;
    GpuDecodeStatusRegistry& operator=(const GpuDecodeStatusRegistry&) = delete;

    // The process-wide registry; its files are deleted at process exit.
    static GpuDecodeStatusRegistry& instance();

    // Path of a file's status document; empty when the Status folder cannot be obtained.
    std::filesystem::path statusFilePath(std::int32_t fileId) const;

    void setHost(std::string hostName);
    void publishSelection(std::int32_t fileId, std::string filePath, std::string requestedBackend,
                          std::string selectedBackend, std::string selectedDecoder, std::string reasonCode,
                          std::string reasonDetail);
    bool publishActive(std::int32_t fileId, std::string backend);
    void publishFallback(std::int32_t fileId, std::string reasonCode, std::string reasonDetail);
    void publishRuntimeSoftwareFallback(std::int32_t fileId, std::string reasonCode, std::string reasonDetail);
    void remove(std::int32_t fileId);
    // Deletes every remaining entry's file and forgets the entries; with shutDown, later
    // publishes are ignored (process exit).
    void removeAll(bool shutDown);

    std::uint64_t processId() const { return processId_; }
    std::uint64_t processStartId() const { return processStartId_; }
    std::uint64_t instanceToken() const { return instanceToken_; }

    // A copy of a file's entry for inspection; false when there is none.
    bool entryFor(std::int32_t fileId, GpuDecodeStatusEntry& out) const;

private:
    void ensurePathLocked(std::int32_t fileId, GpuDecodeStatusEntry& entry) const;
    void fallbackLocked(std::int32_t fileId, std::string reasonCode, std::string reasonDetail, bool runtime);

    FolderProvider statusFolder_;
    mutable std::mutex mutex_;
    std::string hostName_ = "Zelkor Host";
    std::map<std::int32_t, GpuDecodeStatusEntry> entries_;
    std::uint64_t processId_ = 0;
    std::uint64_t processStartId_ = 0;
    std::uint64_t instanceToken_ = 0;
    bool shutDown_ = false;
};

// The operations on the process-wide registry.
void setGpuDecodeStatusHost(std::string hostName);
void publishGpuDecodeSelection(std::int32_t fileId, std::string filePath, std::string requestedBackend,
                               std::string selectedBackend, std::string selectedDecoder, std::string reasonCode,
                               std::string reasonDetail);
// True when the file's status is written (or its writes keep failing): the caller stops calling.
bool publishGpuDecodeActive(std::int32_t fileId, std::string backend);
void publishGpuDecodeFallback(std::int32_t fileId, std::string reasonCode, std::string reasonDetail);
void publishRuntimeSoftwareFallback(std::int32_t fileId, std::string reasonCode, std::string reasonDetail);
void removeGpuDecodeStatus(std::int32_t fileId);
