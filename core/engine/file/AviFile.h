#pragma once
// An AVI file's bytes: the mark its writer leaves when it has finished the file (the sizes of its
// RIFF chunks span the file), and the fields of the head its writer rewrites when it stops: the RIFF
// size, the main header's total frames, each stream header's length and suggested buffer size, the
// OpenDML header's total frames, the super index of each stream (OpenDML) in the JUNK chunk it
// reserved, and the size of the movi list (FFmpeg's muxer and those like it); the index follows the
// movi list.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/file/FileByteReader.h"

// The finished mark of the containers' table: the sizes of its RIFF chunks (one, or an OpenDML
// file's AVIX extensions after it) span the file.
bool aviEndsFinished(const FileByteReader& file, std::span<const unsigned char> head, std::int64_t size);
// Signs an AVI head without the fields its writer rewrites at its stop (HeadSigner of the
// containers' table); false, `hash` untouched, when the head is not AVI.
bool signAviHead(std::uint64_t& hash, const unsigned char* bytes, std::size_t count);
