#pragma once
// The length of a stream: what the container states, corrected by the rules of its kind of
// container (joined recordings, untimed program stream tails, Matroska's last cluster, an MPEG
// H.264 stream's first decodable frame, the samples an MP4 edit list presents) and, when asked or
// when nothing is stated, learned from the packets. The probes behind the corrections read the
// file once per stream. The steps are listed, in order, in VideoStreamLength.cpp and
// AudioStreamLength.cpp.
#include <cstdint>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

struct VideoStreamLength {
    std::int64_t durationMicros = 0;  // from the stream's first frame
    // The first packet's time when the length was learned from the packets; 0 otherwise.
    std::int64_t startMicros = 0;
    // The first decodable frame's time stamp when it is not the first packet's (MPEG H.264); 0
    // otherwise.
    std::int64_t firstTimestamp = 0;
    std::int32_t frameCount = 1;
};

struct AudioStreamLength {
    std::int64_t durationMicros = 0;
    // The first packet's time when the length was learned from the packets; 0 otherwise.
    std::int64_t startMicros = 0;
};

// The length of a moving video stream at the given frame rate, measured on the demuxer (which may
// be moved and is left at the stream's start when it is).
NrResult measureVideoStreamLength(nr_file* file, DemuxerSlot& demuxer, AVStream* stream, std::int64_t rateNum,
                                  std::int64_t rateDen, VideoStreamLength& length);
// The length of an audio stream, measured on the demuxer (which may be moved and is put back at
// the stream's start when it is); an MPEG tail is read on a second demuxer unless the demuxer is
// the audio's own.
NrResult measureAudioStreamLength(nr_file* file, DemuxerSlot& demuxer, AVStream* stream, AudioStreamLength& length);
