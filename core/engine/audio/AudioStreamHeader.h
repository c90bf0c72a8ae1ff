#pragma once
// Describing one audio stream: the audio part of an NrFileHeader.
#include <cstdint>
#include <string>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

NrResult loadAudioStreamHeader(nr_file* file, DemuxerSlot& demuxer, AVStream* stream, NrFileHeader* header);
// A Matroska "DURATION" tag in microseconds; AV_NOPTS_VALUE when there is none.
std::int64_t parseDurationTag(AVDictionary* metadata);
// One "HH:MM:SS.fraction" text in microseconds; AV_NOPTS_VALUE when invalid.
std::int64_t parseDurationText(const char* text);
