#pragma once
// The mark a container's writer leaves in the file when it has finished it, and how each one is
// told from the file's bytes: a Matroska segment's size, the file size an FLV's onMetaData states,
// a WAV's or an AVI's RIFF sizes, an MP4's closing boxes, an MXF header partition closed with its
// footer's place. A file whose end carries its container's mark is finished however recently it
// changed; a container that has no such mark (or a file that lacks it) is finished only once at
// rest (WrittenEnd.h). Each container's row names the test of its mark (ContainerTable.h), which is
// in the container's own file (MatroskaFile.h, FlvFile.h, WaveFile.h, Mp4FileEnd.h, AviFile.h,
// MxfFile.h).
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/file/FileByteReader.h"

// Whether a file of `size` bytes now (above 0), read through `file`, ends with the mark its
// writer leaves when it finishes it; `head` is the file's first bytes (up to finishedEndHeadBytes).
using FinishedEndTest = bool (*)(const FileByteReader& file, std::span<const unsigned char> head, std::int64_t size);

// The file's first bytes a test is handed.
inline constexpr std::size_t finishedEndHeadBytes = 4096;

// Whether the file, `size` bytes long now, ends with the mark `test` tells (none: no mark). False
// when the file's head cannot be read.
bool fileEndsFinished(FinishedEndTest test, const FileByteReader& file, std::int64_t size);
