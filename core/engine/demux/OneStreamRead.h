#pragma once
// A demuxer that reads one stream's packets alone. A demuxer that interleaves its streams by time
// (MP4) otherwise stops at the first packet of any stream that lies past the file's end: in a
// recording cut by a crash, a second of sound before the last pictures it holds.
#include <cstdint>
#include <vector>

#include "engine/state/NrFile.h"

// Every stream of the demuxer but `streamIndex` discarded, for good.
void readOnlyStream(AVFormatContext* context, std::int32_t streamIndex);

// The same for the life of the object; each stream's own choice comes back when it ends.
class OnlyStreamRead {
public:
    OnlyStreamRead(AVFormatContext* context, std::int32_t streamIndex);
    ~OnlyStreamRead();
    OnlyStreamRead(const OnlyStreamRead&) = delete;
    OnlyStreamRead& operator=(const OnlyStreamRead&) = delete;

private:
    AVFormatContext* context_;
    std::vector<AVDiscard> kept_;
};
