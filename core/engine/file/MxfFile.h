#pragma once
// An MXF file's bytes: its KLV items (a 16-byte key, a BER length, the value), the partition packs
// that divide it, the mark its writer leaves when it has finished the file, and the fields of the
// head its writer rewrites when it stops. Every reader of MXF's bytes (the finished mark, the head's
// signature, the partitions near the end, MxfPartitions.h) takes them from here.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/file/FileByteReader.h"

inline constexpr std::size_t mxfKeyLength = 16;
// The universal label's first bytes, common to every key.
inline constexpr unsigned char mxfLabelStart[] = {0x06, 0x0E, 0x2B, 0x34};
// A partition pack's key up to its kind byte (13) and status byte (14).
inline constexpr unsigned char mxfPartitionPackKey[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01,
                                                        0x01, 0x0D, 0x01, 0x02, 0x01, 0x01};
// A partition pack's kinds (the key's byte 13).
inline constexpr unsigned char mxfHeaderPartition = 0x02, mxfBodyPartition = 0x03, mxfFooterPartition = 0x04;
// A partition's status closed and complete (the key's byte 14).
inline constexpr unsigned char mxfClosedComplete = 0x04;

// Whether the key (at least 16 bytes) starts with the universal label.
bool mxfLabelled(const unsigned char* key);
// Whether the key (at least 16 bytes) is a partition pack's, of any kind or status.
bool mxfPartitionPackKeyed(const unsigned char* key);

// An item's length (BER: one byte below 0x80, or 0x80 + n and n bytes, n up to 8) at `at`; false
// when the bytes end first or it takes more than 8 bytes. `lengthBytes` is what it takes.
bool mxfBerLength(const unsigned char* bytes, std::size_t count, std::size_t at, std::uint64_t& length,
                  std::size_t& lengthBytes);

// Whether the header partition is closed and complete and names its footer partition, whose pack
// the file holds whole.
bool mxfEndsFinished(const FileByteReader& file, std::span<const unsigned char> head, std::int64_t size);

// Signs an MXF head without the fields its writer rewrites at its stop (HeadSigner of the
// containers' table): the status and footer position of the partition packs in the head, the
// durations of the header metadata's sequences and clips, the MPEG picture descriptor's coding
// facts. False, `hash` untouched, when the head is not MXF (a header partition at the file's start).
bool signMxfHead(std::uint64_t& hash, const unsigned char* bytes, std::size_t count);
