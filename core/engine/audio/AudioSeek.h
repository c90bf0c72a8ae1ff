#pragma once
// Returning the audio input of an nr_file to its start: a seek to sample 0 or, where seeking is
// unreliable (AAC) or failed, a fresh open of the input and the decoder.
#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

NrResult seekAudio(nr_file* file);
// Opens the audio input and decoder anew; on failure the old ones stay in place.
NrResult reopenAudioInput(nr_file* file);
