#pragma once
// The audio_streams option: selects and orders a file's audio stream headers.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/NrResult.h"
#include "engine/state/NrFileHeader.h"

// Replaces the list with the headers at the selected indices, in the order given. The first
// index that names no header fails the call and leaves the list as it was.
NrResult validateAudioStreamsOption(std::vector<NrFileHeader>& audioHeaders,
                                    const std::vector<std::int32_t>& selection, const std::string& path);

// The details text of a stream index that is out of range, for "audio" or "video".
std::string streamSelectionDetails(const char* kind, std::size_t count);
