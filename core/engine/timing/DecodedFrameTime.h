#pragma once
// The time a decoded frame presents, when the container left it without one or gave it a loose one:
// attached pictures, untimed frames, and the borrowed times of program streams.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

struct nr_file;
struct ContainerTraits;

// Program streams of codecs other than MPEG-1/2 video, where small frames share one PES packet and
// FFmpeg's parser hands the packet's time to a neighbouring frame: a frame read there keeps its own
// time only near the time after its predecessor, and follows its predecessor otherwise.
bool programStreamTimesAreLoose(const ContainerTraits& container, AVCodecID codec);

// A raw elementary stream of MPEG-1/2 video (a .mpg or .m2v file without a system layer): its
// pictures are timed by the decode times they come out with.
bool rawMpegVideoStream(const ContainerTraits& container, AVCodecID codec);

// Gives the frame that just passed the clean-start gate its presentation time (pts and best-effort
// time stamp) where the container's own cannot be used; leaves it untimed when nothing places it.
void stampDecodedFrameTime(const nr_file* file, AVFrame* frame);
