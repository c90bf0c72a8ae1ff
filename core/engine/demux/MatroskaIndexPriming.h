#pragma once
// A Matroska file that states no length and has no Cues (a recording still being written, or never
// finalised): FFmpeg's Matroska demuxer indexes only the keyframes of the clusters it has read. Its
// seek to a time past its index reads every cluster on from the last entry to the time; one to a
// time between two entries far apart goes to the earlier and the decoder reads on from there. Both
// read through the file (a clip kept open on a growing recording, asked for its newest picture,
// read every cluster the step added and those before).
//
// Before such a seek, the cluster that holds the stream's last keyframe at or before the time
// is found from the file's bytes (clusters in file order have rising timestamps: a bisection
// between the index's entries around the time, each probe a small read for the next cluster's
// header) and added to the stream's index: FFmpeg's seek then reads from that cluster. Where none
// is found, FFmpeg's seek goes as before.
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

// Whether a seek of the stream `streamIndex` to `timestamp` (stream time base) first looks for the
// keyframe's cluster in the file's bytes: a Matroska demuxer (the caller asks the file's container)
// that knows no length, on a file it can seek in, whose index holds no keyframe within a few seconds
// before the time.
bool matroskaSeekLooksForCluster(const AVFormatContext* demuxer, std::int32_t streamIndex, std::int64_t timestamp);

// Adds to the stream's index the cluster holding its last keyframe at or before `timestamp`,
// when matroskaSeekLooksForCluster and the file's bytes hold one between the index's entries.
void primeMatroskaIndexBefore(AVFormatContext* demuxer, std::int32_t streamIndex, std::int64_t timestamp);
