#pragma once
// Where a file's sound starts on its clip's time line, whose start is the picture's first frame.
// Players and editing hosts keep the offset the container's times give the two streams: sound
// that starts after the picture begins with silence, sound that starts before it is cut to the
// picture's start. A file without a moving picture starts with its first sample.
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/state/ContainerTraits.h"
#include "engine/state/SoundPicture.h"

// Ticks of sound stamped before the sound's start on its stream's clock (`time`, stream time base):
// outside the MPEG clock, sound before time 0 is priming that an edit list hides or the codec's
// delay, and the sound starts at 0. The length leaves it out, and a read drops what the decoder
// gives of it (a fragmented MP4's edit list leaves the priming to the player). 0 on the MPEG
// clock, where a time below 0 is a start shortly before the 33-bit clock wraps.
std::int64_t primingTicksBefore(const ContainerTraits& container, std::int64_t time);

// The sound's first sample's time less the picture's first frame's time, in the sound's time
// base: positive when the sound starts later. 0 when there is no picture or either start is
// unknown.
std::int64_t soundLeadOverPicture(const ContainerTraits& container, const AVStream* sound,
                                  const SoundPicture& picture);
// The same for a sound whose first sample's time is `soundStart` (in soundTimeBase).
std::int64_t soundLeadFromStart(const ContainerTraits& container, std::int64_t soundStart, AVRational soundTimeBase,
                                const SoundPicture& picture);
// The lead for the first frame the decoder gives, at `frameTime`, where the lead placed the stream's
// first sample at `soundStart` (both in the sound's time base): later by as much as the frame lies
// after that sample (a decoder that gives nothing for its first packets), never earlier.
std::int64_t soundLeadOfFrameAfterStart(const ContainerTraits& container, std::int64_t lead, std::int64_t soundStart,
                                        std::int64_t frameTime);

// The lead in output samples at the rate, rounded to the nearest sample.
std::int64_t soundLeadSamples(std::int64_t lead, AVRational soundTimeBase, std::int32_t sampleRate);
