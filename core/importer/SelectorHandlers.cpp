// The dispatch table and the thin handlers: each checks the clip's private data, records the
// clip's id for the logs, holds the clip's file-store slot and calls the work.
#include "importer/SelectorHandlers.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "Utils/TextConversions.h"
#include "foundation/SupportFrameTelemetry.h"
#include "importer/ClipCalls.h"
#include "importer/CurrentClipId.h"
#include "importer/FileStore.h"
#include "engine/telemetry/BenchmarkEvents.h"
#include "importer/AudioImport.h"
#include "importer/FileDescription.h"
#include "importer/HostPixelFormatTable.h"
#include "importer/VideoDelivery.h"
#include "importer/SettingsSelector.h"
#include "importer/StartupEnvironment.h"
#include "importer/ZelkorPrivateData.h"

namespace {

// The clip pattern: the call counted on the clip (a close waits for it), id for the logs, a valid
// record or the exception, and a hold on the clip's slot for the length of the work.
template <typename Work>
int onClip(HostHandle handle, Work&& work) {
    // Declared first, so it is destroyed last: the slot hold taken below is released before the
    // call stops counting on the clip, also when the work throws.
    const ClipCall call(handle);
    if (call.data() == nullptr) throw std::runtime_error("Adobe supplied invalid Zelkor private data");
    // Set before the record is validated, so anything logged from that check on carries this
    // clip's id.
    setCurrentZelkorId(static_cast<std::int32_t>(call.data()->zelkorId));
    ZelkorPrivateData& data = requireZelkorPrivateData(handle);
    NrFileUseGuard guard(data.storage, &data.storageId);
    return work(data);
}

// Milder than onClip: missing private data is no error and leaves the current id as it was, and no
// slot is held.
void setClipIdOf(HostHandle handle) {
    const ClipCall call(handle);
    if (call.data() != nullptr) setCurrentZelkorId(static_cast<std::int32_t>(call.data()->zelkorId));
}

// The private-data handle at the start of a clip record, or null for a null record.
HostHandle recordHandle(const void* record) {
    if (!record) return nullptr;
    HostHandle handle = nullptr;
    // Copies the first bytes without knowing the record's type, so a record passed here must have
    // its private-data handle as its first member. SDKImportAudio7 reads the handle by name
    // instead.
    std::memcpy(&handle, record, sizeof handle);
    return handle;
}

void ensureFileStore() {
    if (processFileStorage()) return;
    static std::once_flag created;
    // Threads that arrive together create one store, and the later ones wait for it. If creation
    // throws, the flag stays unset and the next call tries again.
    std::call_once(created, [] { applyStorageMemoryFraction(createProcessFileStorage()); });
}

std::uint32_t hostAppCode(const imStdParms* stdParms) {
    // Starts at 0, which is the answer if the query leaves it unwritten.
    std::uint32_t code = 0;
    std::uint32_t version[3] = {0, 0, 0};
    queryHostAppInfo(stdParms, &code, version);
    return code;
}


}  // namespace

std::string hostPathToUtf8(const char16_t* path) {
    if (!path) return {};
    std::wstring wide;
    // Copies units one for one up to the terminating zero, so a surrogate pair stays two elements
    // in the wide string.
    for (const char16_t* unit = path; *unit; ++unit) wide.push_back(static_cast<wchar_t>(*unit));
    return wstringToUtf8(wide);
}

