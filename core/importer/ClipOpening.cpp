/*
 * Turns a host request on a clip into an entry of the file store, opening the media only when no
 * open entry is found. The lookup runs once without a lock and again under a per-clip lock; then a
 * slot is placed, headers are read, the file's identity is checked, and the host's stream is
 * mapped and opened. Until the slot is registered, a guard undoes it on each exit. The clip's id
 * field ties this together: its value names the slot and its address selects the lock. A second,
 * auxiliary decoding object can later be added to an open entry.
 */
#include "importer/ClipOpening.h"

#include <cctype>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
}

#include "Adobe/cvHost.h"
#include "engine/open/MediaFile.h"
#include "engine/state/NrFileRole.h"
#include "foundation/EnvSwitches.h"
#include "foundation/Logger.h"
#include "importer/FilenameOptions.h"
#include "importer/FormatTable.h"
#include "importer/NothingToImport.h"
#include "importer/StreamMapping.h"
#include "importer/ZelkorPrivateData.h"
#include "importer/hostsdk/HostSdk.h"

namespace {

constexpr std::uint64_t prefsBlockVersion = 1;
constexpr std::uint64_t prefsBlockSize = 32;

struct UnsupportedCodec {
    std::int32_t codecId;
    const char* displayName;
};
constexpr UnsupportedCodec unsupportedCodecs[] = {{AV_CODEC_ID_DXV, "DXV"}};

struct UnsupportedContainer {
    const char* demuxerName;
    const char* displayName;
};
constexpr UnsupportedContainer unsupportedContainers[] = {{"mlv", "MLV"}};

// The word is copied out with memcpy, so the block needs no particular alignment. The caller must
// keep offset + 4 within the block: offsets 20 and 24 end at bytes 24 and 28 of 32.
std::uint32_t prefsWord(const unsigned char* block, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, block + offset, sizeof(value));
    return value;
}

// The block begins with two 64-bit words, the version at byte 0 and the size at byte 8. Both must
// match before any later offset has a known meaning.
bool validPrefsBlock(const void* prefs) {
    if (prefs == nullptr) return false;
    std::uint64_t version = 0;
    std::uint64_t size = 0;
    std::memcpy(&version, prefs, sizeof(version));
    std::memcpy(&size, static_cast<const unsigned char*>(prefs) + 8, sizeof(size));
    return version == prefsBlockVersion && size == prefsBlockSize;
}

// One mutex per clip (keyed by the address of the clip's id field) under which the clip is opened,
// so that threads that all find the clip not open open it only once.
class ClipOpenLocks {
public:
    // Never destroyed: host threads may still open clips while the process exits.
    static ClipOpenLocks& instance() {
        static ClipOpenLocks* const locks = new ClipOpenLocks;
        return *locks;
    }
    // Counts the caller as a user before it waits, so release cannot erase an entry that a thread
    // is waiting on. With A opening and B waiting, users is 2; A's release leaves 1 and the entry
    // stays for B, whose release brings it to 0 and erases it.
    std::mutex* acquire(const void* clip) {
        std::unique_lock<std::mutex> lock(mutex_);
        Lock& entry = locks_[clip];
        ++entry.users;
        // The table's mutex is given up before the wait on the entry. Held any longer, one slow
        // open would block the opens of all other clips, and release could not get in to end the
        // wait.
        lock.unlock();
        entry.mutex.lock();
        return &entry.mutex;
    }
    void release(const void* clip) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = locks_.find(clip);
        if (found == locks_.end()) return;
        // The unlock comes before the erase because destroying a locked mutex is undefined. It
        // must run on the thread that called acquire, as std::mutex demands.
        found->second.mutex.unlock();
        if (--found->second.users == 0) locks_.erase(found);
    }

private:
    struct Lock {
        std::mutex mutex;
        int users = 0;
    };
    std::mutex mutex_;
    std::unordered_map<const void*, Lock> locks_;  // node-based: entries keep their address
};

// Holds a clip's open lock for a scope. Copying is ruled out because each copy would release the
// lock once more.
class ClipOpenLock {
public:
    explicit ClipOpenLock(const void* clip) : clip_(clip) { ClipOpenLocks::instance().acquire(clip_); }
    ~ClipOpenLock() { ClipOpenLocks::instance().release(clip_); }
    ClipOpenLock(const ClipOpenLock&) = delete;
    ClipOpenLock& operator=(const ClipOpenLock&) = delete;

private:
    const void* clip_;
};

