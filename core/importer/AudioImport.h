#pragma once
// imImportAudio7: the host's per-channel float buffers filled with a range of the clip's audio,
// decoded and resampled by the engine on the clip's main decoding object. An exact repeat of the
// previous range is answered from the clip's copy once the host has been seen asking twice, while
// the file is unchanged since the copy was made.
#include <cstdint>

#include "importer/AudioImportRequest.h"
#include "importer/ClipAudioState.h"
#include "importer/hostsdk/HostSdk.h"

struct ZelkorPrivateData;

// imNoErr, imDecompressionError (the clip cannot be opened or the engine's read failed) or
// imMemErr (the buffers are filled, but the copy for repeats could not be allocated).
std::int32_t NerithImportAudio7(const imStdParms* stdParms, HostAudioRecord* record, ZelkorPrivateData* data);

// True while the clip is in the middle of its audio (its last decoded range ended inside the
// stream): the quiet-file request then leaves the clip's decoder alone.
bool isDecodingAudio(ZelkorPrivateData* data);
