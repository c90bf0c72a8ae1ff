#pragma once
// The host's video request (imGetSourceVideo): the frame of a host time, in the pixel format and
// size chosen for the request, from the host's frame cache, the thumbnail cache or a fresh decode
// into a host frame buffer; poster thumbnails carry the clip's time code.
#include <cstdint>

#include "importer/ClipVideoState.h"
#include "importer/hostsdk/HostSdk.h"

struct ZelkorPrivateData;

// Answers the request for a clip whose private data the caller validated and whose file-store
// slot it holds. Returns imNoErr, imFrameNotFound, imDecompressionError, imMemErr or the result of
// the frame buffer's creation.
int NerithGetSourceVideo(const imStdParms* stdParms, HostSourceVideoRecord* record, ZelkorPrivateData* data);
