#pragma once
// The end of a Matroska stream read from its last cluster, for a file that states no length for
// the stream (a recording that was never finalised, a stream copy that dropped the tags).
#include <cstdint>

#include "engine/state/NrFile.h"

// The stream's end time (stream time base): the latest packet end from its last keyframe to the end
// of the file, as the file's tail pass read it (StreamTailPass.h; the whole file when there is no
// index to seek by and the file is small). False when that read stopped early or read more than
// its byte limit.
// Whether the stream's end is read from the last cluster: it states no length of its own, and it
// starts after 0 (a DURATION tag then counts from the file's start, not the stream's) or has no
// DURATION tag.
bool matroskaEndUnstated(const AVStream* stream);

bool correctMatroskaDuration(nr_file* file, AVStream* stream, std::int64_t rateNum, std::int64_t rateDen,
                             std::int64_t* end);

// The samples the decoder drops from the end of the packet that ends at `end` (stream time base),
// the last cluster's latest, as the file's tail pass read it (a recorder's last block carries the
// padding of its last frame as discard padding); 0 for any other end.
std::int64_t matroskaSamplesDiscardedAtEnd(nr_file* file, const AVStream* stream, std::int64_t end);
