#pragma once
// What the description steps share: fetching the clip's entry, making host strings, and the
// alpha and colour facts of the main video stream.
#include <string>

#include "engine/state/NrFileHeader.h"
#include "foundation/NrResult.h"
#include "importer/hostsdk/HostSdk.h"

struct ZelkorPrivateData;
struct nr_file_entry;

// The clip's entry, opened when needed, held by the calling thread; null with the failure in out.
nr_file_entry* fetchDescribedEntry(NrResult& out, const imStdParms* stdParms, ZelkorPrivateData* zelData,
                                   const void* prefs);

// Makes a host string from UTF-8 text through the clip's string suite (or one acquired for the
// call). The suite's answer; kHostSuiteErrNotFound when no string suite is reachable.
HostSuiteError makeHostString(const imStdParms* stdParms, const ZelkorPrivateData* zelData, const std::string& text,
                              HostString* out);

// Whether the described video carries alpha: the alpha option when given, else for VP8 and VP9 the
// container's alpha_mode tag (the header's flag is only a guess for them), else the header's flag.
bool describedAlpha(const nr_file_entry& entry);

// The stream gives colour information with primaries, transfer and matrix all specified (not 2).
bool streamGivesColour(const NrFileHeader& header) noexcept;
