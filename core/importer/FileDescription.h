#pragma once
// What the host learns about the importer and about a file: the importer's capabilities, the
// formats offered, and per clip its streams, picture, rate, duration, codec text, audio layout,
// time code, analysis text, preferred sizes and colour space. Each step fills the host's record
// in place and answers a host importer result code.
#include <cstdint>
#include <string>

#include "foundation/ZelUserConfig.h"
#include "importer/FormatTable.h"
#include "importer/HostFormatList.h"
#include "importer/hostsdk/HostSdk.h"

struct ZelkorPrivateData;
struct nr_file_entry;

// imInit: fills the importer information record (priority 101 for the high-priority module, else
// 100 with overrideAdobe, else -100).
std::int32_t NerithInit(const imStdParms* stdParms, HostImporterInfo* info, const ZelUserConfig& config,
                        bool highPriority);

// imGetIndFormat, one entry: clears the 764-byte record and fills it from the row. Names and the
// extension list that do not fit are cut, with one warning each.
void copyIndEntry(HostFormatEntry* entry, std::uint32_t hostApp, const FormatTableEntry& row);

// imGetInfo8, first step: makes sure the clip is open (reusing the clip's entry when it is) and
// gives the number of streams the clip offers, at least 1. 255 when the high-priority module does
// not claim the file; imBadFile or imMemErr, after an error message, when it cannot be opened.
std::int32_t ReadNerithFileHeader(const imStdParms* stdParms, ZelkorPrivateData* zelData, const void* prefs,
                                  std::int32_t* streamCount);

// imGetInfo8, video and audio parts of the file information record.
std::int32_t describeVideo(const imStdParms* stdParms, ZelkorPrivateData* zelData, HostFileInfo* info);
std::int32_t describeAudio(const imStdParms* stdParms, ZelkorPrivateData* zelData, HostFileInfo* info);

// "Zelkor: <encoder tag>", else "Zelkor: <VIDEO CODEC>, <CONTAINER>[, <AUDIO CODEC>]".
std::string getVideoCodecDescription(const nr_file_entry* entry);

// imGetTimeInfo8: the stream's time code, when it has one.
std::int32_t describeTimeInfo(const imStdParms* stdParms, HostTimeInfo* info, ZelkorPrivateData* zelData);

// imAnalysis: the container dump of the clip's main decoding object into text.
std::int32_t describeAnalysis(const imStdParms* stdParms, HostAnalysisRecord* record, ZelkorPrivateData* zelData,
                              std::string& text);

// imGetPreferredFrameSize: the stream size divided by 1, 2, 4, 8 or 16 for indices 0 to 4.
std::int32_t describePreferredFrameSize(const imStdParms* stdParms, HostPreferredFrameSize* record,
                                        ZelkorPrivateData* zelData);

// imGetIndColorSpace: index 0 only; the colour space named by the clip's option, or the stream's
// code points, or BT.709.
std::int32_t describeColorSpace(const imStdParms* stdParms, std::int32_t index, HostColorSpaceRecord* record,
                                ZelkorPrivateData* zelData);

// The host's name of a color_space option value; "INVALID" for any other value.
const char* colorSpaceOptionName(std::int32_t value) noexcept;
