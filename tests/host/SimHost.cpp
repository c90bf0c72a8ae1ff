// The simulated host's suites, memory functions and counters.
#include "host/SimHost.h"

#include "host/SimPPixRecord.h"
#include "Utils/TextConversions.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace simhost {

namespace {
// The suite functions are plain function pointers with no host argument, so they find their host
// here. That is why only one host can be active at a time.
std::atomic<SimHost*> activeHost{nullptr};
}

// The functions behind the suite tables. Each one that touches host state finds the host through
// current() and takes mutex_; helpers that get the host as an argument expect the lock to be held
// already.
struct SimHost::Impl {
    static SimHost& host() { return SimHost::current(); }

    // ---- memory functions ----
    static bool takeAllocation(SimHost& h)
    {
        // The caller holds the lock. After failNextAllocations(2) the next two pointers, handles
        // or strings fail and the third succeeds. Frame buffers do not pass through here.
        if (h.failAllocations_ > 0) {
            --h.failAllocations_;
            return false;
        }
        return true;
    }
    // Returns null on a planned or a real failure, and neither is a bad call.
    static HostPtr allocatePtr(uint64_t size, bool clear)
    {
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        if (!takeAllocation(h)) {
            return nullptr;
        }
        // A size of 0 still allocates one byte, because the C library may answer a zero size with
        // null, which the importer would take for a failure.
        void* block = clear ? std::calloc(1, size == 0 ? 1 : size) : std::malloc(size == 0 ? 1 : size);
        if (block != nullptr) {
            // The size asked for is recorded, so getPtrSize answers 0 for a block of size 0. The
            // entry also keeps the block in balance() until it is disposed.
            h.ptrs_[block] = size;
        }
        return static_cast<HostPtr>(block);
    }
    static HostPtr newPtr(uint64_t size) { return allocatePtr(size, false); }
    static HostPtr newPtrClear(uint64_t size) { return allocatePtr(size, true); }
    // An unknown pointer is counted as a bad call and answered with 0, the same value as for an
    // empty block.
    static uint64_t getPtrSize(HostPtr ptr)
    {
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        auto it = h.ptrs_.find(ptr);
        if (it == h.ptrs_.end()) {
            ++h.badCalls_;
            return 0;
        }
        return it->second;
    }
    // Null is accepted silently. An unknown pointer, such as one disposed twice, is counted and
    // not freed, so the mistake shows in balance() and does not damage the heap.
    static void disposePtr(HostPtr ptr)
    {
        if (ptr == nullptr) {
            return;
        }
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        if (h.ptrs_.erase(ptr) == 0) {
            ++h.badCalls_;
            return;
        }
        std::free(ptr);
    }
    // A handle is a small master block that holds the address of the data block. The two count as
    // one allocation for failNextAllocations.
    static HostHandle allocateHandle(uint64_t size, bool clear)
    {
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        if (!takeAllocation(h)) {
            return nullptr;
        }
        auto* master = static_cast<HostHandle>(std::malloc(sizeof(char*)));
        if (master == nullptr) {
            return nullptr;
        }
        void* block = clear ? std::calloc(1, size == 0 ? 1 : size) : std::malloc(size == 0 ? 1 : size);
        if (block == nullptr) {
            // Without the data block the master is of no use and is not yet recorded, so it is
            // freed here.
            std::free(master);
            return nullptr;
        }
        *master = static_cast<char*>(block);
        h.handles_[master] = HandleInfo{size, 0};
        return master;
    }
    static HostHandle newHandle(uint64_t size) { return allocateHandle(size, false); }
    static HostHandle newHandleClear(uint64_t size) { return allocateHandle(size, true); }
    static uint64_t getHandleSize(HostHandle handle)
    {
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        auto it = h.handles_.find(handle);
        if (it == h.handles_.end()) {
            ++h.badCalls_;
            return 0;
        }
        return it->second.size;
    }
    // Treats null and unknown handles as disposePtr does. A locked handle is counted as a bad call
    // but still freed, so it does not show as a leak as well.
    static void disposeHandle(HostHandle handle)
    {
        if (handle == nullptr) {
            return;
        }
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        auto it = h.handles_.find(handle);
        if (it == h.handles_.end()) {
            ++h.badCalls_;
            return;
        }
        if (it->second.locks != 0) {
            ++h.badCalls_;  // disposed while locked
        }
        h.handles_.erase(it);
        // The data block goes first, because its address is stored in the master block.
        std::free(*handle);
        std::free(handle);
    }
    // Locks nest, so each lock needs its own unlock. An unlock that would take the count below
    // zero is a bad call and changes nothing.
    static void changeLock(HostHandle handle, int delta)
    {
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        auto it = h.handles_.find(handle);
        if (it == h.handles_.end() || it->second.locks + delta < 0) {
            ++h.badCalls_;
            return;
        }
        it->second.locks += delta;
    }
    static void lockHandle(HostHandle handle) { changeLock(handle, 1); }
    static void unlockHandle(HostHandle handle) { changeLock(handle, -1); }

