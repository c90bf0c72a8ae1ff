#pragma once
// Hardware JPEG decoders return one field of an interlaced (two-field) JPEG picture: the packet
// test that lets the decode loop refuse such packets so the picture is decoded on the CPU.
#include <cstdint>

// True when a hardware-decoded JPEG packet holds only one field of an interlaced picture: its
// start-of-frame height is under three quarters of the stream's coded height.
bool isMjpegFieldPacket(const std::uint8_t* data, int size, int codedHeight);
