#pragma once
// The repositions of the retry paths (out of memory, decoder reopen): decoding must restart at or
// before the target, as the seek planner's own positioning ensures, not at a later keyframe.
#include <cstdint>

#include "engine/NrFile.h"
#include "foundation/NrResult.h"

// Seeks and flushes so that the first clean frame decoded afterwards lies at or before the
// target: at the keyframe of the seeking table's group that holds the target; otherwise at the
// first keyframe packet that a demuxer seek to the target (then to anchors further and further
// back) reaches at or before the target; at the start of the stream when none does.
NrResult repositionAtOrBeforeTarget(nr_file* file, std::int64_t targetTimestamp);