int routeRequest(ZelStartupEnv& env, int selector, imStdParms* stdParms, void* param1, void* param2,
                 bool highPriority) {
    // The selector decides what param1 and param2 point to, so each cast must match the host's
    // contract for that selector. For the indexed selectors param1 carries a number, which
    // hostIndexFromParam extracts.
    switch (selector) {
    case imInit: {
        // The store is set up after SDKInit whatever its result, and that result is still what the
        // host gets.
        const int result = SDKInit(stdParms, static_cast<HostImporterInfo*>(param1), env.config, highPriority);
        ensureFileStore();
        return result;
    }
    case imShutdown:
        // The store is only summarised in the log here, not destroyed. Without one, the rest of
        // the shutdown still runs.
        if (nr_file_storage* storage = processFileStorage()) nr_file_storage_log_memory_summary(storage);
        shutdownSupportFrameTelemetry();
        logBenchmarkEventsDisabledIfRequested();
        return imNoErr;
    case imQuietFile: return SDKQuietFile(static_cast<HostFileRef*>(param1), static_cast<HostHandle*>(param2));
    case imCloseFile:
        return SDKCloseFile(stdParms, static_cast<HostFileRef*>(param1), static_cast<HostHandle*>(param2));
    case imAnalysis: return SDKAnalysis(stdParms, static_cast<HostAnalysisRecord*>(param2));
    case imGetIndFormat:
        return SDKGetIndFormat(stdParms, hostIndexFromParam(param1), static_cast<HostFormatEntry*>(param2), env.config,
                               highPriority);
    case imGetMetaData: return SDKGetMetaData(static_cast<HostMetaDataRecord*>(param2));
    // Both selectors share a handler that needs just the handle at the start of the record, hence
    // its untyped parameter.
    case imSetMetaData:
    case imSetTimeInfo8: return SDKSetMetaData(param2);
    case imImportAudio7: return SDKImportAudio7(stdParms, static_cast<HostAudioRecord*>(param2));
    case imGetIndPixelFormat:
        return SDKGetIndPixelFormat(stdParms, static_cast<std::uint32_t>(hostIndexFromParam(param1)),
                                    static_cast<HostPixelFormatIndexRecord*>(param2));
    // The answer is a capability value, not an error code.
    case imGetSupports8: return malSupports8;
    case imGetInfo8:
        return SDKGetInfo8(stdParms, static_cast<HostFileRef*>(param1), static_cast<HostFileInfo*>(param2),
                           highPriority);
    case imGetPrefs8: return SDKGetPrefs8(stdParms, static_cast<HostPrefsRecord*>(param2), env.config);
    case imOpenFile8:
        return SDKOpenFile8(stdParms, static_cast<HostFileRef*>(param1), static_cast<HostFileOpenRecord*>(param2),
                            highPriority);
    // This record arrives in param1, unlike the other clip records, which come in param2.
    case imGetPreferredFrameSize:
        return SDKGetPreferredFrameSize(stdParms, static_cast<HostPreferredFrameSize*>(param1));
    case imGetSourceVideo: return SDKGetSourceVideo(stdParms, static_cast<HostSourceVideoRecord*>(param2));
    case imGetTimeInfo8: return SDKGetTimeInfo8(stdParms, static_cast<HostTimeInfo*>(param2));
    case imSelectClipFrameDescriptor:
        return SDKSelectClipFrameDescriptor(static_cast<HostClipFrameDescriptorRecord*>(param2));
    case imGetIndColorSpace:
        return SDKGetIndColorSpace(stdParms, static_cast<std::int32_t>(hostIndexFromParam(param1)),
                                   static_cast<HostColorSpaceRecord*>(param2));
    default: return imUnsupported;  // imCreateAsyncImporter, every unnamed and unknown selector
    }
}

int SDKInit(const imStdParms* stdParms, HostImporterInfo* info, const ZelUserConfig& config, bool highPriority) {
    return NerithInit(stdParms, info, config, highPriority);
}

// Works with a host that calls twice: once to learn the size, once to receive the text. For a text
// of 100 bytes, needed is 101; a bufferSize of 100 is changed to 101 and nothing is copied, and a
// second call with that much room gets the text.
int SDKAnalysis(const imStdParms* stdParms, HostAnalysisRecord* record) {
    return onClip(recordHandle(record), [&](ZelkorPrivateData& data) {
        char header[256];
        std::snprintf(header, sizeof header, "\n----------\nZelkor Version: %d.%d.%d\n", 2, 0, 0);
        std::string analysis;
        const int result = describeAnalysis(stdParms, record, &data, analysis);
        if (result != imNoErr) return result;
        const std::string text = header + analysis;
        // One more byte for the terminating zero, which the copy below includes.
        const auto needed = static_cast<std::int64_t>(text.size()) + 1;
        // A buffer too small for the text, or none, gets the size it needs and no write.
        if (!record->buffer || record->bufferSize < needed) {
            record->bufferSize = static_cast<std::int32_t>(needed);
            return imNoErr;
        }
        std::memcpy(record->buffer, text.c_str(), static_cast<std::size_t>(needed));
        return imNoErr;
    });
}

