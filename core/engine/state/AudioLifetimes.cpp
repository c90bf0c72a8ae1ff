#include "engine/state/AudioLifetimes.h"

extern "C" {
#include <libswresample/swresample.h>
}

#include "engine/state/NrFile.h"

namespace {

void resetHeldBlock(AudioStreamState& audio) {
    audio.sample_buffer.samples = 0;
    audio.buffer_start_sample = AV_NOPTS_VALUE;
}

}  // namespace

void resetAudioSinceMove(AudioStreamState& audio) {
    clearPacketList(audio.packet_queue);
    // The resampler may still hold samples from before; it is rebuilt at the next frame.
    swr_free(&audio.swr_ctx);
    audio.gaps = AudioGapState{};
    audio.cursor = AV_NOPTS_VALUE;
    resetHeldBlock(audio);
}

void resetAudioReadStart(AudioStreamState& audio) {
    resetHeldBlock(audio);
    audio.last_seek_sample = AV_NOPTS_VALUE;
    audio.stream_end_sample = AV_NOPTS_VALUE;
}

void resetAudioEndSeen(AudioStreamState& audio) {
    audio.stream_end_sample = AV_NOPTS_VALUE;
    audio.loggedEndSample = -2;
}
