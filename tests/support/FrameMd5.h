#pragma once
// MD5 of a decoded picture, the way the frame tests compare pictures with FFmpeg's framemd5.
#include <string>

extern "C" {
#include <libavutil/frame.h>
}

namespace zeltest {

// MD5 (lower-case hex) of the frame's planes packed without padding (alignment 1); empty when
// the frame's format has no packed size.
std::string frameMd5(const AVFrame* frame);

}  // namespace zeltest
