#pragma once
// What a media file's streams hold at their head, gathered once per file by one pass over its
// first packets on one demuxer, and what the bounded probes behind the streams' lengths found.
// A decoding object opened again on the same unchanged file (the GPU-capable helper of a clip)
// shares its clip's record instead of reading the file again.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "engine/state/StreamProbeCache.h"

// One of a stream's first packets as the head pass read it.
struct HeadPacket {
    std::int64_t pts = INT64_MIN;  // AV_NOPTS_VALUE when the packet carries none
    std::int64_t dts = INT64_MIN;
    std::int32_t readIndex = 0;    // its place among all packets the pass read, of every stream
    bool keyframe = false;
    bool discard = false;          // an edit list leaves it out: never shown
    // The picture it holds, where a parser tells (H.264): a frame, or a top or bottom field
    // (AV_PICTURE_STRUCTURE_*); unknown (0) otherwise.
    std::uint8_t structure = 0;
};

// The head of one stream.
struct StreamHead {
    AVRational timeBase{0, 1};  // the times below are in this time base
    std::int32_t codecId = 0;   // AVCodecID of the stream as the pass found it
    // The stream's first packets, in the order read (at most headPacketsPerStream).
    std::vector<HeadPacket> packets;
    // Fields: the presentation times of the packets that start a picture (a frame, or the first
    // field of a pair; packets without a time left out), and how many packets completed a pair of
    // fields (a field of the other parity right after an unpaired one).
    std::vector<std::int64_t> pictureStarts;
    std::int32_t fieldPairs = 0;
};

class FileStreamFacts {
public:
    // Packets of every stream the head pass reads at most, and of one stream it keeps.
    static constexpr std::int32_t headReads = 512;
    static constexpr std::int32_t headPacketsPerStream = 64;

    // The head of every stream, read by `gather` (which fills the map it is given, false when the
    // file could not be read) on the first call and kept; the stream's head, or nullptr.
    template <typename Gather>
    const StreamHead* head(std::int32_t streamIndex, Gather&& gather) {
        std::lock_guard<std::mutex> lock(headMutex_);
        if (!headRead_) {
            headRead_ = true;
            if (!gather(heads_)) heads_.clear();
        }
        const auto found = heads_.find(streamIndex);
        return found != heads_.end() ? &found->second : nullptr;
    }
    bool headRead() const {
        std::lock_guard<std::mutex> lock(headMutex_);
        return headRead_;
    }

    // The presentation times of a stream's first pictures where a rule needs more of them than the
    // head pass keeps (a rate a container estimated from a few), read by `read` on the first call
    // and kept.
    template <typename Read>
    const std::vector<std::int64_t>& longerHeadTimes(std::int32_t streamIndex, Read&& read) {
        std::lock_guard<std::mutex> lock(headMutex_);
        auto found = longerHeadTimes_.find(streamIndex);
        if (found == longerHeadTimes_.end()) found = longerHeadTimes_.emplace(streamIndex, read()).first;
        return found->second;
    }

    // The values the bounded probes behind the streams' lengths found (tail ends, first decodable
    // times, last clusters), per stream.
    StreamProbeCache probes;

private:
    mutable std::mutex headMutex_;
    bool headRead_ = false;
    std::map<std::int32_t, StreamHead> heads_;
    std::map<std::int32_t, std::vector<std::int64_t>> longerHeadTimes_;
};
