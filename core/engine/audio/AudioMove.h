#pragma once
// The one way the audio decoder changes place, back to the stream's start, built as the video's
// move is: the demuxer is put at sample 0 (a seek or, where seeking is unreliable or failed, a
// fresh open of the input and the decoder), the decoder, the packet queue and the resampler drop
// what they hold, and the position is marked unknown, which the next block reads as the start.
#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

// Moves the audio decoder to the start. The decoder is flushed and the position marked even when
// putting the demuxer at the start failed (the failure is returned).
NrResult moveAudioToStart(nr_file* file);
// Opens the audio input and decoder anew; on failure the old ones stay in place.
NrResult reopenAudioInput(nr_file* file);
