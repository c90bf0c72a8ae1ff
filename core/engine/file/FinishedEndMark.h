#pragma once
// The mark a container's writer leaves in the file when it has finished it: a Matroska segment's
// size, the file size an FLV's onMetaData states, a WAV's or an AVI's RIFF sizes, an MP4's closing
// boxes, an MXF header partition closed with its footer's place. A file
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
    // MXF: the header partition is closed and complete and names its footer partition, whose pack
    // the file holds whole.
    mxfFooterStated,
};

// The file size the onMetaData tag of an FLV head (the file's first `count` bytes) gives; -1 when
// the head holds none.
std::int64_t flvMetadataFileSize(const unsigned char* head, std::size_t count);
// The size a WAV head (at least 12 bytes) gives the whole file by its RIFF size; -1 when the head
// is not a WAV file's.
std::int64_t waveStatedFileSize(const unsigned char* head, std::size_t count);
// The place of the footer partition that the closed and complete header partition of an MXF head
// (the file's first `count` bytes) names; -1 when the head is not MXF's, is still open or
// incomplete, or names none.
std::int64_t mxfClosedHeaderFooterAt(const unsigned char* head, std::size_t count);
// Whether the bytes (at least 16) are the key of an MXF footer partition pack.
bool mxfFooterPartitionKey(const unsigned char* bytes);
