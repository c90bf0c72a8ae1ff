#pragma once
// The importer's selector handlers and the dispatch table that routes the host's selectors to them.
#include <cstdint>
#include <string>

#include "foundation/ZelUserConfig.h"
#include "importer/hostsdk/HostSdk.h"

class ZelStartupEnv;

// Routes one selector (the entry has built the environment and checked the disabled flag).
int routeRequest(ZelStartupEnv& env, int selector, imStdParms* stdParms, void* param1, void* param2,
                 bool highPriority);

// The host's zero-terminated UTF-16 path as UTF-8 (empty for null).
std::string hostPathToUtf8(const char16_t* path);

int SDKInit(const imStdParms* stdParms, HostImporterInfo* info, const ZelUserConfig& config, bool highPriority);
int SDKOpenFile8(const imStdParms* stdParms, HostFileRef* fileRef, HostFileOpenRecord* record, bool highPriority);
int SDKQuietFile(HostFileRef* fileRef, HostHandle* privateData);
int SDKCloseFile(const imStdParms* stdParms, HostFileRef* fileRef, HostHandle* privateData);
int SDKGetInfo8(const imStdParms* stdParms, HostFileRef* fileRef, HostFileInfo* info, bool highPriority);
int SDKAnalysis(const imStdParms* stdParms, HostAnalysisRecord* record);
int SDKGetIndFormat(const imStdParms* stdParms, std::uint64_t index, HostFormatEntry* entry,
                    const ZelUserConfig& config, bool highPriority);
int SDKGetMetaData(void* record);
int SDKSetMetaData(void* record);
int SDKImportAudio7(const imStdParms* stdParms, HostAudioRecord* record);
int SDKGetIndPixelFormat(const imStdParms* stdParms, std::uint32_t index, HostPixelFormatIndexRecord* record);
int SDKGetPreferredFrameSize(const imStdParms* stdParms, HostPreferredFrameSize* record);
int SDKGetSourceVideo(const imStdParms* stdParms, HostSourceVideoRecord* record);
int SDKGetTimeInfo8(const imStdParms* stdParms, HostTimeInfo* record);
int SDKSelectClipFrameDescriptor(HostClipFrameDescriptorRecord* record);
int SDKGetIndColorSpace(const imStdParms* stdParms, std::int32_t index, HostColorSpaceRecord* record);