    // ---- App Info, Error, Time, Memory Manager ----
    static HostSuiteError getAppInfo(int32_t item, void* out)
    {
        // The importer's out must have room for the whole item: the code, or the full version
        // array that setApp fills. Other items fail.
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        if (out == nullptr) {
            return kHostSuiteErrFailed;
        }
        if (item == kHostAppInfoItemCode) {
            std::memcpy(out, &h.appCode_, sizeof h.appCode_);
            return kHostSuiteNoError;
        }
        if (item == kHostAppInfoItemVersion) {
            std::memcpy(out, h.appVersion_, sizeof h.appVersion_);
            return kHostSuiteNoError;
        }
        return kHostSuiteErrFailed;
    }
    static HostSuiteError setEventString(uint32_t eventType, const char* title, const char* text)
    {
        SimHost& h = host();
        // Null strings become empty ones, since std::string cannot be built from null. The texts
        // are copied, so the importer may free its own after the call.
        HostMessage message{eventType, title ? title : "", text ? text : ""};
        if (h.echoMessages_) {
            std::fprintf(stderr, "host message (%u): %s\n%s\n", eventType, message.title.c_str(), message.text.c_str());
        }
        std::lock_guard lock(h.mutex_);
        h.messages_.push_back(std::move(message));
        return kHostSuiteNoError;
    }
    static HostSuiteError getTicksPerSecond(int64_t* out)
    {
        if (out == nullptr) {
            return kHostSuiteErrFailed;
        }
        *out = kTicksPerSecond;
        return kHostSuiteNoError;
    }
    // Accepts each request and keeps no record of it.
    static HostSuiteError reserveMemory(uint32_t, uint64_t) { return kHostSuiteNoError; }

    // ---- String suite ----
    static HostSuiteError storeString(std::string text, HostString* out)
    {
        if (out == nullptr) {
            return kHostSuiteErrFailed;
        }
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        if (!takeAllocation(h)) {
            return kHostSuiteErrOutOfMemory;
        }
        // Ids are not given out twice, so a string that was already disposed cannot reach a newer
        // one.
        const uint64_t id = h.nextStringId_++;
        h.strings_[id] = std::move(text);
        out->id = id;
        out->reserved = 0;
        return kHostSuiteNoError;
    }
    static HostSuiteError allocateFromUTF8(const uint8_t* utf8, HostString* out)
    {
        if (utf8 == nullptr) {
            return kHostSuiteErrFailed;
        }
        return storeString(reinterpret_cast<const char*>(utf8), out);
    }
    // Reads up to the first zero unit, so the text must be terminated. It is stored as UTF-8, like
    // the strings from allocateFromUTF8.
    static HostSuiteError allocateFromUTF16(const char16_t* utf16, HostString* out)
    {
        if (utf16 == nullptr) {
            return kHostSuiteErrFailed;
        }
        std::wstring wide;
        for (const char16_t* c = utf16; *c != 0; ++c) {
            wide.push_back(wchar_t(*c));
        }
        return storeString(wstringToUtf8(wide), out);
    }
    static HostSuiteError disposeString(HostString* string)
    {
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        // Host strings sit in packed records: copy the id, never bind a reference to it.
        if (string == nullptr || h.strings_.erase(std::uint64_t{string->id}) == 0) {
            ++h.badCalls_;
            return kHostSuiteErrFailed;
        }
        // Clearing the id marks the string as gone; SimHost::disposeString and SimClip take 0 to
        // mean no string.
        string->id = 0;
        return kHostSuiteNoError;
    }
    // Used in two steps: a call with a null out returns the length, and a second call copies. A
    // buffer that is too short fails, yet still gets the needed length.
    static HostSuiteError copyToUTF8(const HostString* string, uint32_t* ioLength, uint8_t* out)
    {
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        if (string == nullptr || ioLength == nullptr) {
            return kHostSuiteErrFailed;
        }
        auto it = h.strings_.find(std::uint64_t{string->id});
        if (it == h.strings_.end()) {
            ++h.badCalls_;
            return kHostSuiteErrFailed;
        }
        // The length includes the terminator, so "abc" needs 4 bytes.
        const uint32_t needed = uint32_t(it->second.size() + 1);
        if (out == nullptr || *ioLength < needed) {
            *ioLength = needed;
            return out == nullptr ? kHostSuiteNoError : kHostSuiteErrFailed;
        }
        std::memcpy(out, it->second.c_str(), needed);
        *ioLength = needed;
        return kHostSuiteNoError;
    }