// The host walks the formats by index until it gets imBadFormatIndex: with three formats, 0 to 2
// are answered and 3 ends the walk. The list is rebuilt on every call, so buildHostFormatList must
// return the same order each time for the same inputs, or entries would be skipped or repeated.
int SDKGetIndFormat(const imStdParms* stdParms, std::uint64_t index, HostFormatEntry* entry,
                    const ZelUserConfig& config, bool highPriority) {
    const std::uint32_t code = hostAppCode(stdParms);
    if (!entry) return imOtherErr;
    const std::vector<const FormatTableEntry*> formats = buildHostFormatList(code, config, highPriority);
    if (index >= formats.size()) return imBadFormatIndex;
    copyIndEntry(entry, code, *formats[index]);
    return imNoErr;
}

// Records the clip's id for the logs and declines; the record's other contents are not read.
int SDKGetMetaData(void* record) {
    setClipIdOf(recordHandle(record));
    return imUnsupported;
}

// Reports success without storing anything from the record.
int SDKSetMetaData(void* record) {
    setClipIdOf(recordHandle(record));
    return imNoErr;
}

int SDKImportAudio7(const imStdParms* stdParms, HostAudioRecord* record) {
    // The null test must come first, as the handle is read through the record's own member.
    return onClip(record ? record->privateData : nullptr,
                  [&](ZelkorPrivateData& data) { return NerithImportAudio7(stdParms, record, &data); });
}

int SDKGetIndPixelFormat(const imStdParms* stdParms, std::uint32_t index, HostPixelFormatIndexRecord* record) {
    // The work gets the record and the clip's data while onClip holds the slot; its answer goes
    // back to the host unchanged.
    return onClip(recordHandle(record),
                  [&](ZelkorPrivateData& data) { return getIndPixelFormat(stdParms, index, record, &data); });
}

int SDKGetPreferredFrameSize(const imStdParms* stdParms, HostPreferredFrameSize* record) {
    return onClip(recordHandle(record),
                  [&](ZelkorPrivateData& data) { return describePreferredFrameSize(stdParms, record, &data); });
}

int SDKGetSourceVideo(const imStdParms* stdParms, HostSourceVideoRecord* record) {
    return onClip(recordHandle(record),
                  [&](ZelkorPrivateData& data) { return NerithGetSourceVideo(stdParms, record, &data); });
}

int SDKGetTimeInfo8(const imStdParms* stdParms, HostTimeInfo* record) {
    return onClip(recordHandle(record), [&](ZelkorPrivateData& data) {
        // Written before the description runs, so it is set even when describeTimeInfo answers an
        // error.
        record->dataType = 1;
        return describeTimeInfo(stdParms, record, &data);
    });
}

// Accepts the frame descriptor the host asked for. No private data is read and no slot is held, so
// the answer depends on the record alone.
int SDKSelectClipFrameDescriptor(HostClipFrameDescriptorRecord* record) {
    if (!record) return imOtherErr;
    record->selected = record->requested;
    // Has to follow the copy, which would otherwise bring the requested value back. The requested
    // descriptor itself is not changed.
    record->selected.field20 = 0;
    return imNoErr;
}

// The index is passed on unchecked, so its range, negative values included, is for
// describeColorSpace to judge.
int SDKGetIndColorSpace(const imStdParms* stdParms, std::int32_t index, HostColorSpaceRecord* record) {
    return onClip(recordHandle(record),
                  [&](ZelkorPrivateData& data) { return describeColorSpace(stdParms, index, record, &data); });
}
