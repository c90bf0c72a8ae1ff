#pragma once
// The rule a read path applies after every reposition of its demuxer: no decoder output counts
// until decoding has restarted at a clean point. Packets of the stream before its first keyframe
// packet are not fed to the decoder (a decoder fed from the middle of a group of pictures outputs
// pictures built on references it never had), and a decoded frame presented before that keyframe
// does not count either: after an open group of pictures it is a leading picture that leans on
// what came before the keyframe.
// The accurate path decides with a rule of its own (CleanDecodeStart.h: it feeds every packet and
// judges the decoder's output). The two stay apart on purpose: this path is the independent second
// reading the accurate path is checked against, and a fault in a shared rule would pass both.
#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

class CleanDecodePoint {
public:
    // Decoding restarts at the very start of the stream: every packet and frame counts.
    void startOfStream();
    // Decoding restarts elsewhere: nothing counts until a keyframe packet has been admitted.
    void reposition();
    // Whether the stream's packet may go to the decoder. The first keyframe packet after a
    // reposition is admitted and becomes the clean point.
    bool admitPacket(const AVPacket& packet);
    // Whether a decoded frame presented at pts counts: a clean point has been reached and the
    // frame is not presented before it. A frame or clean point without a time stamp counts.
    bool frameIsClean(std::int64_t pts) const;
    // A clean point has been reached since the last reposition.
    bool reached() const { return !waiting_; }
    // The presentation time stamp of the clean point; AV_NOPTS_VALUE when unknown.
    std::int64_t timestamp() const { return pts_; }

private:
    bool waiting_ = false;
    std::int64_t pts_ = AV_NOPTS_VALUE;
};
