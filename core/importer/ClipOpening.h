#pragma once
// Clip opening: the bridge from a host request on a clip to the clip's decoding objects. A clip's
// entry is found among the calling thread's holds, in the file store, or opened into a new slot.
#include <cstdint>
#include <string>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"
#include "importer/BenchmarkMarker.h"
#include "importer/FileStore.h"
#include "importer/NrFileEntry.h"
#include "importer/ResultMessage.h"

struct imStdParms;
struct ZelkorPrivateData;

// The entry of the clip, held by the calling thread on success. Opens the clip (with a copy of the
// 32-byte prefs block, which must then be present with version 1 and size 32) when it is not open.
// Threads that find the same clip not open open it once: the first opens, the others wait and
// then take a hold on what it opened. The request's use guard is bound to the hold.
NrResult getOrOpenNrFile(NrResult& out, const imStdParms* stdParms, ZelkorPrivateData* zelData, const void* prefs,
                         nr_file_entry** entry);

// Opens the clip's main decoding object into a new slot of the clip's store; on success the
// calling thread holds the clip once. On failure the clip's id is -1 and the slot is closed.
NrResult openNrFile(NrResult& out, const imStdParms* stdParms, ZelkorPrivateData* zelData, const void* prefs,
                    const std::string& path);

// The clip's auxiliary (GPU-capable) decoding object of its video stream, opened on first use.
NrResult getOrOpenAuxiliaryNrFile(NrResult& out, nr_file_entry* entry, const char* path, nr_file** file,
                                  NrFileHeader** header);
