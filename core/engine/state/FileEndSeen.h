#pragma once
// The end of the file as the video demuxer last reached it. A file still being written ends where
// its writer has got to: the packets read there may be cut short, and pictures shown before them
// may come in packets the writer has not written yet. Pictures presented at or after the decode
// time of the first packet read at that end are then not known to be complete, until the file has
// stayed unchanged a while (engine/file/WrittenEnd.h).
#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
}

struct FileEndSeen {
    // Decode time (dts, else pts) of the last video packet the demuxer gave.
    std::int64_t lastPacketTime = AV_NOPTS_VALUE;
    // The file's size when the demuxer last reached its end, and the decode time of the first
    // packet read at it; -1 and AV_NOPTS_VALUE before any end was reached.
    std::int64_t sizeAtEnd = -1;
    std::int64_t endPacketTime = AV_NOPTS_VALUE;
    // Whether that end may still be written: pictures presented at or after endPacketTime may then
    // be missing or incomplete.
    bool unfinished = false;
};
