#pragma once
// The signature of the bytes at the start of a media file, by which a held file is known again.
//
// A recorder goes back to the head when it stops and fills in what it could not know while
// recording; the signature of a head of its layout leaves exactly those fields out, so that the
// recording finished is still the same file, while any other change still is another file. Which
// writers rewrite a head of which layout, and how, is the containers' table (ContainerTable.h), each
// row's signer in the container's own file (MatroskaFile.h, MxfFile.h, WaveFile.h, AviFile.h,
// FlvFile.h); a head of no such layout is signed byte for byte.
#include <cstddef>
#include <cstdint>
#include <vector>

// FNV-1a, the hash of every signature.
inline constexpr std::uint64_t headSignatureSeed = 14695981039346656037ull;
void mixSignatureBytes(std::uint64_t& hash, const unsigned char* bytes, std::size_t count);

// The signature of the first `count` bytes of a file.
std::uint64_t headSignature(const unsigned char* bytes, std::size_t count);

// Signs a copy of the head (the file's first `count` bytes) in which `clear` cleared the fields its
// writer rewrites; false, `hash` untouched, when `clear` finds the head is not of its layout.
bool signHeadCleared(std::uint64_t& hash, const unsigned char* bytes, std::size_t count,
                     bool (*clear)(std::vector<unsigned char>& head));
