// The handlers that open, describe, quiet and close a clip.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "foundation/Logger.h"
#include "importer/ClipCalls.h"
#include "importer/CurrentClipId.h"
#include "importer/FileStore.h"
#include "importer/ClipAudioState.h"
#include "importer/FileDescription.h"
#include "importer/FilenameOptions.h"
#include "importer/AudioImport.h"
#include "importer/SelectorHandlers.h"
#include "importer/ZelkorPrivateData.h"
#include "platform/NativeFiles.h"

namespace {

constexpr std::uint32_t kSdkFileType = 0x53444B5F;  // 'SDK_'

// The record of a call on a clip, its id set for the logs; the exception for a refused call.
ZelkorPrivateData& enteredClip(const ClipCall& call) {
    if (call.data() == nullptr) throw std::runtime_error("Adobe supplied invalid Zelkor private data");
    setCurrentZelkorId(static_cast<std::int32_t>(call.data()->zelkorId));
    return *call.data();
}

// The clip's file handle: an open descriptor (never 0 to 2, so that it is never mistaken for a
// null reference), shared for reading. Anything but a regular file (a folder, a device, a named
// pipe) is refused like a file that cannot be opened; the open does not wait on a pipe's writer.
// Why the open failed is logged; the description that follows shows it to the user.
HostFileRef openClipFile(const std::string& path, bool write) {
    const int fd = ::open(nativePath(path).c_str(), (write ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Saved at once, because the logging below may change errno.
        const int error = errno;
        ZEL_LOG_FN(zlog::warning, "SDKOpenFile8", "Could not open {}: {}", escapeLogFieldText(path),
                   std::system_category().message(error));
        return hostInvalidFileRef();
    }
    struct stat status {};
    int handle = fd;
    // The check is made on the open descriptor, not on the path, so it describes the very file
    // that will be read even if the path is replaced meanwhile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        handle = -1;
    } else if (fd < 3) {
        // Duplicates onto the lowest free number from 3 up, so descriptor 0 may become 3. If this
        // fails, handle is -1 and the file counts as not opened.
        handle = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
    // Covers two cases: a refused file, where handle is -1, and a low descriptor that its
    // duplicate has replaced. A descriptor that is kept equals handle and stays open.
    if (handle != fd) ::close(fd);
    // The reference carries the descriptor number itself as its pointer value; closeClipFile casts
    // it back the same way.
    return handle < 0 ? hostInvalidFileRef() : reinterpret_cast<HostFileRef>(static_cast<std::intptr_t>(handle));
}

void closeClipFile(HostFileRef ref) {
    if (hostFileRefIsOpen(ref)) ::close(static_cast<int>(reinterpret_cast<std::intptr_t>(ref)));
}

// Releases the clip's decoding objects and closes the host's file reference.
void closeClipFileReference(ZelkorPrivateData& data, HostFileRef* fileRef) {
    setClipAudioRestartPending(data.audioState);
    releaseNrFileOfClip(&data);
    closeClipFile(*fileRef);
    // The record holds its own copy of the number. It must be emptied along with the host's, since
    // the system may give a closed descriptor's number to another file. The comparison has to come
    // before *fileRef is reset.
    if (data.fileHandle == *fileRef) data.fileHandle = hostInvalidFileRef();
    *fileRef = hostInvalidFileRef();
}

std::uint64_t readU64(const char* bytes) {
    std::uint64_t value = 0;
    // Copied rather than read through a cast pointer, so the bytes may lie at any alignment. The
    // value is taken in the machine's byte order.
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The clip's prefs block from the host's: version 1 size 32 whole, version 0 size 24 upgraded.
int readHostPrefs(const char* hostPrefs, ZelkorPrefsBlock& block, bool& replaceHostBlock) {
    block = ZelkorPrefsBlock();
    // With no host block the defaults set above stand, and describeClip must allocate a block for
    // the host.
    replaceHostBlock = hostPrefs == nullptr;
    if (!hostPrefs) return imNoErr;
    const std::uint64_t version = readU64(hostPrefs);
    const std::uint64_t size = readU64(hostPrefs + 8);
    if (version == 1 && size == kPrefsBlockSize) {
        std::memcpy(&block, hostPrefs, kPrefsBlockSize);
        return imNoErr;
    }
    if (version == 0 && size == kLegacyPrefsBlockSize) {
        // Only the value at offset 20 is taken from the old block; apart from the upgraded mark,
        // the other fields keep their defaults.
        std::memcpy(&block.carriedValue, hostPrefs + 20, sizeof block.carriedValue);
        block.upgraded = 1;
        // The host's 24-byte allocation is too small for the 32-byte block, so it cannot be
        // overwritten in place.
        replaceHostBlock = true;
        return imNoErr;
    }
    // Other pairings, such as version 1 with size 24, end here, before describeClip has changed
    // anything in the host's record.
    return imInvalidPreferences;
}

// The clip's suites, acquired once per clip: either all seven are held or none.
int acquireClipSuites(ZelkorPrivateData& data, HostBasicSuite* basic) {
    if (data.suitesAcquired) return imNoErr;
    data.basicSuite = basic;
    // A missing basic suite is not an error. The clip goes on without suites, and since
    // suitesAcquired stays false the next description tries again.
    if (!basic) return imNoErr;
    const HostSuiteError errors = acquireClipHostSuites(basic, data.suites);
    if (errors != kHostSuiteNoError) {
        ZEL_LOG_FN(zlog::error, "SDKGetInfo8", "Failed to initialize Sweet Peas suite with error {}", errors);
        // Gives back what was acquired before the failure. SDKCloseFile would not do it, because
        // it releases suites only when suitesAcquired is set.
        releaseClipHostSuites(basic, data.suites);
        return malUnknownError;
    }
    data.suitesAcquired = true;
    return imNoErr;
}

// Fills the host's record in stages: prefs block, fixed fields, suites, file header, then video
// and audio. The first stage to fail ends the work and its code is returned. The prefs block must
// be settled before the header is read, because that call is given info.prefs.
int describeClip(const imStdParms* stdParms, HostFileInfo& info, ZelkorPrivateData& data, std::int32_t& streamCount) {
    const char* hostPrefs = info.prefs;
    ZelkorPrefsBlock block;
    bool replaceHostBlock = false;
    if (const int result = readHostPrefs(hostPrefs, block, replaceHostBlock); result != imNoErr) return result;
    HostMemoryFuncs* memory = hostMemoryFuncs(stdParms);
    if (replaceHostBlock) {
        // Allocated before the old block is disposed of, so when memory runs out the host still
        // has its own block and gets imMemErr.
        char* fresh = memory && memory->newPtrClear ? memory->newPtrClear(kPrefsBlockSize) : nullptr;
        if (!fresh) return imMemErr;
        if (hostPrefs && memory->disposePtr) memory->disposePtr(info.prefs);
        info.prefs = fresh;
    }
    // The host's block and the clip's copy end up with the same content, whether the block was
    // accepted whole, upgraded or newly made.
    std::memcpy(info.prefs, &block, kPrefsBlockSize);
    data.prefs = block;

    info.accessModes = 0;
    info.field50 = 0;
    info.field54Wide = 1;
    info.dataRateFlag = 0;
    info.byte2E1 = 0;
    data.importerId = info.importerId;
    data.memoryFuncs = memory;
    if (const int result = acquireClipSuites(data, hostBasicSuite(stdParms)); result != imNoErr) return result;

    int result = ReadNerithFileHeader(stdParms, &data, info.prefs, &streamCount);
    if (result == imNoErr) result = describeVideo(stdParms, &data, &info);
    if (result == imNoErr) result = describeAudio(stdParms, &data, &info);
    if (result == imNoErr && info.hasAudio && hostInterfaceVersion(stdParms) >= 6) info.accessModes = 1;
    return result;
}

// Keeps a host handle locked for a scope: unlocked on every way out, exceptions included.
class ScopedHostHandleLock {
public:
    ScopedHostHandleLock(HostMemoryFuncs* memory, HostHandle handle) noexcept : memory_(memory), handle_(handle) {
        // When there is nothing to lock, or no function to lock it with, locked_ stays false and
        // unlock does nothing.
        if (memory_ == nullptr || memory_->lockHandle == nullptr || handle_ == nullptr) return;
        memory_->lockHandle(handle_);
        locked_ = true;
    }
    ~ScopedHostHandleLock() { unlock(); }
    ScopedHostHandleLock(const ScopedHostHandleLock&) = delete;
    ScopedHostHandleLock& operator=(const ScopedHostHandleLock&) = delete;

    void unlock() noexcept {
        if (!locked_) return;
        // Cleared first, so an explicit unlock followed by the destructor unlocks the handle once.
        locked_ = false;
        if (memory_->unlockHandle != nullptr) memory_->unlockHandle(handle_);
    }

private:
    HostMemoryFuncs* memory_;
    HostHandle handle_;
    bool locked_ = false;
};

}  // namespace

int SDKOpenFile8(const imStdParms* stdParms, HostFileRef* fileRef, HostFileOpenRecord* record, bool highPriority) {
    if (!record) return imOtherErr;
    // A record that already carries a clip is only checked: the handle must still be accepting
    // calls, and neither the file nor the record is touched.
    if (record->privateData) {
        const ClipCall call(record->privateData);
        if (call.data() == nullptr) return imOtherErr;
        setCurrentZelkorId(static_cast<std::int32_t>(call.data()->zelkorId));
        return imNoErr;
    }
    const std::string path = hostPathToUtf8(record->filePath);
    // The host's records are packed: the slot is read and written as a value, never through a pointer.
    HostHandle handle = nullptr;
    const int created = initializeZelkorData(stdParms, &handle, record->streamIndex, highPriority, path);
    if (created != imNoErr) return created;
    // Stored before the file is opened, so the record holds the clip's handle even when the result
    // is imBadFile.
    record->privateData = handle;
    const ClipCall call(handle);
    ZelkorPrivateData& data = enteredClip(call);
    // Declared after call and so destroyed before it: the guard ends while the clip still counts
    // as in use, and a close cannot free data under it.
    NrFileUseGuard guard(data.storage, &data.storageId);
    ZEL_LOG_FN(zlog::info, "SDKOpenFile8", "Opening media file: {}", escapeLogFieldText(path));

    data.fileHandle = openClipFile(path, record->readWrite == kHostFileOpenReadWrite);
    int result = imBadFile;
    if (hostFileRefIsOpen(data.fileHandle)) {
        if (fileRef) *fileRef = data.fileHandle;
        record->fileRef = data.fileHandle;
        record->fileType = kSdkFileType;
        result = imNoErr;
    }
    ZEL_LOG_FN(zlog::debug, "SDKOpenFile8", "File open result: importer={} stream={} priority={} result={} path={}",
               data.zelkorId, record->streamIndex, highPriority ? "high" : "low", result, escapeLogFieldText(path));
    return result;
}

int SDKQuietFile(HostFileRef* fileRef, HostHandle* privateData) {
    const HostHandle handle = privateData ? *privateData : nullptr;
    // A null handle is refused like an unknown one: call then has no data and enteredClip throws.
    const ClipCall call(handle);
    ZelkorPrivateData& data = enteredClip(call);
    // A clip in the middle of its audio keeps its decoder and its file open, and the host is still
    // told the request succeeded.
    if (isDecodingAudio(&data)) return imNoErr;
    setClipAudioRestartPending(data.audioState);
    releaseNrFileOfClip(&data);
    if (fileRef && hostFileRefIsOpen(*fileRef)) {
        closeClipFile(*fileRef);
        if (data.fileHandle == *fileRef) data.fileHandle = hostInvalidFileRef();
        *fileRef = hostInvalidFileRef();
    }
    return imNoErr;
}

int SDKCloseFile(const imStdParms* stdParms, HostFileRef* fileRef, HostHandle* privateData) {
    const HostHandle handle = privateData ? *privateData : nullptr;
    // Without a clip record, a close with no open file has nothing to do and succeeds. An open
    // reference that comes without its record is an error.
    if (!handle) {
        if (fileRef && hostFileRefIsOpen(*fileRef)) throw std::runtime_error("Adobe supplied invalid Zelkor private data");
        return imNoErr;
    }
    // Calls on the clip that are still running on other threads end first; later ones are refused.
    ZelkorPrivateData* data = retireClipHandle(handle);
    // Null also when another thread is already closing this clip. That thread frees the record, so
    // this one must not go on.
    if (!data) throw std::runtime_error("Adobe supplied invalid Zelkor private data");
    setCurrentZelkorId(static_cast<std::int32_t>(data->zelkorId));
    if (fileRef && hostFileRefIsOpen(*fileRef)) closeClipFileReference(*data, fileRef);
    // Runs even when the host passes no open reference, as after a quiet request, since
    // closeClipFileReference is not called then.
    releaseNrFileOfClip(data);
    if (data->suitesAcquired) releaseClipHostSuites(data->basicSuite, data->suites);
    HostMemoryFuncs* memory = hostMemoryFuncs(stdParms);
    // Must be read before the record is freed, because the fallback is stored in it.
    if (!memory) memory = data->memoryFuncs;
    freeZelkorPrivateData(data);
    // The handle is a separate allocation that outlives the record, so its pointer is cleared
    // before the handle goes back to the host.
    reinterpret_cast<ZelkorPrivateDataHandle*>(*handle)->data = nullptr;
    if (memory && memory->disposeHandle) memory->disposeHandle(handle);
    *privateData = nullptr;
    return imNoErr;
}

int SDKGetInfo8(const imStdParms* stdParms, HostFileRef* fileRef, HostFileInfo* info, bool highPriority) {
    (void)fileRef;
    if (!info) return imOtherErr;
    const char* tag = highPriority ? "HP" : "LP";
    const std::string path = hostPathToUtf8(info->filePath);
    ZEL_LOG_FN(zlog::debug, "SDKGetInfo8", "{} SDKGetInfo8 querying file: {}", tag, escapeLogFieldText(path));
    HostHandle slot = info->privateData;
    const int created = initializeZelkorData(stdParms, &slot, -1, highPriority, path);
    if (created != imNoErr) return created;
    info->privateData = slot;
    const ClipCall call(slot);
    ZelkorPrivateData& data = enteredClip(call);
    NrFileUseGuard guard(data.storage, &data.storageId);

    ScopedHostHandleLock handleLock(hostMemoryFuncs(stdParms), info->privateData);
    // Stands if the description ends before the header is read. A clip at stream index 0 then
    // counts as the last stream.
    std::int32_t streamCount = 1;
    const int result = describeClip(stdParms, *info, data, streamCount);
    // Unlocked before the result is logged and returned; if describeClip throws, the destructor
    // does it instead.
    handleLock.unlock();
    guard.release();

    if (result != imNoErr) {
        ZEL_LOG_FN(zlog::debug, "SDKGetInfo8", "{} SDKGetInfo8 result for {}: error {}", tag, escapeLogFieldText(path),
                   result);
        return result;
    }
    // Tells the host that another stream follows. With three streams, indexes 0 and 1 give
    // imIterateStreams and index 2 gives imNoErr.
    if (data.streamIndex + 1 < streamCount) {
        ZEL_LOG_FN(zlog::debug, "SDKGetInfo8", "{} SDKGetInfo8 result for {}: imIterateStreams", tag,
                   escapeLogFieldText(path));
        return imIterateStreams;
    }
    ZEL_LOG_FN(zlog::debug, "SDKGetInfo8", "{} SDKGetInfo8 result for {}: imNoErr", tag, escapeLogFieldText(path));
    return imNoErr;
}
