#pragma once
// The mark a container's writer leaves in the file when it has finished it: a Matroska segment's
// size, the file size an FLV's onMetaData states, a WAV's or an AVI's RIFF sizes, an MP4's closing
// boxes. A file
// whose end carries it is finished however recently it changed; a container that has no such mark
// (or a file that lacks it) is finished only once at rest (WrittenEnd.h). Which container's writer
// leaves which mark is the writers' table (ContainerWriters.h).
#include <cstddef>
#include <cstdint>

enum class FinishedEndMark : std::uint8_t {
    none,
    // Matroska: the segment's size is written and reaches no further than the file's end.
    matroskaSegmentClosed,
    // FLV: the onMetaData of the head states the file's size, and the last tag is whole.
    flvSizeStated,
    // WAV: the RIFF size of the head spans the file.
    waveSizeStated,
    // MP4/QuickTime: whole top-level boxes, with the movie's index and no fragment after it, or
    // ending with a fragmented file's random access box.
    mp4Closed,
    // AVI: the sizes of its RIFF chunks (one, or an OpenDML file's AVIX extensions after it) span
    // the file.
    aviSizeStated,
};

// The file size the onMetaData tag of an FLV head (the file's first `count` bytes) gives; -1 when
// the head holds none.
std::int64_t flvMetadataFileSize(const unsigned char* head, std::size_t count);
// The size a WAV head (at least 12 bytes) gives the whole file by its RIFF size; -1 when the head
// is not a WAV file's.
std::int64_t waveStatedFileSize(const unsigned char* head, std::size_t count);
