// Temporary weak stand-ins for functions other parts of the importer provide; the real
// definitions replace them at link time. Selectors whose work is missing answer imUnsupported.
#include "importer/PendingHandlers.h"

#include "importer/FileDescription.h"

#define ZELKOR_PENDING __attribute__((weak))

// Returns at once, so a caller does not wait for any pop-up.
ZELKOR_PENDING void launchHostSettingsPopup(HostKind, const std::string&) {}

ZELKOR_PENDING std::int32_t NerithImportAudio7(const imStdParms*, HostAudioRecord*, ZelkorPrivateData*) {
    return imUnsupported;
}
ZELKOR_PENDING bool isDecodingAudio(ZelkorPrivateData*) { return false; }
ZELKOR_PENDING std::int32_t NerithGetSourceVideo(const imStdParms*, HostSourceVideoRecord*, ZelkorPrivateData*) {
    return imUnsupported;
}
// Gives the same answer for every index, so no pixel format is listed.
ZELKOR_PENDING std::int32_t getIndPixelFormat(const imStdParms*, std::uint32_t, HostPixelFormatIndexRecord*,
                                              ZelkorPrivateData*) {
    return imUnsupported;
}

// Declared in FileDescription.h.
ZELKOR_PENDING std::int32_t ReadNerithFileHeader(const imStdParms*, ZelkorPrivateData*, const void*,
                                                std::int32_t* streamCount) {
    // The count is set to 1 although the call is answered imUnsupported; a caller that does not
    // want it may pass null.
    if (streamCount) *streamCount = 1;
    return imUnsupported;
}
ZELKOR_PENDING std::int32_t describeVideo(const imStdParms*, ZelkorPrivateData*, HostFileInfo*) { return imUnsupported; }
ZELKOR_PENDING std::int32_t describeAudio(const imStdParms*, ZelkorPrivateData*, HostFileInfo*) { return imUnsupported; }
// Leaves the text untouched. SDKAnalysis returns on this code before it writes to the host's
// buffer.
ZELKOR_PENDING std::int32_t describeAnalysis(const imStdParms*, HostAnalysisRecord*, ZelkorPrivateData*,
                                            std::string&) {
    return imUnsupported;
}
ZELKOR_PENDING std::int32_t describePreferredFrameSize(const imStdParms*, HostPreferredFrameSize*, ZelkorPrivateData*) {
    return imUnsupported;
}
// SDKGetTimeInfo8 has already set the record's dataType when this answer is returned.
ZELKOR_PENDING std::int32_t describeTimeInfo(const imStdParms*, HostTimeInfo*, ZelkorPrivateData*) {
    return imUnsupported;
}
ZELKOR_PENDING std::int32_t describeColorSpace(const imStdParms*, std::int32_t, HostColorSpaceRecord*,
                                              ZelkorPrivateData*) {
    return imUnsupported;
}

