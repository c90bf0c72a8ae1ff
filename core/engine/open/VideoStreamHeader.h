#pragma once
// Describing one video stream as an NrFileHeader; its length comes from the stream-length unit
// (StreamLength.h).
#include <cstdint>
#include <vector>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

NrResult loadVideoStreamHeader(nr_file* file, DemuxerSlot* demuxer, AVStream* stream, NrFileHeader* header);
bool isAvifStream(const ContainerTraits& traits, AVFormatContext* container, AVStream* stream);
// AVIF image sequences before still items, each group in its former order.
void orderVideoStreams(const ContainerTraits& traits, AVFormatContext* container,
                       std::vector<NrFileHeader>& videoHeaders);
// Display rotation from a display matrix: 0, 90, 180 or 270.
std::int32_t rotationFromDisplayMatrix(const std::int32_t* matrix);
