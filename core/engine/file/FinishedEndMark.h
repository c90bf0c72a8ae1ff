#pragma once
// The mark a container's writer leaves in the file when it has finished it, and how each one is
// told from the file's bytes: a Matroska segment's size, the file size an FLV's onMetaData states,
// a WAV's or an AVI's RIFF sizes, an MP4's closing boxes, an MXF header partition closed with its
// footer's place. A file whose end carries its container's mark is finished however recently it
// changed; a container that has no such mark (or a file that lacks it) is finished only once at
// rest (WrittenEnd.h). Each container's writer row names the test of its mark (ContainerWriters.h).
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

// Matroska: the segment's size is written and reaches no further than the file's end.
bool matroskaEndsFinished(const FileByteReader& file, std::span<const unsigned char> head, std::int64_t size);
// FLV: the onMetaData of the head states the file's size, and the last tag is whole.
bool flvEndsFinished(const FileByteReader& file, std::span<const unsigned char> head, std::int64_t size);
// WAV: the RIFF size of the head spans the file.
bool waveEndsFinished(const FileByteReader& file, std::span<const unsigned char> head, std::int64_t size);
// MP4/QuickTime: whole top-level boxes, with the movie's index and no fragment after it, or ending
// with a fragmented file's random access box. A box that runs to the end by its own word (a
// writer's media data not closed yet), or one cut short, leaves the file open.
bool mp4EndsFinished(const FileByteReader& file, std::span<const unsigned char> head, std::int64_t size);
// AVI: the sizes of its RIFF chunks (one, or an OpenDML file's AVIX extensions after it) span the
// file.
bool aviEndsFinished(const FileByteReader& file, std::span<const unsigned char> head, std::int64_t size);
// MXF: the header partition is closed and complete and names its footer partition, whose pack the
// file holds whole.
bool mxfEndsFinished(const FileByteReader& file, std::span<const unsigned char> head, std::int64_t size);

// The file size the onMetaData tag of an FLV head (the file's first `count` bytes) gives; -1 when
// the head holds none.
std::int64_t flvMetadataFileSize(const unsigned char* head, std::size_t count);