    // ---- PPix creator, PPix, PPix 2, PPix cache ----
    // A new buffer handle with one reference.
    static PPixHand keep(SimHost& h, HostPPixRecord* record)
    {
        if (record != nullptr) {
            // Decided again at each hand-out, because a reused buffer may carry the flag from an
            // earlier setting.
            record->reportZeroRowBytes = h.p010ZeroRowBytes_ && isTwoPlaneTenBit(record->view.pixelFormat);
            h.ppix_[record] = 1;
        }
        return record;
    }
    // The check uses only the pointer's value, so a handle that was already freed is found out
    // without reading its memory. A null or unknown handle is a bad call.
    static HostPPixRecord* known(SimHost& h, PPixHand ppix)
    {
        if (ppix == nullptr || h.ppix_.count(ppix) == 0) {
            ++h.badCalls_;
            return nullptr;
        }
        return ppix;
    }
    // A spare buffer of the layout when the host reuses its buffers, else a new one.
    static HostPPixRecord* takeBuffer(SimHost& h, uint32_t format, int32_t width, int32_t height)
    {
        for (auto it = h.spareBuffers_.begin(); it != h.spareBuffers_.end(); ++it) {
            HostPPixRecord* spare = *it;
            // Only an exact match of format and size is taken, since the planes and strides were
            // laid out for it.
            if (spare->view.pixelFormat == format && spare->view.width == width && spare->view.height == height) {
                // Erasing invalidates the iterator, which is why the pointer was copied first and
                // the loop is left at once.
                h.spareBuffers_.erase(it);
                restoreCanaryOutsidePicture(*spare);
                return spare;
            }
        }
        return makeBuffer(format, width, height);
    }
    // Drops one reference; the last one frees the buffer or keeps it for reuse.
    static void release(SimHost& h, PPixHand ppix)
    {
        auto it = h.ppix_.find(ppix);
        // Lowers the count and stops while other references remain. A buffer the host does not
        // know is left alone.
        if (it == h.ppix_.end() || --it->second > 0) {
            return;
        }
        // From here on the old handle is unknown to the host, even if the memory is kept, so using
        // it is a bad call.
        h.ppix_.erase(it);
        constexpr size_t kMaxSpareBuffers = 16;
        // At most 16 buffers wait for reuse; a further one is deleted.
        if (h.reuseFrameBuffers_ && h.spareBuffers_.size() < kMaxSpareBuffers) {
            h.spareBuffers_.push_back(ppix);
        } else {
            delete ppix;
        }
    }
    // Fails without a result when the size is empty or the layout has no planes. The importer gets
    // one reference, which it must dispose or deliver.
    static HostSuiteError createPPix(PPixHand* out, int32_t, uint32_t format, const HostRect* bounds)
    {
        if (out == nullptr || bounds == nullptr) {
            return kHostSuiteErrFailed;
        }
        *out = nullptr;
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        auto replaced = h.formatReplacements_.find(format);
        // The replacement comes before the layout, so the buffer really has the other format and
        // reports it. It is looked up once: with A to B and B to C, a request for A gives B.
        if (replaced != h.formatReplacements_.end()) {
            format = replaced->second;
        }
        HostPPixRecord* record = takeBuffer(h, format, bounds->right - bounds->left, bounds->bottom - bounds->top);
        if (record == nullptr) {
            return kHostSuiteErrFailed;
        }
        *out = keep(h, record);
        return kHostSuiteNoError;
    }
    // Drops one reference only; the buffer stays valid while the cache or a frame still holds it.
    static HostSuiteError disposePPix(PPixHand ppix)
    {
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        if (known(h, ppix) == nullptr) {
            return kHostSuiteErrFailed;
        }
        release(h, ppix);
        return kHostSuiteNoError;
    }
    static HostSuiteError getPixels(PPixHand ppix, int32_t, char** out)
    {
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        HostPPixRecord* record = known(h, ppix);
        if (record == nullptr || out == nullptr) {
            return kHostSuiteErrFailed;
        }
        *out = reinterpret_cast<char*>(record->view.planes[0].data);
        return kHostSuiteNoError;
    }
    // The rectangle starts at 0,0 whatever bounds were given to createPPix; only the size is kept.
    static HostSuiteError getBounds(PPixHand ppix, HostRect* out)
    {
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        HostPPixRecord* record = known(h, ppix);
        if (record == nullptr || out == nullptr) {
            return kHostSuiteErrFailed;
        }
        *out = HostRect{0, 0, record->view.width, record->view.height};
        return kHostSuiteNoError;
    }
    // With zero reported, the stride can still be found from getSize: for 1920x1080 it is 6328384
    // / (1080 + 540 + 1) = 3904.
    static HostSuiteError getRowBytes(PPixHand ppix, int32_t* out)
    {
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        HostPPixRecord* record = known(h, ppix);
        if (record == nullptr || out == nullptr) {
            return kHostSuiteErrFailed;
        }
        *out = record->reportZeroRowBytes ? 0 : record->view.planes[0].stride;
        return kHostSuiteNoError;
    }
    // Pixels are square for each buffer, and the handle is still checked.
    static HostSuiteError getPixelAspectRatio(PPixHand ppix, uint32_t* num, uint32_t* den)
    {
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        if (known(h, ppix) == nullptr || num == nullptr || den == nullptr) {
            return kHostSuiteErrFailed;
        }
        *num = 1;
        *den = 1;
        return kHostSuiteNoError;
    }
    static HostSuiteError getPixelFormat(PPixHand ppix, uint32_t* out)
    {
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        HostPPixRecord* record = known(h, ppix);
        if (record == nullptr || out == nullptr) {
            return kHostSuiteErrFailed;
        }
        *out = record->view.pixelFormat;
        return kHostSuiteNoError;
    }
    static HostSuiteError getSize(PPixHand ppix, uint64_t* out)
    {
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        HostPPixRecord* record = known(h, ppix);
        if (record == nullptr || out == nullptr) {
            return kHostSuiteErrFailed;
        }
        *out = record->storageSize;
        return kHostSuiteNoError;
    }
    static HostSuiteError getPlanar(PPixHand ppix, int32_t, char** y, uint32_t* yRow, char** u, uint32_t* uRow,
                                    char** v, uint32_t* vRow)
    {
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        HostPPixRecord* record = known(h, ppix);
        // The format is tested only after the record is known to be there. A buffer of another
        // format fails here without being counted as a bad call.
        if (record == nullptr || !isThreePlaneEightBit(record->view.pixelFormat) || !y || !yRow || !u || !uRow ||
            !v || !vRow) {
            return kHostSuiteErrFailed;
        }
        const BufferView& view = record->view;
        *y = reinterpret_cast<char*>(view.planes[0].data);
        *u = reinterpret_cast<char*>(view.planes[1].data);
        *v = reinterpret_cast<char*>(view.planes[2].data);
        *yRow = uint32_t(view.planes[0].stride);
        *uRow = uint32_t(view.planes[1].stride);
        *vRow = uint32_t(view.planes[2].stride);
        return kHostSuiteNoError;
    }
    // The cache holds a reference to the delivered buffer itself (nothing is copied); a hit hands
    // out one more reference to it.
    static HostSuiteError addFrameToCache(uint32_t importerId, int32_t streamIndex, PPixHand ppix, int64_t frame,
                                          const void*, int32_t)
    {
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        HostPPixRecord* record = known(h, ppix);
        if (record == nullptr) {
            return kHostSuiteErrFailed;
        }
        // The new reference is taken before the old one is dropped. If the same buffer is added
        // again under its key, its count would otherwise reach zero and it would be freed while in
        // use.
        ++h.ppix_[record];
        // Creates an empty slot for a new key. An existing slot is replaced, and its old reference
        // must be given back first.
        CacheSlot& slot = h.frameCache_[CacheKey{importerId, streamIndex, frame}];
        if (slot.ppix != nullptr) {
            release(h, slot.ppix);
        }
        // The running number records the order of adding, by which the oldest frame is found.
        // Adding a key again makes it the newest.
        slot = CacheSlot{record, h.cacheAdds_++};
        dropOldestCachedFrames(h);
        return kHostSuiteNoError;
    }
    static void dropOldestCachedFrames(SimHost& h)
    {
        // A capacity of 0 means no limit. With capacity 2 and slots added as 5, 6 and 7, slot 5
        // goes. The caller holds the lock.
        while (h.frameCacheCapacity_ > 0 && h.frameCache_.size() > h.frameCacheCapacity_) {
            auto oldest = h.frameCache_.begin();
            for (auto it = h.frameCache_.begin(); it != h.frameCache_.end(); ++it) {
                if (it->second.added < oldest->second.added) {
                    oldest = it;
                }
            }
            // Released before the erase, because the handle is read from the slot.
            release(h, oldest->second.ppix);
            h.frameCache_.erase(oldest);
        }
    }
    // Finds a frame by importer, stream and frame number. A hit must be disposed by the importer
    // like a buffer it created.
    static HostSuiteError getFrameFromCache(uint32_t importerId, int32_t streamIndex, int64_t frame, int32_t count,
                                            const HostFrameFormat* formats, PPixHand* out, const void*, int32_t)
    {
        if (out == nullptr) {
            return kHostSuiteErrFailed;
        }
        *out = nullptr;
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        auto it = h.frameCache_.find(CacheKey{importerId, streamIndex, frame});
        if (it == h.frameCache_.end()) {
            return kHostSuiteErrNotFound;
        }
        const BufferView& cached = it->second.ppix->view;
        // Without a list of formats any cached frame matches. Otherwise one entry with the same
        // format, or with the wildcard, is enough; width and height are not compared.
        bool matches = count <= 0 || formats == nullptr;
        for (int32_t i = 0; !matches && i < count; ++i) {
            matches = formats[i].pixelFormat == cached.pixelFormat || formats[i].pixelFormat == PrPixelFormat_Any;
        }
        if (!matches) {
            return kHostSuiteErrNotFound;
        }
        // The caller gets a reference of its own, so the frame stays valid even if the cache drops
        // it.
        ++h.ppix_[it->second.ppix];
        *out = it->second.ppix;
        return kHostSuiteNoError;
    }

