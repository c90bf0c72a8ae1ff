#pragma once
// The samples an MP3 encoder padded its last frame with, as the encoder tag after a Xing or Info
// header states them (LAME, and FFmpeg's own writer). FFmpeg's demuxer has its decoder drop them
// at the end of a whole file: the stated frames count them, what decodes does not.
#include <cstdint>

#include "engine/file/FileByteReader.h"

// The samples FFmpeg drops at the end of the MP3 file of `size` bytes (its end padding past the
// decoder's own delay); 0 without a Xing or Info header carrying an encoder tag.
std::int64_t mp3DroppedEndSamples(const FileByteReader& read, std::int64_t size);
