#pragma once
// The end of the file as the video demuxer last reached it. A recording still being written ends
// where its writer has got to: the last packet may be cut short, and pictures shown before it may
// come in packets the writer has not written yet. Pictures presented at or after the decode time
// of the last packet read are then not known to be complete. An end that only looks so (a file
// written to a pipe, a copy cut short) is finished once the file has stayed unchanged a while.
#include <chrono>
#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
}

struct FileEndSeen {
    // Decode time (dts, else pts) of the last video packet the demuxer gave.
    std::int64_t lastPacketTime = AV_NOPTS_VALUE;
    // The file's size when the demuxer last reached its end, and the decode time of the last
    // packet before it; -1 and AV_NOPTS_VALUE before any end was reached.
    std::int64_t sizeAtEnd = -1;
    std::int64_t endPacketTime = AV_NOPTS_VALUE;
    // The file's modification time then, and since when (this machine's steady clock) an end
    // has found the file at that size and modification time.
    std::int64_t modifiedNsAtEnd = 0;
    std::chrono::steady_clock::time_point unchangedSince{};
    // Whether that end looked unfinished: pictures presented at or after endPacketTime may then
    // be missing or incomplete.
    bool unfinished = false;
};
