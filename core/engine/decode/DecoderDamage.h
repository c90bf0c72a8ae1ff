#pragma once
// A packet the decoder cannot decode whole (a recording cut inside a picture, a crashed writer's
// last packet, bytes damaged on the way): the damage is that packet's. Once decoding runs (a
// picture came out since the last move), the decoder's refusal of a packet skips it and decoding
// goes on, as FFmpeg's own command line does; the pictures decoded around it are answered.
// A decoder that refused a packet or gave a damaged picture may keep state from it that a flush
// does not clear (FFmpeg's H.264 decoder then decodes even a later keyframe differently), so before
// it decodes from another place it is replaced by a fresh decoder of the same settings.
#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/frame.h>
}

#include "engine/state/NrFile.h"

// Refusals in a row within one decode call after which the refusal ends the call after all.
inline constexpr int maxRefusedVideoPacketsInRow = 64;

// Whether the decoder reports the picture damaged: slices lost or concealed, or the picture corrupt.
bool decodedPictureDamaged(const AVFrame* frame);
// Notes that the open decoder met damage (a refused packet, a damaged picture).
void noteDecoderMetDamage(nr_file* file);
// Before a packet is sent: one flagged corrupt, or read once the demuxer met the file's end (the
// last packet of a file cut inside it), may damage the decoder even when its picture never comes
// out (a flush drops it while in flight), so it counts as damage met.
void notePacketMayBeDamaged(nr_file* file, const AVPacket* packet);
// The decoder refused a packet with `code` (from sending it or from receiving its picture); the
// refusals in a row of this decode call are counted in refusedInRow. True when the packet is
// skipped and decoding goes on: invalid data, while decoding runs, not too many in a row; the
// packet's time `pts` is then recorded as refused, so that its frame is refused too.
// A software decoder on several frame threads skips nothing: it notes the refusal (run.
// refusedOnFrameThreads) and the read starts again on one thread.
bool skipRefusedVideoPacket(nr_file* file, int code, int& refusedInRow, std::int64_t pts);
// Before the decoder is flushed: when it met damage, a fresh software decoder of the same codec,
// parameters and threads (one, once a frame-threaded decode was refused) takes its place (the old one is freed, its pictures dropped as a flush
// drops them). False when it met none, runs on hardware, or the fresh one cannot be opened: the
// caller flushes the decoder it has.
bool renewDamagedDecoder(nr_file* file);
