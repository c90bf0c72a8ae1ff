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

// The host's named colour space of a stream that gives its matrix without all three code points
// (as MJPEG gives BT.470BG alone): the BT.601 (PAL) or (NTSC), BT.709 or BT.2020 space of the
// matrix; null for any other matrix or when the stream gives none.
const char* streamMatrixColourSpaceName(const NrFileHeader& header) noexcept;

// The stream describes its colour: all three code points, or a matrix with a named space.
bool streamDescribesColour(const NrFileHeader& header) noexcept;