// Protects a placed slot during the open: unless committed, the clip's id becomes -1, the slot is
// closed and its lock released.
struct NrFileOpenGuard {
    ZelkorPrivateData* zelData;
    nr_file_storage* storage;
    nr_file_storage_id id;
    // Set only after the slot is registered; from then on the destructor leaves the slot and the
    // id alone.
    bool committed = false;

    ~NrFileOpenGuard() {
        if (committed) return;
        // The field is cleared before the slot is closed, so a thread that reads the id from now
        // on does not get that of a slot being torn down. The guard's own copy of the id still
        // finds the slot.
        storeNrFileStorageId(&zelData->storageId, nrFileStorageNoId);
        nr_file_slot* slot = &storage->slots[nrFileStorageIdIndex(id)];
        // The slot is closed only if the id still names it. Exceptions stop here, because one
        // leaving a destructor would end the process.
        try {
            if (validNrFileSlot(storage, id) == slot) closeNrFileEntryResources(storage, slot);
        } catch (...) {
        }
        refreshSlotMemoryEstimate(storage, slot, false);
    }
};

// The variable is read once, at first use, and kept in lower case; a later change to the
// environment has no effect in this process.
const std::string& audioModeOverride() {
    // Never destroyed, as the open locks.
    static const std::string& mode = *new const std::string([] {
        std::string value = getEnvString("ZELKOR_AUDIO_MODE");
        // The step through unsigned char is needed because tolower is undefined for negative
        // values, which a plain char can hold for non-ASCII bytes.
        for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return value;
    }());
    return mode;
}

// Lays the clip's settings over the options already present. The GPU mode is always overwritten,
// the audio mode only when the environment names one, and the thread count only when
// multithreading is disabled. Warnings can be reduced here but not turned back on.
void applyClipConfiguration(const ZelUserConfig& config, NrOpenOptions& options) {
    if (config.disableMultithreading) options.threads = 0;
    switch (config.gpuDecodeMode) {
        case GpuDecodeMode::maximum: options.gpu_decode_mode = 1; break;
        case GpuDecodeMode::disabled:
            options.gpu_decode_mode = 2;
            options.hwaccel_mode = "software";
            break;
        default: options.gpu_decode_mode = 0; break;
    }
    if (config.reduceWarnings) options.reduce_warnings = true;
    if (!options.accurate_duration) options.accurate_duration = false;
    if (!audioModeOverride().empty()) options.audio_mode = audioModeOverride();
}

// Paths for which the ProRes notice has been shown in this process.
bool firstProresNoticeFor(const std::string& path) {
    struct ShownPaths {
        std::mutex mutex;
        std::set<std::string> paths;
    };
    static ShownPaths* const shown = new ShownPaths;  // never destroyed, as the open locks
    std::lock_guard<std::mutex> lock(shown->mutex);
    // The second member is true only for the insertion that added the path. Paths are compared as
    // text, so two spellings of one file count as two.
    return shown->paths.insert(path).second;
}

// The log line is written at every open that finds an untagged track, while the user's notice
// appears at most once per path in the process.
void warnAboutUntaggedProres(const imStdParms* stdParms, const nr_file_entry& entry, const std::string& path) {
    bool untagged = false;
    for (const NrFileHeader& video : entry.streams.videoHeaders)
        if (video.proresTagMissing) {
            untagged = true;
            break;
        }
    if (!untagged) return;
    ZEL_LOG_WARN("ProRes track has no container tag (missing Matroska CodecPrivate FourCC) in {}", path);
    // The option is tested first, so a notice held back by it is not recorded as shown and can
    // still appear at a later open without the option.
    if (entry.options.reduce_warnings.value_or(false) || !firstProresNoticeFor(path)) return;
    const NrResult notice = nrResultMessage(
        nrSkipped, fmt::format("ProRes flavor is not declared in {}", stripExtendedPathPrefix(path)),
        "This file's ProRes video stream does not declare which variant / flavor it is (the container is missing the "
        "ProRes FourCC that the specification requires). It was most likely written by a third-party encoder such as "
        "OBS. Zelkor reads the format from the video frames themselves, so it will import correctly, but other "
        "importers may show it corrupted or refuse it.");
    showResultMessage(stdParms, notice);
}

