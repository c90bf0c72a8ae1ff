#pragma once
// A Matroska (or WebM) file's bytes: its EBML numbers and elements, the mark its writer leaves when
// it has finished the file (the segment's size written), and the fields of the head its writer
// rewrites when it stops. Every reader of Matroska's bytes (the finished mark, the head's signature,
// the clusters near the end, MatroskaClusters.h) reads EBML numbers here.
//
// A Matroska recorder (FFmpeg's muxer and what is built on it) writes clusters once and never
// touches them again, but when it stops it goes back to the head and fills in what it could not
// know while recording: the segment's size, the seek head and the cues in space it reserved with
// Void elements, the Info's Duration, the CRC-32 of Info and Tracks in place of Void, and the
// per-track DURATION tags; a FLAC track's CodecPrivate gets the STREAMINFO the encoder finished
// with (frame sizes, total samples, MD5), and an AAC track copied from ADTS (whose packets bring no
// configuration) its CodecPrivate, in a Void reserved for it, with the sampling frequencies that
// configuration gives. The signature of a Matroska head leaves exactly those out, so that the
// recording finished is still the same file, while a change to the EBML header, any other track
// field, any cluster, or anything that moves an element, still is another file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/file/FileByteReader.h"

// The CRC-32 element's ID: a writer may put one first in any master element (a cluster, the Info).
inline constexpr std::uint32_t matroskaCrc32Id = 0xBF;

// An EBML variable-length number as written: its length in bytes (1 to 8, told by the leading zero
// bits of its first byte), its value without the length marker, its bytes as they stand (an element
// ID keeps its marker), and whether every value bit is set (a size not written yet, as a live
// writer leaves it).
struct EbmlNumber {
    std::size_t length = 0;
    std::uint64_t value = 0;
    std::uint64_t marked = 0;
    bool allOnes = false;
};

// The EBML number at `at` of the `count` bytes; false when its first byte is 0, it takes more than
// `maxLength` bytes (an ID 4 at most), or the bytes end first.
bool readEbmlNumber(const unsigned char* bytes, std::size_t count, std::size_t at, EbmlNumber& number,
                    std::size_t maxLength = 8);

// Whether a Matroska head (the file's first `count` bytes) opens a segment its writer has closed:
// its size is written and reaches no further than the file's `fileSize` bytes. False for a head
// that is not Matroska.
bool matroskaSegmentClosed(const unsigned char* bytes, std::size_t count, std::uint64_t fileSize);
// The finished mark of the containers' table: the segment's size is written and reaches no further
// than the file's end.
bool matroskaEndsFinished(const FileByteReader& file, std::span<const unsigned char> head, std::int64_t size);

// Signs a Matroska head without what its writer fills in when it stops (HeadSigner of the
// containers' table); false, `hash` untouched, when the head is not Matroska's.
bool signMatroskaHead(std::uint64_t& hash, const unsigned char* bytes, std::size_t count);