    // ---- basic suite ----
    struct SuiteEntry {
        // Ties a suite's name and version to its function table. The table pointer has no type, so
        // name and version alone tell the importer how to read it.
        const char* name;
        int32_t version;
        const void* table;
    };
    // Returns the entry for a name, or null for an unknown or null name. The version is left to
    // the callers.
    static const SuiteEntry* findSuite(const char* name)
    {
        // The tables are static because importers keep pointers to them after the call. Their
        // functions must stand in the order of the suite's fields.
        static const HostAppInfoSuite appInfo{&getAppInfo};
        static const HostErrorSuite error{&setEventString};
        static const HostPPixCreatorSuite creator{&createPPix};
        static const HostPPixCacheSuite cache{&addFrameToCache, &getFrameFromCache};
        static const HostPPixSuite ppix{&disposePPix, &getPixels, &getBounds, &getRowBytes, &getPixelAspectRatio,
                                        &getPixelFormat};
        static const HostPPix2Suite ppix2{&getSize, &getPlanar};
        static const HostTimeSuite time{&getTicksPerSecond};
        static const HostStringSuite string{&disposeString, &allocateFromUTF8, &allocateFromUTF16, &copyToUTF8};
        static const HostMemoryManagerSuite memoryManager{&reserveMemory};
        static const SuiteEntry entries[] = {
            {kHostAppInfoSuiteName, kHostAppInfoSuiteVersion, &appInfo},
            {kHostErrorSuiteName, kHostErrorSuiteVersion, &error},
            {kHostPPixCreatorSuiteName, kHostPPixCreatorSuiteVersion, &creator},
            {kHostPPixCacheSuiteName, kHostPPixCacheSuiteVersion, &cache},
            {kHostPPixSuiteName, kHostPPixSuiteVersion, &ppix},
            {kHostPPix2SuiteName, kHostPPix2SuiteVersion, &ppix2},
            {kHostTimeSuiteName, kHostTimeSuiteVersion, &time},
            {kHostStringSuiteName, kHostStringSuiteVersion, &string},
            {kHostMemoryManagerSuiteName, kHostMemoryManagerSuiteVersion, &memoryManager},
        };
        for (const SuiteEntry& entry : entries) {
            if (name != nullptr && std::strcmp(entry.name, name) == 0) {
                return &entry;
            }
        }
        return nullptr;
    }
    // The version must match exactly. A suite taken out by removeSuite is reported as not found,
    // but a table acquired before that keeps working.
    static HostSuiteError acquireSuite(const char* name, int32_t version, const void** out)
    {
        if (out == nullptr) {
            return kHostSuiteErrFailed;
        }
        *out = nullptr;
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        const SuiteEntry* entry = findSuite(name);
        if (entry == nullptr || entry->version != version || h.removedSuites_.count(name) != 0) {
            return kHostSuiteErrNotFound;
        }
        // Counts each acquire, so two need two releases before balance() is even again.
        ++h.heldSuites_[name];
        *out = entry->table;
        return kHostSuiteNoError;
    }
    static HostSuiteError releaseSuite(const char* name, int32_t version)
    {
        SimHost& h = host();
        std::lock_guard lock(h.mutex_);
        const SuiteEntry* entry = findSuite(name);
        // The name may be null when there is no entry, so it is not used as a key in that case.
        auto it = entry == nullptr ? h.heldSuites_.end() : h.heldSuites_.find(name);
        // Releasing more often than acquiring, or with another version, is a bad call. A removed
        // suite can still be released, since removedSuites_ is not asked here.
        if (entry == nullptr || entry->version != version || it == h.heldSuites_.end() || it->second <= 0) {
            ++h.badCalls_;
            return kHostSuiteErrFailed;
        }
        --it->second;
        return kHostSuiteNoError;
    }
    static HostBasicSuite* getBasicSuite() { return &host().basicSuite_; }
};

