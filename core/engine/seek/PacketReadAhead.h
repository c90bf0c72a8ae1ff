#pragma once
// Reading the video packets ahead of the decoder without decoding them, so that the keyframes
// between the decoder's position and a target become known before the planner chooses between
// decoding on and seeking. The packets go into the seeking table as they are read and wait in the
// decoder's packet queue: decoding on takes them from there, a move drops them.
#include <cstdint>

#include "engine/state/NrFile.h"

enum class ReadAhead : std::uint8_t {
    reachedTarget,  // the decode times passed the target, or the stream ended
    bounded,        // the bounds stopped the reads first
    packetLost,     // a packet read could not be queued: the decoder must move before decoding on
};

// Reads ahead until the decode times pass the target (no keyframe at or before it can follow), the
// stream ends, or the bounds are reached (at most maxPackets packets, and the queue under a fixed
// byte size).
ReadAhead readPacketsAheadToTarget(nr_file* file, std::int64_t targetTs, std::int64_t maxPackets);
