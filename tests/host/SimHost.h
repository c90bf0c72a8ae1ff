#pragma once
// The simulated host: drives an importer entry the way an editing host does and offers the suites
// the importer calls, with counters so that every test can end by checking that everything the
// importer allocated or acquired was given back.
//
// One SimHost is active at a time in a process (the suites are plain C function tables and reach
// the active host through a process-wide pointer). The importer keeps process-wide state from its
// first call (the host application it saw, its configuration), so a test that needs another host
// application runs in a process of its own.
#include "importer/hostsdk/HostSdk.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace simhost {

// The importer entry the host calls: (selector, stdParms, param1, param2) -> result code.
using EntryFunction = std::function<int(int selector, imStdParms* stdParms, void* param1, void* param2)>;

// The core library's entry (xZelkorEntry) with the module byte fixed; the test program must link
// the core library. Calling it without the core library linked answers imOtherErr.
EntryFunction coreEntry(bool highPriority);
bool coreEntryAvailable();
// The built plug-in module's entry (ZelkorAdobe.so, or ZelkorAdobeHP.so for highPriority), loaded
// from the build's bin folder. In a process that links the core library the module binds to that
// same library, so a test can run its host calls through the real module. Throws std::runtime_error
// with the loader's message when the module cannot be loaded.
EntryFunction moduleEntry(bool highPriority);

inline constexpr int64_t kTicksPerSecond = 254016000000;

struct HostMessage {
    uint32_t eventType = 0;
    std::string title;
    std::string text;
};

// Whatever the importer still holds. All zero when the importer has given everything back.
struct HostBalance {
    int64_t livePtrs = 0;
    int64_t liveHandles = 0;
    int64_t lockedHandles = 0;     // lock calls without their unlock
    int64_t liveStrings = 0;
    int64_t livePPix = 0;          // buffers outside the host's frame cache
    int64_t heldSuites = 0;        // acquisitions without their release
    int64_t badCalls = 0;          // frees of unknown blocks, releases without acquisition, ...
    std::string describe() const;  // empty when balanced
};

// The layout of one plane of a host frame buffer.
struct PlaneView {
    uint8_t* data = nullptr;       // memory row 0
    int32_t stride = 0;            // bytes from one memory row to the next (padded)
    int32_t rowSize = 0;           // bytes of picture in a row
    int32_t rows = 0;
};

// A frame buffer as the host sees it (read from the buffer itself, whatever was asked).
struct BufferView {
    uint32_t pixelFormat = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool bottomUp = false;         // memory row 0 is the bottom picture row (packed RGB and VUYA)
    int planeCount = 0;
    PlaneView planes[3];
};

// The memory layout the host uses for a pixel format; planeCount 0 for a format it cannot create.
BufferView hostBufferLayout(uint32_t pixelFormat, int32_t width, int32_t height);

class SimHost;

// A delivered frame. Owns the host buffer (disposed with the frame).
class SimFrame {
public:
    SimFrame() = default;
    SimFrame(SimFrame&& other) noexcept;
    SimFrame& operator=(SimFrame&& other) noexcept;
    ~SimFrame();

    int result = imUnsupported;
    uint32_t requestedFormat = 0;  // what the host asked for
    uint32_t answeredFormat = 0;   // the first frame-format entry after the call
    int32_t answeredWidth = 0;
    int32_t answeredHeight = 0;
    BufferView buffer;             // valid when result is imNoErr and a buffer came back

    bool ok() const { return result == imNoErr && ppix_ != nullptr; }
    // The picture bytes, plane after plane, rows top-down, without padding.
    std::vector<uint8_t> pictureBytes() const;
    // MD5 (lower-case hex) of pictureBytes.
    std::string md5() const;
    // True when no byte outside the picture (row padding, the spare rows) was written.
    bool paddingIntact() const;
    // The picture row y (top-down) of a plane.
    const uint8_t* row(int plane, int y) const;

private:
    friend class SimClip;
    PPixHand ppix_ = nullptr;
};

struct AudioRead {
    int result = imUnsupported;
    std::vector<std::vector<float>> channels;

    // The samples with their channels interleaved, as FFmpeg's f32le output has them.
    std::vector<float> interleaved() const;
};