// The refusal of a codec or container the host cannot use; ok when the media is usable.
NrResult refuseUnsupportedMedia(const nr_file_entry& entry, const std::string& path) {
    // Codecs are judged by the main header, which is handed to OpenMediaStreams, so this check has
    // to follow that call.
    for (const UnsupportedCodec& codec : unsupportedCodecs)
        if (entry.mainHeader.videoCodecId == codec.codecId || entry.mainHeader.audioCodecId == codec.codecId)
            return nrResultMessage(nrError,
                                   fmt::format("Unsupported codec {} in file {}", codec.displayName,
                                               stripExtendedPathPrefix(path)),
                                   "If you'd like us to add support for this codec, please let us know at " ZELKOR_CONTACT_ADDRESS);
    for (const UnsupportedContainer& container : unsupportedContainers)
        if (entry.streams.container == container.demuxerName)
            return nrResultMessage(nrError,
                                   fmt::format("Unsupported format {} in file {}", container.displayName,
                                               stripExtendedPathPrefix(path)),
                                   "If you'd like us to add support for this format, please let us know at " ZELKOR_CONTACT_ADDRESS);
    return NrResult{};
}

bool hostShowsSplitStreams(std::uint32_t hostApp) {
    return hostApp == kHostAppMediaEncoder || hostApp == kHostAppPremierePro;
}

// Whether the high-priority module keeps the clip. The host's first look at a file (stream -1) is
// judged as stream 0, the streams it opens.
bool claimedByHighPriorityModule(const ZelkorPrivateData& clip, const nr_file_entry& entry) {
    if (clip.streamIndex == -1)
        return isClipClaimedByOverride(0, clip.extension, clip.config, clip.hostApp, &entry.streams.codecIds);
    return isClipOverriddenForHighPriority(clip, &entry);
}

// The first open of a clip marks the file it describes from then on, and whether a picture placed
// its sound.
void markDescribedFile(ZelkorPrivateData& clip, const nr_file_entry& entry) {
    // Later opens return here, so the mark keeps describing the first file and a reopen is
    // compared with that one, not with its predecessor.
    if (clip.describedFile.known() || entry.main == nullptr) return;
    clip.describedFile = entry.main->heldFile.mark();
    clip.soundWithoutPicture = entry.main->picture.stream < 0;
}

}  // namespace

void releaseNrFileOfClip(ZelkorPrivateData* zelData) {
    if (zelData != nullptr) releaseNrFileOfClipId(zelData->storage, &zelData->storageId);
}

// An open clip is answered before the prefs are looked at, so they may be null or invalid in that
// case. They are checked only once an open is needed.
NrResult getOrOpenNrFile(NrResult& out, const imStdParms* stdParms, ZelkorPrivateData* zelData, const void* prefs,
                         nr_file_entry** entry) {
    if (zelData == nullptr || entry == nullptr) {
        out = nrUnknownError("Failed condition zelData != nullptr");
        return out;
    }
    nr_file_storage* storage = zelData->storage;
    nr_file_storage_id* idField = &zelData->storageId;
    // The clip open already: held by this thread, or held now.
    auto findOpen = [&]() -> nr_file_entry* {
        // This thread's own hold is tried first and reused without acquiring the slot again. Only
        // without one is a new hold taken from the store. Both paths bind the use guard to the id
        // that was just read.
        const nr_file_storage_id id = loadNrFileStorageId(idField);
        if (nr_file_entry* held = findHeldNrFile(storage, id)) {
            bindNrFileUseGuard(idField, storage, id);
            return held;
        }
        if (nr_file_entry* acquired = acquireNrFileSlotById(storage, id)) {
            bindNrFileUseGuard(idField, storage, id);
            return acquired;
        }
        return nullptr;
    };
    if ((*entry = findOpen()) != nullptr) {
        out = NrResult{};
        return out;
    }
    if (!validPrefsBlock(prefs)) {
        out = nrUnknownError("Failed condition loadZelkorPrefs(prefsIn, &prefs) == malNoError");
        return out;
    }
    // The open works from this copy, so it does not depend on the host's buffer while it waits for
    // the lock or reads the file.
    unsigned char prefsCopy[prefsBlockSize];
    std::memcpy(prefsCopy, prefs, sizeof(prefsCopy));

    // Taken only after the first lookup failed, so requests on an open clip do not queue here. It
    // stays held until the function returns, which covers the whole open and the id it stores.
    ClipOpenLock openLock(idField);
    // Another thread may have opened the clip while this one waited.
    if ((*entry = findOpen()) != nullptr) {
        out = NrResult{};
        return out;
    }
    const std::string path = zelData->path;
    if (!openNrFile(out, stdParms, zelData, prefsCopy, path).ok()) return out;
    // The id must be read again, since the open placed a new slot and changed the field.
    const nr_file_storage_id id = loadNrFileStorageId(idField);
    *entry = findHeldNrFile(storage, id);
    bindNrFileUseGuard(idField, storage, id);
    out = NrResult{};
    return out;
}