// Orders by importer, then stream, then frame. All three must take part, or frames of different
// streams would share one slot.
bool SimHost::CacheKey::operator<(const CacheKey& o) const
{
    if (importerId != o.importerId) return importerId < o.importerId;
    if (streamIndex != o.streamIndex) return streamIndex < o.streamIndex;
    return frame < o.frame;
}

// Names only the counts that are not zero, as in "host pointers 2, bad calls 1". An empty text
// means that everything was given back.
std::string HostBalance::describe() const
{
    std::ostringstream text;
    auto add = [&](const char* what, int64_t count) {
        if (count != 0) {
            // The write position is above zero once something was written, so the comma comes only
            // between entries.
            text << (text.tellp() > 0 ? ", " : "") << what << " " << count;
        }
    };
    add("host pointers", livePtrs);
    add("host handles", liveHandles);
    add("locked handles", lockedHandles);
    add("host strings", liveStrings);
    add("frame buffers", livePPix);
    add("held suites", heldSuites);
    add("bad calls", badCalls);
    return text.str();
}

// Builds the function tables and links them from stdParms_. They point to members of this object,
// so it must stay at its address while an importer uses them.
SimHost::SimHost(EntryFunction entry) : entry_(std::move(entry))
{
    SimHost* expected = nullptr;
    // Claims the single slot in one step. If it is taken, the constructor throws before changing
    // it, so the running host stays active.
    if (!activeHost.compare_exchange_strong(expected, this)) {
        throw std::logic_error("another simulated host is active");
    }
    memoryFuncs_ = HostMemoryFuncs{&Impl::newPtr,        &Impl::newPtrClear,   &Impl::getPtrSize,
                                   &Impl::disposePtr,    &Impl::newHandle,     &Impl::newHandleClear,
                                   &Impl::getHandleSize, &Impl::disposeHandle, &Impl::lockHandle,
                                   &Impl::unlockHandle};
    basicSuite_ = HostBasicSuite{&Impl::acquireSuite, &Impl::releaseSuite};
    utilityFuncs_ = HostUtilityFuncs{&Impl::getBasicSuite};
    pluginSuites_ = HostPluginSuites{1, 0, &memoryFuncs_, &utilityFuncs_};
    stdParms_ = imStdParms{6, 0, &pluginSuites_};
}

