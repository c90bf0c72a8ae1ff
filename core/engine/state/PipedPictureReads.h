#pragma once
// What the reads of a picture pipe have learned: pictures stored one after another in one file (raw
// Motion JPEG as IP cameras dump it), each a packet that decodes alone, without an index or a seek
// of FFmpeg's own (engine/demux/PipedPictureIndex.h).
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

struct PipedPicture {
    std::int64_t start = 0;  // the byte the picture starts at
    std::int64_t size = 0;
    std::int64_t time = AV_NOPTS_VALUE;  // its time as read from the file's start
};

struct PipedPictureReads {
    bool kindLearned = false;
    bool piped = false;
    // The pictures read in stored order from the first, without a gap.
    std::vector<PipedPicture> pictures;
    // The stored-order number of the next picture read; -1 where the demuxer stands is not known.
    std::int64_t nextPicture = -1;
    std::int64_t nextByte = -1;
    // FFmpeg counts times from wherever a byte seek lands: what the landing picture's time adds.
    std::int64_t timeShift = 0;
    bool shiftAwaited = false;
    // The reads met the file's end after the last picture known.
    bool endMet = false;
};