struct ImporterRegistration {
    int initResult = imUnsupported;
    HostImporterInfo info{};
    int supportsResult = imUnsupported;
    std::vector<HostFormatEntry> formats;
    int formatEndResult = imUnsupported;  // the answer that ended the format list
};

// One clip: the host's record of a file it imported.
class SimClip {
public:
    SimClip(SimHost& host, std::string path, int32_t streamIndex);
    ~SimClip();
    SimClip(const SimClip&) = delete;
    SimClip& operator=(const SimClip&) = delete;

    // The opening sequence: imGetPrefs8 (length 0, then the buffer), imOpenFile8, imGetInfo8.
    void open();

    const std::string& path() const { return path_; }
    int32_t streamIndex() const { return streamIndex_; }
    int prefsLengthResult = imUnsupported;
    int prefsResult = imUnsupported;
    int32_t prefsLength = 0;
    int openResult = imUnsupported;
    int infoResult = imUnsupported;
    HostFileInfo info{};
    std::string codecDescription;  // the host string of the file info, read and disposed
    bool opened() const { return infoResult == imNoErr || infoResult == imIterateStreams; }

    // Description selectors.
    int timeInfo(HostTimeInfo& out);
    // imGetPreferredFrameSize from index 0 while the answer is imIterateFrameSizes.
    int preferredFrameSizes(std::vector<std::pair<int32_t, int32_t>>& sizes);
    // imGetIndPixelFormat from index 0 until an answer other than imNoErr (returned).
    int pixelFormats(std::vector<uint32_t>& formats);
    // imGetIndColorSpace; the colour space name (a host string) is read into `name` and disposed.
    int colorSpace(int32_t index, HostColorSpaceRecord& out, std::string& name);
    // imAnalysis: asks for the size with a 1-byte buffer, then reads the text.
    int analysis(std::string& text);
    int selectFrameDescriptor(const HostClipFrameDescriptor& requested, HostClipFrameDescriptor& selected);

    // imGetSourceVideo of frame `frame` at the clip's frame rate (width and height 0: the stream's).
    SimFrame readFrame(int64_t frame, uint32_t pixelFormat, int32_t width = 0, int32_t height = 0,
                       int32_t renderIntent = imRenderIntent_Export, int32_t quality = kPrRenderQuality_High);
    SimFrame readFrameAtTime(int64_t ticks, uint32_t pixelFormat, int32_t width = 0, int32_t height = 0,
                             int32_t renderIntent = imRenderIntent_Export, int32_t quality = kPrRenderQuality_High);
    // The host's time of a frame at the clip's rate, rounded up to a whole tick.
    int64_t frameTime(int64_t frame) const;

    // imImportAudio7 of `samples` samples per channel from `position` (negative: continue); channels
    // 0 takes the file's channel count.
    AudioRead readAudio(int64_t position, uint32_t samples, int32_t channels = 0);

    int quiet();
    // imCloseFile; then the host frees its preference block. Runs at destruction when not called.
    int close();
    bool closed() const { return closed_; }

    HostHandle privateData() const { return privateData_; }
    HostFileRef fileRef() const { return fileRef_; }
    char* prefs() const { return prefs_; }

private:
    SimHost& host_;
    std::string path_;
    std::u16string path16_;
    int32_t streamIndex_;
    HostHandle privateData_ = nullptr;
    HostFileRef fileRef_;
    char* prefs_ = nullptr;
    bool closed_ = false;
};

class SimHost {
public:
    explicit SimHost(EntryFunction entry);
    ~SimHost();
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    // The active host (the one the suites serve).
    static SimHost& current();