// Each step from the guard onwards may simply return its error, as the guard then undoes the slot.
// The cheap refusals come early: file identity and the high-priority claim are settled before
// stream headers are searched and decoders opened.
NrResult openNrFile(NrResult& out, const imStdParms* stdParms, ZelkorPrivateData* zelData, const void* prefs,
                    const std::string& path) {
    // Stream -1 is the host's first look at a file, before it chose a stream: it opens the
    // default streams (those of stream 0).
    if (zelData == nullptr || zelData->streamIndex < -1) {
        out = nrUnknownError("Failed condition zelData.streamID >= 0");
        return out;
    }
    appendBenchmarkMarker(path);
    ZEL_LOG_DEBUG("opening file {}", path);

    nr_file_storage* storage = zelData->storage;
    nr_file_slot* slot = nr_update_file_id_and_get_file(storage, &zelData->storageId);
    if (slot == nullptr) {
        out = NrResult(nrOutOfMemory);
        return out;
    }
    // Created as soon as the slot exists, so no return can leave it half open. It takes its own
    // copy of the id, because the clip's field is overwritten during the undo.
    NrFileOpenGuard guard{zelData, storage, loadNrFileStorageId(&zelData->storageId)};
    nr_file_entry& entry = *slot->entry;

    // Filename options go in first, so the clip's configuration wins where both set the same
    // option.
    if (!applyFilenameOptions(out, path, entry.options).ok()) return out;
    applyClipConfiguration(zelData->config, entry.options);
    // Carries the finding of the first open into a reopen; before any successful open it is
    // whatever the clip's data holds.
    entry.options.sound_without_picture = zelData->soundWithoutPicture;

    out = OpenMediaFileHeaders(&entry.main, &entry.streams, path.c_str(), entry.options);
    if (!out.ok()) return out;
    // Opened again (after a quiet, or when the store closed it): the clip reads the file it
    // described, never another file at its path.
    out = entry.main->heldFile.checkIsFile(zelData->describedFile, path);
    if (!out.ok()) return out;
    entry.main->role = zelData->highPriority ? nrFileRoleHighPriority : nrFileRolePlayback;

    // A clip the high-priority module does not claim ends as skipped, not as an error, and its
    // slot is given back by the guard.
    if (zelData->highPriority && !claimedByHighPriorityModule(*zelData, entry)) {
        ZEL_LOG_INFO("[FILE] nr_file#{} role={} parent_nr_file_id={} action=probe_skipped file=\"{}\"", entry.main->id,
                     nrFileRoleName(entry.main->role), entry.main->parent_id, path);
        out = NrResult(nrSkipped);
        return out;
    }

    out = FindMediaStreamHeaders(entry.main, &entry.streams);
    if (!out.ok()) return out;
    printFileDescription(entry.main);

    warnAboutUntaggedProres(stdParms, entry, path);

    if (entry.streams.audioHeaders.empty() && entry.streams.videoHeaders.empty()) {
        // No picture and no sound at all: refused, and the guard closes the slot.
        const AVFormatContext* container = entry.main->header_format_ctx.ctx;
        if (!holdsPictureOrSound(container)) {
            out = nothingToImportResult(container, path);
            return out;
        }
        // The container holds picture or sound, but no stream header was found for it. The clip
        // still opens successfully, with zero streams and without opening a decoder.
        entry.streamCount = 0;
        // Registration comes before the commit, so if it throws, the guard still undoes the slot.
        registerHeldNrFileSlot(storage, guard.id, &entry);
        guard.committed = true;
        markDescribedFile(*zelData, entry);
        out = NrResult{};
        return out;
    }
    const auto* block = static_cast<const unsigned char*>(prefs);
    // The two words lie past the 16 bytes of version and size. Without a prefs block both count as
    // 0.
    HostStreamMapping mapping;
    if (!mapHostStream(out, entry.streams, zelData->streamIndex, block ? prefsWord(block, 20) : 0,
                       block ? prefsWord(block, 24) : 0, hostShowsSplitStreams(zelData->hostApp), &mapping)
             .ok())
        return out;
    entry.streamCount = mapping.streamCount;

    out = OpenMediaStreams(entry.main, &entry.mainHeader, mapping.audioStream, mapping.videoStream);
    if (!out.ok()) return out;
    ZEL_LOG_DEBUG("{}", streamSummaryText(zelData->streamIndex, mapping.streamCount, entry.mainHeader));

    out = refuseUnsupportedMedia(entry, path);
    if (!out.ok()) return out;

    // Reached only when the streams are open and the media is accepted, so a refused file is never
    // registered as held.
    registerHeldNrFileSlot(storage, guard.id, &entry);
    guard.committed = true;
    markDescribedFile(*zelData, entry);
    out = NrResult{};
    return out;
}

