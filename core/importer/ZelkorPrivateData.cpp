/*
 * Creates, looks up and frees the record behind a clip's host handle. The host's block holds just
 * a magic number and a pointer, while the record itself lives on the C++ heap.
 * initializeZelkorData fills an empty slot through createClip and turns exceptions into result
 * codes. Later calls reach the record through zelkorPrivateData, which checks the magic before it
 * returns the pointer. The id counter is shared by the clips, so it is atomic.
 */
#include "importer/ZelkorPrivateData.h"

#include <atomic>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "Utils/Utf8Text.h"
#include "foundation/ConfigFile.h"
#include "foundation/Logger.h"
#include "importer/FileStore.h"
#include "importer/ClipAudioState.h"
#include "importer/ClipCalls.h"
#include "importer/ClipMessages.h"
#include "importer/ClipVideoState.h"
#include "importer/ConfigLoadWarning.h"
#include "importer/ShowMessage.h"
#include "importer/StartupEnvironment.h"
#include "importer/UserConfigApply.h"

namespace {

std::atomic<std::uint32_t> nextZelkorId{0};

// "clip.MOV" gives "mov" and "a.tar.GZ" gives "gz"; a name without an extension gives an empty
// string.
std::string lowerExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    utf8ToLower(extension);
    return extension;
}

// What creation made so far, freed again unless the handle was handed to the host.
struct PendingClip {
    ZelkorPrivateData* data = nullptr;
    HostHandle handle = nullptr;
    HostMemoryFuncs* memory = nullptr;
    // Runs on every way out of createClip, exceptions included. After success both pointers are
    // null, so nothing is freed.
    ~PendingClip() {
        if (handle && memory && memory->disposeHandle) memory->disposeHandle(handle);
        freeZelkorPrivateData(data);
    }
};

int createClip(const imStdParms* stdParms, HostHandle* slot, std::int32_t streamIndex, bool highPriority,
               const std::string& path) {
    HostMemoryFuncs* memory = hostMemoryFuncs(stdParms);
    if (!memory || !memory->newPtr || !memory->newHandleClear) return imOtherErr;
    PendingClip pending;
    pending.memory = memory;
    pending.data = makeZelkorPrivateData();
    if (!pending.data) return imMemErr;
    ZelkorPrivateData& data = *pending.data;
    data.streamIndex = streamIndex;
    data.highPriority = highPriority;
    queryHostAppInfo(stdParms, &data.hostApp, data.hostVersion);
    data.path = path;
    data.extension = lowerExtension(path);
    data.storageId = -1;
    ConfigLoadStatus status = ConfigLoaded;
    data.config = loadZelUserConfig(ConfigWriteBackOnFailure, &status);
    nr_file_storage* storage = processFileStorage();
    if (!storage) return imOtherErr;
    data.storage = storage;
    pending.handle = memory->newHandleClear(sizeof(ZelkorPrivateDataHandle));
    if (!pending.handle || !*pending.handle) return imMemErr;
    // Shown once the storage and the handle exist, so a creation that fails before this point
    // shows no configuration warning.
    if (const std::string warning = configLoadWarning(status); !warning.empty())
        showMessage(stdParms, kMessageWarning, "Failed to load Zelkor configuration", warning.c_str());
    applyUserConfig(data.config);
    // The mask keeps 31 bits: after 0x7FFFFFFF the next id is 0, so ids repeat after 2^31
    // creations. Relaxed order is enough because the counter guards no other data.
    data.zelkorId = nextZelkorId.fetch_add(1, std::memory_order_relaxed) & 0x7FFFFFFFu;
    auto* block = reinterpret_cast<ZelkorPrivateDataHandle*>(*pending.handle);
    block->data = pending.data;
    block->magic = kZelkorPrivateDataMagic;
    // Registered before *slot is written: if this throws, the slot stays empty and pending frees
    // both the handle and the record.
    registerClipHandle(pending.handle, pending.data);
    *slot = pending.handle;
    // The slot now owns the handle, and the handle leads to the record. Both pointers must be
    // cleared, or the destructor would free what the host was just given.
    pending.handle = nullptr;
    pending.data = nullptr;
    return imNoErr;
}

}  // namespace

ZelkorPrivateData* zelkorPrivateData(HostHandle handle) noexcept {
    // Both levels are tested first, because reading the magic dereferences the master pointer.
    if (!handle || !*handle) return nullptr;
    const auto* block = reinterpret_cast<const ZelkorPrivateDataHandle*>(*handle);
    if (block->magic != kZelkorPrivateDataMagic) return nullptr;
    return block->data;
}

ZelkorPrivateData& requireZelkorPrivateData(HostHandle handle) {
    ZelkorPrivateData* data = zelkorPrivateData(handle);
    if (!data) throw std::runtime_error("Adobe supplied invalid Zelkor private data");
    return *data;
}

ZelkorPrivateData* makeZelkorPrivateData() {
    auto* data = new (std::nothrow) ZelkorPrivateData();
    if (!data) return nullptr;
    data->audioState = createClipAudioState();
    data->videoState = createClipVideoState();
    try {
        data->shownMessages = std::make_shared<ClipShownMessages>();
    } catch (const std::bad_alloc&) {
        // Without the record, every failed read shows its message.
    }
    // One missing block fails the whole record, unlike shownMessages, which may stay null.
    if (!data->audioState || !data->videoState) {
        freeZelkorPrivateData(data);
        return nullptr;
    }
    return data;
}

void freeZelkorPrivateData(ZelkorPrivateData* data) noexcept {
    if (!data) return;
    destroyClipAudioState(data->audioState);
    destroyClipVideoState(data->videoState);
    delete data;
}

int initializeZelkorData(const imStdParms* stdParms, HostHandle* slot, std::int32_t streamIndex, bool highPriority,
                         const std::string& path) {
    if (!slot) return imOtherErr;
    // A filled slot is never replaced; the answer depends on whether its handle is still open.
    if (*slot) return clipHandleOpen(*slot) ? imNoErr : imOtherErr;
    try {
        return createClip(stdParms, slot, streamIndex, highPriority, path);
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, so that running out of memory keeps its
        // own result code.
        return imMemErr;
    } catch (const std::exception& error) {
        ZEL_LOG_FN(zlog::error, "initializeZelkorData", "Could not initialize Adobe private data: {}", error.what());
    } catch (...) {
        ZEL_LOG_FN(zlog::error, "initializeZelkorData", "Could not initialize Adobe private data: unknown exception");
    }
    return imOtherErr;
}
