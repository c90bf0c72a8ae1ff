#pragma once
// Describing one video stream as an NrFileHeader, with the bounded probes that correct durations
// containers report badly.
#include <cstdint>
#include <vector>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

NrResult loadVideoStreamHeader(NrResult& out, nr_file* file, DemuxerSlot* demuxer, AVStream* stream,
                               NrFileHeader* header);
// First decodable timestamp of an MPEG program or transport stream H.264 stream, or 0.
std::int64_t probeMpegH264FirstTimestamp(nr_file* file, AVStream* stream);
// The stream's end time read from the last Matroska cluster.
bool correctMatroskaDuration(nr_file* file, AVStream* stream, std::int64_t rateNum, std::int64_t rateDen,
                             std::int64_t* end);
int matroskaDurationProbeInterrupt(void* opaque);
bool isAvifStream(const ContainerTraits& traits, AVFormatContext* container, AVStream* stream);
// AVIF image sequences before still items, each group in its former order.
void orderVideoStreams(const ContainerTraits& traits, AVFormatContext* container,
                       std::vector<NrFileHeader>& videoHeaders);
// Display rotation from a display matrix: 0, 90, 180 or 270.
std::int32_t rotationFromDisplayMatrix(const std::int32_t* matrix);
