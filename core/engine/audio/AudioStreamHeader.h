#pragma once
// Describing one audio stream: the audio part of an NrFileHeader.
#include <cstdint>
#include <string>

#include "engine/state/NrFile.h"
#include "engine/timing/DurationTag.h"
#include "foundation/NrResult.h"

// The stream's length comes from the stream-length unit (StreamLength.h), which reads its duration
// tags (DurationTag.h).
NrResult loadAudioStreamHeader(nr_file* file, DemuxerSlot& demuxer, AVStream* stream, NrFileHeader* header);
