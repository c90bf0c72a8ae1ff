#pragma once
// The partitions of an MXF file, found from their bytes near the file's end. A recorder that writes
// MXF as it goes leaves its header open and no footer until it stops, so FFmpeg's demuxer finds no
// index: it counts pictures from the file's start. Such a writer still closes a body partition now
// and then, each with an index table segment of the edit units written before it (their places in
// the essence stream and which start a group of pictures); a partition pack states where its own
// essence starts in that stream. An edit unit the index places at the start of a partition's essence
// has a known number (counted from the essence's start) at a known byte: a place from which the
// file's last edit units are counted without reading the file from its start.
#include <cstddef>
#include <cstdint>

#include "engine/file/FileByteReader.h"

// An edit unit whose number and bytes are known.
struct MxfEditUnitPlace {
    std::int64_t editUnit = -1;          // its number in the essence stream, from 0
    std::int64_t position = -1;          // the file position of its first element
    std::int64_t picturePosition = -1;   // the file position of its picture element
    bool known() const { return editUnit >= 0 && position >= 0 && picturePosition >= 0; }
};

// The latest edit unit in `bytes` (the file's bytes from `offset` on) that starts the essence of a
// body partition and that an index table segment found there places, as a picture that starts a
// group (one a decoder can start at, or an open group's first);
// unknown when the bytes hold none (no index segment, an index of constant-size edit units, or no
// partition whose essence start an index entry names).
MxfEditUnitPlace mxfIndexedPartitionStartIn(const unsigned char* bytes, std::size_t count, std::int64_t offset);

// The same from the file's last bytes (`fileSize` long), read through `read`: first a few
// partitions' worth, then more when they hold none.
MxfEditUnitPlace mxfIndexedPartitionStartNearEnd(const FileByteReader& read, std::int64_t fileSize);
