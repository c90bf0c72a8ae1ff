#pragma once
// A recording with a drop-out or a pause of its sound source: the audio stream's times jump
// forward and no packet covers the gap, in any container. The sound keeps to the file's times:
// the gap is delivered as silence, as a resampler that follows time stamps fills it, so the sound
// after the gap stays with its picture. Jumps under 0.1 s run on without silence, as there. Where
// the times step back (joined recordings whose sound overlaps) beyond the rounding of their clock,
// the samples the sound already delivered covers are dropped, so that nothing drifts from its picture either way. The
// sound's start keeps to them too: silence before sound that starts after the picture, positions
// below 0 for sound before it (SoundStart.h).
#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
}

#include "engine/state/AudioGapState.h"
#include "engine/state/AudioOutputFormat.h"
#include "foundation/NrResult.h"

struct nr_file;
struct AudioSampleBuffer;

// Places the next decoded frame on the time line: the output samples of silence that belong before
// it, how far its time lies past the position the decoded samples reached (cursor, AV_NOPTS_VALUE
// right after a restart, when the frame's time becomes the origin and the silence is the sound's
// lead over the picture, taken from the frame's own time when the decoder gave nothing for the
// stream's first packets). 0 when the jump is shorter than the threshold or when the frame has no
// time. A frame whose time lies more than a millisecond before that position (recordings joined
// end to end whose sound overlaps) loses the samples the sound delivered already covers; on a clock
// of whole milliseconds, whose laced frames' times fall behind their sound by its rounding, only a
// step back of more than 0.1 s does. In MP4 and QuickTime a step back within the frame before (where
// an edit list's pieces meet) runs on, as FFmpeg's decode plays it.
std::int64_t placeAudioFrame(nr_file* file, AVFrame* frame, const AudioOutputFormat& format, std::int64_t cursor);

// The first frame decoded after a restart, when it starts before the sound's start (SoundStart.h):
// the decoder gave priming that the container only hides (a fragmented MP4's edit list), and its
// samples before the start are dropped, the frame's time moved to the start. A time within one
// tick of the start is the clock's rounding of a delay the decoder dropped itself. True when
// nothing of the frame is left: the next frame is the first.
bool dropPrimingOfFirstFrame(nr_file* file, AVFrame* frame, const AudioOutputFormat& format);

// The position of the first sample decoded after a restart: 0, or below 0 by as many samples as
// the sound starts before the picture (those positions are never delivered).
std::int64_t firstDecodedPosition(const nr_file* file, const AudioOutputFormat& format);

// Puts the next part of the owed silence (at most one second) into the buffer.
NrResult takeOwedSilence(nr_file* file, const AudioOutputFormat& format, AudioSampleBuffer* buffer);
