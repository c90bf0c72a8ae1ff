#pragma once
// Reads a file's bytes at given places, whatever holds them (the held file's descriptor, a byte
// context opened on it), for the scans that parse a container's structure themselves.
#include <cstddef>
#include <cstdint>
#include <functional>

extern "C" {
#include <libavformat/avio.h>
}

// Reads exactly `length` bytes at `offset` into `bytes`; false when they cannot all be read.
using FileByteReader = std::function<bool(std::int64_t offset, unsigned char* bytes, std::size_t length)>;

// The reader over an opened byte context: a seek, then a read.
FileByteReader byteContextReader(AVIOContext* input);
