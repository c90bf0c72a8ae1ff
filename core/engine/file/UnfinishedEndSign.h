#pragma once
// The traces a recording still being written leaves at its end, by kind of container, and the
// byte-level checks that find them.
#include <chrono>
#include <cstddef>
#include <cstdint>

enum class UnfinishedEndSign : std::uint8_t {
    // Nothing in the bytes tells: a writer that pauses leaves a file that looks finished, and only
    // growth tells of it later.
    none,
    // MPEG transport stream: the last packet is cut short.
    transportPacketCut,
    // Matroska: the segment's size is not written yet, or reaches past the file's end.
    matroskaSegmentOpen,
    // FLV: the last tag is cut short, or the onMetaData of the head gives another file size than
    // the file's (a writer puts 0 there and fills it in when it stops).
    flvTagCut,
    // MP4/QuickTime written in fragments: the last top-level box (a fragment's moof or mdat) is cut
    // short, its size running past the file's end, or a moof ends the file without its mdat.
    mp4BoxCut,
};

// How long a file whose end looks unfinished must keep its size and modification time to be taken
// as finished (written to a pipe, copied or recorded to a cut-short end). Recorders write every
// second or two; a writer quiet for longer has stopped.
inline constexpr std::chrono::seconds unfinishedEndSettleTime{10};

// Whether a file last modified at `modifiedNs` (Unix time in nanoseconds) has been left unchanged
// for the settle time by this machine's wall clock.
bool settledSince(std::int64_t modifiedNs);

// The packet size of a transport stream from its first packets' sync bytes: 188, 192 (M2TS, a
// 4-byte time code before each packet) or 204 (16 bytes of error correction after it); 0 when
// none fits.
int transportPacketSize(const unsigned char* bytes, std::size_t count);

// The bytes of an FLV tag's header, and the size of the tag (header and data) that ends where the
// 4 bytes of its "previous tag size" start.
inline constexpr std::size_t flvTagHeaderSize = 11;
std::uint32_t flvPreviousTagSize(const unsigned char* fourBytes);
// Whether `header` (flvTagHeaderSize bytes) starts an audio, video or script tag of exactly
// `tagSize` bytes.
bool flvTagHeaderSpans(const unsigned char* header, std::uint32_t tagSize);
// The size of the MP4 top-level box whose header starts `bytes` (at least mp4BoxHeaderSize bytes:
// a 32-bit size, the type, and the 64-bit size when the first is 1), and its type; 0 when the box
// runs to the file's end (size 0), -1 when the header is not a box's.
inline constexpr std::size_t mp4BoxHeaderSize = 16;
std::int64_t mp4BoxSize(const unsigned char* bytes, std::uint32_t& type);
// The type of an MP4 movie fragment's header box.
inline constexpr std::uint32_t mp4MovieFragmentBox = 0x6d6f6f66;  // 'moof'
// The type of the box an MP4 file starts with.
inline constexpr std::uint32_t mp4FileTypeBox = 0x66747970;  // 'ftyp'

// The file size the onMetaData tag of an FLV head (the file's first `count` bytes) gives; -1 when
// the head holds none.
std::int64_t flvMetadataFileSize(const unsigned char* head, std::size_t count);
