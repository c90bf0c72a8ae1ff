#pragma once
// Describing one audio stream: the audio part of an NrFileHeader.
#include <cstdint>
#include <string>

#include "engine/state/NrFile.h"
#include "engine/timing/DurationTag.h"
#include "foundation/NrResult.h"

// The stream's length comes from the stream-length unit (StreamLength.h), which reads its duration
// tags (DurationTag.h).
NrResult loadAudioStreamHeader(nr_file* file, DemuxerSlot& demuxer, AVStream* stream, NrFileHeader* header);
// Copies the audio part of a header loadAudioStreamHeader filled into another header.
void copyAudioStreamHeader(const NrFileHeader& described, NrFileHeader* header);

// Puts the file's opened audio stream on the clip's time line (SoundStart.h): keeps the sound's
// lead over the picture for the reads and moves the end of the header's declared length by it.
// The picture is the file's opened video stream, else the one its stream headers chose, as the
// open copied its facts (SoundPicture.h).
void placeSoundOnPicture(nr_file* file, NrFileHeader* header);
// Places the sound's lead again from the audio input opened now, when it was placed before the file
// held any of the sound's packets; the declared length stays as described.
void placeProvisionalSoundAgain(nr_file* file);
// The sound's lead over the picture (stream time base) for the first frame decoded from the
// input's start at `frameTime`: a frame the decoder gives later than the stream's start (its first
// packets gave no sound) is placed by its own time. The lead as placed otherwise, and always for a
// file without a picture, whose sound starts with its first decoded sample.
std::int64_t soundLeadOfFirstFrame(const nr_file* file, std::int64_t frameTime);
// Places a lead still waiting for the sound by the first frame decoded from the input's start at
// `frameTime` (the input read on into sound written after it opened): by the stream's start as its
// index gives it (the first packets may give no sound, or have been passed over when the demuxer
// met them before their bytes were written), else by the frame's own time. The lead of that frame.
std::int64_t placeProvisionalSoundByFirstFrame(nr_file* file, std::int64_t frameTime);
