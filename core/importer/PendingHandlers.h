#pragma once
// Temporary declarations of functions other parts of the importer provide, for as long as they are
// not in the library. Their stand-ins are weak definitions in PendingHandlers.cpp (which also
// stands in for declared functions whose definitions are not in yet).
#include <cstdint>
#include <string>

#include "Adobe/cvHost.h"
#include "importer/hostsdk/HostSdk.h"

struct ZelkorPrivateData;

// Settings pop-up client.
void launchHostSettingsPopup(HostKind hostKind, const std::string& startupConfigToml);

// Audio.
std::int32_t NerithImportAudio7(const imStdParms* stdParms, HostAudioRecord* record, ZelkorPrivateData* data);
bool isDecodingAudio(ZelkorPrivateData* data);

// Video and pixel formats.
std::int32_t NerithGetSourceVideo(const imStdParms* stdParms, HostSourceVideoRecord* record, ZelkorPrivateData* data);
std::int32_t getIndPixelFormat(const imStdParms* stdParms, std::uint32_t index, HostPixelFormatIndexRecord* record,
                               ZelkorPrivateData* data);
