#pragma once
// A WAV file's bytes: the mark its writer leaves when it has finished the file (the RIFF size of
// the head spans the file), and the fields of the head its writer rewrites when it stops: the RIFF
// size, the data chunk's size and the fact chunk's sample count (FFmpeg's muxer with rf64=auto also
// turns RIFF into RF64 and its reserved JUNK chunk into ds64 when the file passed 4 GiB).
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/file/FileByteReader.h"

// The finished mark of the containers' table: the RIFF size of the head spans the file.
bool waveEndsFinished(const FileByteReader& file, std::span<const unsigned char> head, std::int64_t size);
// Signs a WAV head without the fields its writer rewrites at its stop (HeadSigner of the containers'
// table); false, `hash` untouched, when the head is not WAV.
bool signWaveHead(std::uint64_t& hash, const unsigned char* bytes, std::size_t count);
