#pragma once
// A Matroska file without Cues (a recording never finalised, or written live): FFmpeg's Matroska
// demuxer indexes only the clusters it has read, and its seek to the end reads every cluster from
// the last one indexed, the whole file at its open. Before a read of the stream's last packets, the
// demuxer learns a cluster a few before the file's end, found from the file's last bytes
// (MatroskaClusters.h): its seek then reads from there.
#include <cstdint>

#include "engine/state/NrFile.h"

// Adds to the index of each stream of the Matroska demuxer a cluster a few before the held file's
// end, where the stream's index holds none as late. Only for a demuxer of the reader's own, closed
// after the read: an index that skips from the file's start to its end would send a seek between
// them to the start.
void primeMatroskaTail(nr_file* file, AVFormatContext* demuxer);

// For a stream the read from that cluster found no packet of (its packets end well before the
// file's): adds to the stream's index a cluster about half a minute before the file's last one
// (or the earliest within the held file's last bytes looked through) and returns its time in the
// stream's time base, to seek the stream to; AV_NOPTS_VALUE when none is found.
std::int64_t primeMatroskaTailEarlier(nr_file* file, AVFormatContext* demuxer, int streamIndex);