    // --- what the host offers ---
    // The application code and version the App Info suite answers (default Premiere Pro 25.0.0).
    void setApp(uint32_t code, uint32_t major, uint32_t minor, uint32_t patch);
    void setInterfaceVersion(int32_t version) { stdParms_.imInterfaceVer = version; }
    // Stops (or resumes) offering a suite by name.
    void removeSuite(const std::string& name);
    void restoreSuite(const std::string& name);
    // Creates `given` whenever the importer asks for a buffer of `asked`.
    void replacePixelFormat(uint32_t asked, uint32_t given);
    // Two-plane 10-bit buffers report row bytes 0 (the importer then infers the stride).
    void setP010ReportsZeroRowBytes(bool on) { p010ZeroRowBytes_ = on; }
    // The next `count` host allocations (pointers and handles) fail.
    void failNextAllocations(int count);
    // Messages of the Error suite are also printed on standard error.
    void setEchoMessages(bool on) { echoMessages_ = on; }
    // Frame buffers the host has taken back are handed out again for the next buffer of the same
    // layout, as a host's buffer pool does: the picture keeps the old frame's bytes and only the
    // row padding is refilled with the canary. Off by default: every buffer is new and all canary,
    // so that a picture byte the importer leaves unwritten shows.
    void setReuseFrameBuffers(bool on);
    // The host's frame cache keeps at most `frames` frames and drops the oldest beyond (0: no limit,
    // the default).
    void setFrameCacheCapacity(size_t frames);

    imStdParms* stdParms() { return &stdParms_; }
    HostMemoryFuncs* memoryFuncs() { return &memoryFuncs_; }
    HostBasicSuite* basicSuite() { return &basicSuite_; }

    // --- calls ---
    // The entry later calls go to (a host talks to each loaded module in turn).
    void setEntry(EntryFunction entry);
    int call(int selector, void* param1, void* param2);
    std::vector<int> selectorsCalled() const;
    void clearSelectorsCalled();

    // imInit, imGetSupports8, then imGetIndFormat from index 0 until the end-of-list answer.
    ImporterRegistration registerImporter();
    // A clip opened with the host's sequence (SimClip::open).
    std::unique_ptr<SimClip> openClip(const std::string& path, int32_t streamIndex = 0);
    int shutdown();

    // --- what the host saw ---
    std::vector<HostMessage> messages() const;
    void clearMessages();
    HostBalance balance() const;
    int64_t cachedFrames() const;
    // Empties the host's frame cache (its buffers are disposed).
    void clearFrameCache();
    std::string stringText(const HostString& string) const;

    // Host-side access to a buffer (for the frame reader).
    BufferView describeBuffer(PPixHand ppix) const;
    void disposeBuffer(PPixHand ppix);
    void disposeString(HostString& string);

    // Suite implementations (called through the C tables).
    struct Impl;

private:
    friend struct Impl;
    EntryFunction entry_;
    imStdParms stdParms_{};
    HostPluginSuites pluginSuites_{};
    HostUtilityFuncs utilityFuncs_{};
    HostMemoryFuncs memoryFuncs_{};
    HostBasicSuite basicSuite_{};
    bool p010ZeroRowBytes_ = false;
    bool echoMessages_ = false;

    mutable std::mutex mutex_;
    uint32_t appCode_ = kHostAppPremierePro;
    uint32_t appVersion_[3] = {25, 0, 0};
    std::map<std::string, int> removedSuites_;
    std::map<std::string, int64_t> heldSuites_;
    std::map<uint32_t, uint32_t> formatReplacements_;
    int failAllocations_ = 0;
    std::map<void*, uint64_t> ptrs_;
    struct HandleInfo {
        uint64_t size = 0;
        int64_t locks = 0;
    };
    std::map<void*, HandleInfo> handles_;
    std::map<uint64_t, std::string> strings_;
    uint64_t nextStringId_ = 1;
    // Live frame buffers with their reference counts: the importer's handle and the host's cache
    // each hold one reference to the same buffer.
    std::map<PPixHand, int> ppix_;
    bool reuseFrameBuffers_ = false;
    std::vector<PPixHand> spareBuffers_;
    struct CacheKey {
        uint32_t importerId;
        int32_t streamIndex;
        int64_t frame;
        bool operator<(const CacheKey& o) const;
    };
    struct CacheSlot {
        PPixHand ppix = nullptr;
        uint64_t added = 0;  // insertion order, for dropping the oldest
    };
    std::map<CacheKey, CacheSlot> frameCache_;
    size_t frameCacheCapacity_ = 0;
    uint64_t cacheAdds_ = 0;
    int64_t badCalls_ = 0;
    std::vector<HostMessage> messages_;
    std::vector<int> selectors_;
};

}  // namespace simhost
