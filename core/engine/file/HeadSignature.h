#pragma once
// The signature of the bytes at the start of a media file, by which a held file is known again.
//
// A Matroska recorder (FFmpeg's muxer and what is built on it) writes clusters once and never
// touches them again, but when it stops it goes back to the head and fills in what it could not
// know while recording: the segment's size, the seek head and the cues in space it reserved with
// Void elements, the Info's Duration, the CRC-32 of Info and Tracks in place of Void, and the
// per-track DURATION tags; a FLAC track's CodecPrivate gets the STREAMINFO the encoder finished
// with (frame sizes, total samples, MD5), and an AAC track copied from ADTS (whose packets bring no
// configuration) its CodecPrivate, in a Void reserved for it, with the sampling frequencies that
// configuration gives. The signature of a Matroska head leaves exactly those
// out, so that the recording finished is still the same file, while a change to the EBML header,
// any other track field, any cluster, or anything that moves an element, still is another file.
// A WAV recorder writes the RIFF size, the data chunk's size and the fact chunk's sample count
// when it stops (and, past 4 GiB, RF64 with its ds64 chunk where it reserved a JUNK chunk); an FLV
// recorder writes the duration and the file size into the first tag's onMetaData; an AVI recorder
// the RIFF and movi list sizes, the frame counts and lengths of its headers, and the OpenDML super
// indexes in the JUNK chunks it reserved; an MXF recorder the status and footer position of the
// partition packs in the head, the durations of the header metadata's sequences and clips, and the
// MPEG picture descriptor's coding facts. Those heads are signed without those fields' bytes, every
// other byte in place. Which writers rewrite a head of which layout is the writers' table
// (ContainerWriters.h); a head of no such layout is signed byte for byte.
#include <cstddef>
#include <cstdint>

// FNV-1a, the hash of every signature.
inline constexpr std::uint64_t headSignatureSeed = 14695981039346656037ull;
void mixSignatureBytes(std::uint64_t& hash, const unsigned char* bytes, std::size_t count);

// The signature of the first `count` bytes of a file.
std::uint64_t headSignature(const unsigned char* bytes, std::size_t count);

// A head of each layout whose writer rewrites it at its stop, signed without those fields into
// `hash`; false, `hash` untouched, when the head is not of that layout. The writers' table gives
// each container's (HeadSigner).
bool signMatroskaHead(std::uint64_t& hash, const unsigned char* bytes, std::size_t count);
bool signWaveHead(std::uint64_t& hash, const unsigned char* bytes, std::size_t count);
bool signAviHead(std::uint64_t& hash, const unsigned char* bytes, std::size_t count);
bool signFlvHead(std::uint64_t& hash, const unsigned char* bytes, std::size_t count);
bool signMxfHead(std::uint64_t& hash, const unsigned char* bytes, std::size_t count);

// Whether a Matroska head (the file's first `count` bytes) opens a segment its writer has closed:
// its size is written and reaches no further than the file's `fileSize` bytes. False for a head
// that is not Matroska.
bool matroskaSegmentClosed(const unsigned char* bytes, std::size_t count, std::uint64_t fileSize);
