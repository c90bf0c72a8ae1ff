#pragma once
// MD5 of a decoded picture, the way the frame tests compare pictures with FFmpeg's framemd5.
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace zeltest {

// MD5 (lower-case hex) of the frame's planes packed without padding (alignment 1); empty when
// the frame's format has no packed size.
std::string frameMd5(const AVFrame* frame);

// The same for a picture given as planes (a host frame's buffers, for instance).
std::string planesMd5(const std::uint8_t* const data[4], const int linesize[4], int format, int width, int height);

// MD5 (lower-case hex) of a byte buffer: a host frame or a converted picture as packed bytes.
std::string bytesMd5(const std::vector<std::uint8_t>& bytes);

}  // namespace zeltest