SimHost::~SimHost()
{
    // Done first, while the maps are whole: it drops the cache's references, and buffers held by
    // nothing else are deleted or become spares.
    clearFrameCache();
    // Whatever the importer left is freed here so that a leak shows in balance(), not in the
    // leak checker.
    for (auto& [ptr, size] : ptrs_) std::free(ptr);
    // handles_ stores the master blocks, so the data block is reached through the master and freed
    // before it.
    for (auto& [handle, info] : handles_) {
        std::free(*static_cast<HostHandle>(handle));
        std::free(handle);
    }
    // Each buffer stands here once however many references it has, so it is deleted once. Spares
    // were taken out of this map and are deleted separately.
    for (auto& [ppix, unused] : ppix_) delete ppix;
    for (PPixHand spare : spareBuffers_) delete spare;
    // Only now can another host be made. A suite call after this point ends in the abort in
    // current().
    activeHost.store(nullptr);
}

SimHost& SimHost::current()
{
    SimHost* host = activeHost.load();
    if (host == nullptr) {
        std::fprintf(stderr, "simulated host: a suite was called with no host active\n");
        // A missing host means a call came too early or too late. Stopping at once shows the
        // place, where going on would work on a null host.
        std::abort();
    }
    return *host;
}

void SimHost::setApp(uint32_t code, uint32_t major, uint32_t minor, uint32_t patch)
{
    std::lock_guard lock(mutex_);
    appCode_ = code;
    appVersion_[0] = major;
    appVersion_[1] = minor;
    appVersion_[2] = patch;
}

