// Temporary weak stand-ins for functions other parts of the importer provide; the real
// definitions replace them at link time once they are on this branch. Selectors whose work is
// missing answer imUnsupported.
#include "importer/PendingHandlers.h"

#include <new>

#define ZELKOR_PENDING __attribute__((weak))

ZELKOR_PENDING void applyFrameCacheConfig(const ZelUserConfig&) {}
ZELKOR_PENDING void launchHostSettingsPopup(HostKind, const std::string&) {}

namespace {
struct PendingStateBlock {
    char unused = 0;
};
}  // namespace

// Non-null placeholders so that clips can be created; never looked into here.
ZELKOR_PENDING ClipAudioState* createClipAudioState() noexcept {
    return reinterpret_cast<ClipAudioState*>(new (std::nothrow) PendingStateBlock);
}
ZELKOR_PENDING void destroyClipAudioState(ClipAudioState* state) noexcept {
    delete reinterpret_cast<PendingStateBlock*>(state);
}
ZELKOR_PENDING ClipVideoState* createClipVideoState() noexcept {
    return reinterpret_cast<ClipVideoState*>(new (std::nothrow) PendingStateBlock);
}
ZELKOR_PENDING void destroyClipVideoState(ClipVideoState* state) noexcept {
    delete reinterpret_cast<PendingStateBlock*>(state);
}

ZELKOR_PENDING int NerithImportAudio7(const imStdParms*, HostAudioRecord*, ZelkorPrivateData*) { return imUnsupported; }
ZELKOR_PENDING bool isDecodingAudio(ZelkorPrivateData*) { return false; }
ZELKOR_PENDING void setClipAudioRestartPending(ClipAudioState*) noexcept {}
ZELKOR_PENDING int NerithGetSourceVideo(const imStdParms*, HostSourceVideoRecord*, ZelkorPrivateData*) {
    return imUnsupported;
}
ZELKOR_PENDING int getIndPixelFormat(const imStdParms*, std::uint32_t, HostPixelFormatIndexRecord*,
                                     ZelkorPrivateData*) {
    return imUnsupported;
}
ZELKOR_PENDING std::int32_t NerithInit(const imStdParms*, HostImporterInfo*, const ZelUserConfig&, bool) { return imNoErr; }
ZELKOR_PENDING std::vector<const FormatTableEntry*> buildHostFormatList(std::uint32_t, const ZelUserConfig&, bool) {
    return {};
}
ZELKOR_PENDING void copyIndEntry(HostFormatEntry*, std::uint32_t, const FormatTableEntry&) {}
ZELKOR_PENDING std::int32_t ReadNerithFileHeader(const imStdParms*, ZelkorPrivateData*, const void*,
                                                std::int32_t* streamCount) {
    if (streamCount) *streamCount = 1;
    return imUnsupported;
}
ZELKOR_PENDING std::int32_t describeVideo(const imStdParms*, ZelkorPrivateData*, HostFileInfo*) { return imUnsupported; }
ZELKOR_PENDING std::int32_t describeAudio(const imStdParms*, ZelkorPrivateData*, HostFileInfo*) { return imUnsupported; }
ZELKOR_PENDING std::int32_t describeAnalysis(const imStdParms*, HostAnalysisRecord*, ZelkorPrivateData*, std::string&) {
    return imUnsupported;
}
ZELKOR_PENDING std::int32_t describePreferredFrameSize(const imStdParms*, HostPreferredFrameSize*, ZelkorPrivateData*) {
    return imUnsupported;
}
ZELKOR_PENDING std::int32_t describeTimeInfo(const imStdParms*, HostTimeInfo*, ZelkorPrivateData*) { return imUnsupported; }
ZELKOR_PENDING std::int32_t describeColorSpace(const imStdParms*, std::int32_t, HostColorSpaceRecord*, ZelkorPrivateData*) {
    return imUnsupported;
}
ZELKOR_PENDING std::string escapeLogFieldText(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '"') escaped += "\\\"";
        else if (c == '\r') escaped += "\\r";
        else if (c == '\n') escaped += "\\n";
        else escaped += c;
    }
    return escaped;
}
ZELKOR_PENDING void logBenchmarkEventsDisabledIfRequested() {}
