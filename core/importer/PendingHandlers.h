#pragma once
// Temporary declarations of functions other parts of the importer provide, for as long as their
// headers are not on this branch. Their stand-ins are weak definitions in PendingHandlers.cpp.
#include <cstdint>
#include <string>
#include <vector>

#include "Adobe/cvHost.h"
#include "foundation/ZelUserConfig.h"
#include "importer/hostsdk/HostSdk.h"

struct ZelkorPrivateData;
struct ClipAudioState;
struct ClipVideoState;
struct FormatTableEntry;

// Frame cache and seeking tables.
void applyFrameCacheConfig(const ZelUserConfig& config);

// Settings pop-up client.
void launchHostSettingsPopup(HostKind hostKind, const std::string& startupConfigToml);

// Per-clip state blocks.
ClipAudioState* createClipAudioState() noexcept;
void destroyClipAudioState(ClipAudioState* state) noexcept;
ClipVideoState* createClipVideoState() noexcept;
void destroyClipVideoState(ClipVideoState* state) noexcept;

// Audio.
int NerithImportAudio7(const imStdParms* stdParms, HostAudioRecord* record, ZelkorPrivateData* data);
bool isDecodingAudio(ZelkorPrivateData* data);
void setClipAudioRestartPending(ClipAudioState* state) noexcept;

// Video and pixel formats.
int NerithGetSourceVideo(const imStdParms* stdParms, HostSourceVideoRecord* record, ZelkorPrivateData* data);
int getIndPixelFormat(const imStdParms* stdParms, std::uint32_t index, HostPixelFormatIndexRecord* record,
                      ZelkorPrivateData* data);

// File description.
std::int32_t NerithInit(const imStdParms* stdParms, HostImporterInfo* info, const ZelUserConfig& config, bool highPriority);
std::vector<const FormatTableEntry*> buildHostFormatList(std::uint32_t hostApp, const ZelUserConfig& config,
                                                         bool highPriority);
void copyIndEntry(HostFormatEntry* entry, std::uint32_t hostApp, const FormatTableEntry& row);
std::int32_t ReadNerithFileHeader(const imStdParms* stdParms, ZelkorPrivateData* data, const void* prefs,
                                  std::int32_t* streamCount);
std::int32_t describeVideo(const imStdParms* stdParms, ZelkorPrivateData* data, HostFileInfo* info);
std::int32_t describeAudio(const imStdParms* stdParms, ZelkorPrivateData* data, HostFileInfo* info);
std::int32_t describeAnalysis(const imStdParms* stdParms, HostAnalysisRecord* record, ZelkorPrivateData* data,
                     std::string& text);
std::int32_t describePreferredFrameSize(const imStdParms* stdParms, HostPreferredFrameSize* record, ZelkorPrivateData* data);
std::int32_t describeTimeInfo(const imStdParms* stdParms, HostTimeInfo* record, ZelkorPrivateData* data);
std::int32_t describeColorSpace(const imStdParms* stdParms, std::int32_t index, HostColorSpaceRecord* record,
                       ZelkorPrivateData* data);
std::string escapeLogFieldText(const std::string& text);

// Telemetry.
void logBenchmarkEventsDisabledIfRequested();