// Affects later acquireSuite calls only; suites already held stay usable and counted.
void SimHost::removeSuite(const std::string& name)
{
    std::lock_guard lock(mutex_);
    removedSuites_[name] = 1;
}

void SimHost::restoreSuite(const std::string& name)
{
    std::lock_guard lock(mutex_);
    removedSuites_.erase(name);
}

// A second call for the same asked format overwrites the first. Buffers that already exist keep
// their format.
void SimHost::replacePixelFormat(uint32_t asked, uint32_t given)
{
    std::lock_guard lock(mutex_);
    formatReplacements_[asked] = given;
}

void SimHost::setReuseFrameBuffers(bool on)
{
    std::lock_guard lock(mutex_);
    reuseFrameBuffers_ = on;
    // Turning reuse off frees the waiting spares. Buffers still in use are not touched and are
    // deleted on their last release.
    if (!on) {
        for (PPixHand spare : spareBuffers_) delete spare;
        spareBuffers_.clear();
    }
}

void SimHost::setFrameCacheCapacity(size_t frames)
{
    std::lock_guard lock(mutex_);
    frameCacheCapacity_ = frames;
    // Applied at once, so lowering the limit drops the oldest frames now and not at the next add.
    Impl::dropOldestCachedFrames(*this);
}

// Sets the count and does not add to it, so 0 cancels failures that are still pending.
void SimHost::failNextAllocations(int count)
{
    std::lock_guard lock(mutex_);
    failAllocations_ = count;
}

