#pragma once
// H.264 carried one field per packet, where both fields of a frame are intra (as intra-only
// interlaced camera formats code them): the demuxer flags every field's packet a keyframe, the
// pair's second field too. Decoding cannot start at a second field: the decoder drops a field whose
// pair it never received, so a picture starts at its first field, and only a first field opens a
// group a seek may land on.
extern "C" {
#include <libavcodec/packet.h>
}

#include "engine/state/NrFile.h"

// True when the packet (of the file's video stream) holds a pair's second field: the stream is
// carried one field per packet (FieldPictures.h) and the packet's field has the parity of the
// fields that completed pairs in the stream's first packets.
bool isSecondFieldPacket(nr_file* file, const AVPacket& packet);
// A packet decoding can start at: flagged a keyframe, and not a pair's second field.
bool startsDecoding(nr_file* file, const AVPacket& packet);