NrResult getOrOpenAuxiliaryNrFile(NrResult& out, nr_file_entry* entry, const char* path, nr_file** file,
                                  NrFileHeader** header) {
    if (entry == nullptr) return out = nrUnknownError("Failed condition zelkorFile != nullptr");
    if (file == nullptr) return out = nrUnknownError("Failed condition nr_file != nullptr");
    if (header == nullptr) return out = nrUnknownError("Failed condition header != nullptr");
    // The auxiliary object decodes the video stream only, so an entry without video has nothing to
    // open.
    if (!entry->mainHeader.hasVideo) return out = NrResult(nrError);

    // Held through the whole open, so that callers arriving together on first use get one object.
    // The pointers handed out lead into the entry, so the caller must keep its hold on the entry
    // while using them.
    std::lock_guard<std::mutex> lock(entry->decodeAuxiliaryMutex);
    // Once the object exists, later calls return it and do not look at path.
    if (entry->auxiliary == nullptr) {
        // Changed on a copy, so the main object's options keep their own status reporting.
        NrOpenOptions options = entry->options;
        options.report_gpu_decode_status = false;
        NrFileStreamList streams;
        out = OpenMediaFileHeaders(&entry->auxiliary, &streams, path != nullptr ? path : "", options);
        // The pointer is tested rather than the result, so an object left by a failed open is also
        // labelled before it is closed below.
        if (entry->auxiliary != nullptr) {
            entry->auxiliary->role = nrFileRoleAuxiliary;
            entry->auxiliary->parent_id = entry->main != nullptr ? entry->main->id : -1;
        }
        // The auxiliary object reads the file the clip opened, not whatever its path names now.
        if (out.ok() && entry->main != nullptr)
            out = entry->auxiliary->heldFile.checkSameFileAs(entry->main->heldFile, entry->auxiliary->path);
        // The file as the clip first saw it, not grown since: what the clip's probes read of it holds.
        if (out.ok() && entry->main != nullptr &&
            entry->main->heldFile.sizeNow() == entry->main->heldFile.mark().identity.size)
            entry->auxiliary->facts = entry->main->facts;
        // Each step runs only if the ones before it succeeded, so the first error survives to the
        // single cleanup below.
        if (out.ok()) out = FindMediaStreamHeaders(entry->auxiliary, &streams);
        // The -1 asks for no audio stream; the video stream is the one the main object uses, so
        // both decode the same track.
        if (out.ok())
            out = OpenMediaStreams(entry->auxiliary, &entry->auxiliaryHeader, -1, entry->mainHeader.videoStream);
        // Closes the object and blanks its header, so no caller is handed a half-opened one.
        if (!out.ok()) {
            CloseMediaFile(&entry->auxiliary);
            entry->auxiliaryHeader = NrFileHeader{};
            return out;
        }
        ZEL_LOG_INFO("[FILE] nr_file#{} role={} parent_nr_file_id={} action=opened file=\"{}\"", entry->auxiliary->id,
                     nrFileRoleName(entry->auxiliary->role), entry->auxiliary->parent_id, entry->auxiliary->path);
        ZEL_LOG_DEBUG("opened GPU-capable auxiliary video context for {}", path != nullptr ? path : "");
    }
    *file = entry->auxiliary;
    *header = &entry->auxiliaryHeader;
    out = NrResult{};
    return out;
}