void SimHost::setEntry(EntryFunction entry)
{
    std::lock_guard lock(mutex_);
    entry_ = std::move(entry);
}

// Records the selector and runs the entry. The log holds the selector even when the entry fails.
int SimHost::call(int selector, void* param1, void* param2)
{
    {
        // The lock covers only the log. The entry calls back into suite functions that take the
        // same mutex, so it must not be held while the entry runs.
        std::lock_guard lock(mutex_);
        selectors_.push_back(selector);
    }
    return entry_(selector, &stdParms_, param1, param2);
}

std::vector<int> SimHost::selectorsCalled() const
{
    std::lock_guard lock(mutex_);
    return selectors_;
}

void SimHost::clearSelectorsCalled()
{
    std::lock_guard lock(mutex_);
    selectors_.clear();
}

std::vector<HostMessage> SimHost::messages() const
{
    std::lock_guard lock(mutex_);
    return messages_;
}

void SimHost::clearMessages()
{
    std::lock_guard lock(mutex_);
    messages_.clear();
}

// Counts what the importer has not given back. Buffers that wait for reuse are not included.
HostBalance SimHost::balance() const
{
    std::lock_guard lock(mutex_);
    HostBalance balance;
    balance.livePtrs = int64_t(ptrs_.size());
    balance.liveHandles = int64_t(handles_.size());
    // Adds up locks and not handles, so one handle locked twice counts as 2.
    for (const auto& [handle, info] : handles_) balance.lockedHandles += info.locks;
    balance.liveStrings = int64_t(strings_.size());
    for (const auto& [ppix, references] : ppix_) balance.livePPix += references;
    // Each cache slot holds one reference that belongs to the host and is taken off. A buffer held
    // by a frame and the cache has 2 references and counts as 1.
    balance.livePPix -= int64_t(frameCache_.size());
    for (const auto& [name, count] : heldSuites_) balance.heldSuites += count;
    balance.badCalls = badCalls_;
    return balance;
}

int64_t SimHost::cachedFrames() const
{
    std::lock_guard lock(mutex_);
    return int64_t(frameCache_.size());
}

// Releases each slot's reference and empties the map afterwards. Frames still held by a test stay
// valid through their own reference.
void SimHost::clearFrameCache()
{
    std::lock_guard lock(mutex_);
    for (auto& [key, slot] : frameCache_) {
        Impl::release(*this, slot.ppix);
    }
    frameCache_.clear();
}

// Returns a copy, so the text outlives the string. An unknown id gives an empty text and is not a
// bad call.
std::string SimHost::stringText(const HostString& string) const
{
    std::lock_guard lock(mutex_);
    auto it = strings_.find(std::uint64_t{string.id});
    return it == strings_.end() ? std::string() : it->second;
}

// The view's data pointers stay usable only while the caller holds a reference. An unknown buffer
// gives an empty view.
BufferView SimHost::describeBuffer(PPixHand ppix) const
{
    std::lock_guard lock(mutex_);
    return ppix_.count(ppix) != 0 ? ppix->view : BufferView{};
}

// Drops one reference through the same path as the importer, so disposing too often is counted as
// a bad call here too.
void SimHost::disposeBuffer(PPixHand ppix) { Impl::disposePPix(ppix); }

void SimHost::disposeString(HostString& string)
{
    // A string that was never set is skipped; passing it on would count as a bad call.
    if (string.id != 0) {
        Impl::disposeString(&string);
    }
}

// Takes one sample from each channel in turn: {1, 2} and {3, 4} give 1, 3, 2, 4. The length comes
// from the first channel, so the others must be at least as long; readAudio makes them equal.
std::vector<float> AudioRead::interleaved() const {
    std::vector<float> out;
    const std::size_t count = channels.empty() ? 0 : channels.front().size();
    out.reserve(count * channels.size());
    for (std::size_t i = 0; i < count; ++i)
        for (const auto& channel : channels) out.push_back(channel[i]);
    return out;
}

}  // namespace simhost
