#pragma once
// How the host passes its two parameters with each selector (the third and fourth arguments of
// the importer entry). Our host's convention:
//
//   selector                  param1                              param2
//   imInit                    HostImporterInfo*                   null
//   imShutdown                null                                null
//   imGetSupports8            null                                null
//   imGetIndFormat            format index, by value              HostFormatEntry*
//   imGetPrefs8               HostFileRef* (unused)               HostPrefsRecord*
//   imOpenFile8               HostFileRef* (receives the file)    HostFileOpenRecord*
//   imGetInfo8                HostFileRef* of the clip            HostFileInfo*
//   imQuietFile               HostFileRef* of the clip            HostHandle* (the private-data slot)
//   imCloseFile               HostFileRef* of the clip            HostHandle* (the private-data slot)
//   imAnalysis                HostFileRef* of the clip            HostAnalysisRecord*
//   imGetMetaData             HostFileRef* of the clip            HostMetaDataRecord*
//   imSetMetaData             HostFileRef* of the clip            HostMetaDataRecord*
//   imImportAudio7            HostFileRef* of the clip            HostAudioRecord*
//   imGetIndPixelFormat       pixel format index, by value        HostPixelFormatIndexRecord*
//   imGetPreferredFrameSize   HostPreferredFrameSize*             null
//   imGetSourceVideo          HostFileRef* of the clip            HostSourceVideoRecord*
//   imGetTimeInfo8            HostFileRef* of the clip            HostTimeInfo*
//   imSetTimeInfo8            HostFileRef* of the clip            HostTimeInfo*
//   imSelectClipFrameDescriptor  HostFileRef* of the clip         HostClipFrameDescriptorRecord*
//   imGetIndColorSpace        colour space index, by value        HostColorSpaceRecord*
//
// A clip's file reference is INVALID (hostInvalidFileRef) while no file is open. Every clip record
// carries the clip's private-data handle (see HostRecords.h).
#include <cstdint>

// An index passed by value in a pointer parameter.
inline void* hostIndexParam(uint64_t index) { return reinterpret_cast<void*>(static_cast<uintptr_t>(index)); }
inline uint64_t hostIndexFromParam(const void* param) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(param)); }
