#pragma once
// What a media file's streams hold at their head and at their tail, gathered once per file by one
// pass over its first packets and one over each stream's last packets, on one demuxer of its own,
// and what the bounded probes behind the streams' lengths found.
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
    std::int32_t streamId = 0;  // the container's id of the stream (a PID, a PES stream id)
    // The stream's first packets, in the order read (at most headPacketsPerStream).
    std::vector<HeadPacket> packets;
    // Fields: the presentation times of the packets that start a picture (a frame, or the first
    // field of a pair; packets without a time left out), and how many packets completed a pair of
    // fields (a field of the other parity right after an unpaired one).
    std::vector<std::int64_t> pictureStarts;
    std::int32_t fieldPairs = 0;
    // The parity of a pair's second field (AV_PICTURE_STRUCTURE_TOP_FIELD or _BOTTOM_FIELD), as
    // the first field that completed a pair of the same frame showed it; unknown (0) when none did.
    std::uint8_t secondFieldStructure = 0;
    // H.264 in an MPEG program or transport stream: the time of the first picture the decoder
    // gives whole, where its first group of pictures does not start it at the stream's start time
    // (MpegH264FirstTimestamp.h); 0 otherwise.
    std::int64_t firstWholePictureTime = 0;
    // A video stream whose first packet is no keyframe: the time of the first picture the decoder
    // gives from its first packets on (FirstDecodedPicture.h); AV_NOPTS_VALUE otherwise.
    std::int64_t firstDecodedTime = INT64_MIN;
    // The pass met the file's end: the packets above are all the stream holds when they are fewer
    // than headPacketsPerStream.
    bool readToEnd = false;
    // The head passes that read the stream: one per file.
    std::int32_t timesRead = 0;
};

// One of a stream's last packets as the tail pass read it.
struct TailPacket {
    std::int64_t pts = INT64_MIN;  // AV_NOPTS_VALUE when the packet carries none
    std::int64_t dts = INT64_MIN;
    std::int64_t duration = 0;
    bool holdsPicture = true;  // false for an MPEG video packet cut short before its first slice
};

// The latest times of a tail's packets, for a read too long to keep them (from a last keyframe
// that may lie far from the end): the end of the latest packet that carries a duration, the time
// of the latest that carries none (it lasts a frame period, which its reader knows), and whether a
// packet's end lay past the clock's range.
struct TailSpan {
    std::int64_t latestEnd = INT64_MIN;        // AV_NOPTS_VALUE: no such packet
    // The samples the decoder drops from the end of the packet that ends latest (samplesDiscardedAtEnd).
    std::int64_t latestEndDiscarded = 0;
    std::int64_t latestStartWithoutDuration = INT64_MIN;
    bool pastClock = false;
};

// The tail of one stream: its packets from a seek near its end to the end of the file, or, for a
// read that may run long, their span.
struct StreamTail {
    AVRational timeBase{0, 1};  // the times below are in this time base
    std::int32_t codecId = 0;   // AVCodecID of the stream as the pass found it
    std::int32_t streamId = 0;  // the container's id of the stream (a PID, a PES stream id)
    std::int64_t startTime = INT64_MIN;
    // The seek succeeded and the packets were read to the end of the file.
    bool readToEnd = false;
    std::vector<TailPacket> packets;
    TailSpan span;
    // The tail passes that read the stream: one per file.
    std::int32_t timesRead = 0;
};

// What the passes over a file have read so far.
struct StreamPasses {
    bool headRead = false;
    bool tailRead = false;
    // The passes' runs, each on a demuxer of its own: one per file, for the heads and the tails.
    std::int32_t runs = 0;
    std::map<std::int32_t, StreamHead> heads;
    std::map<std::int32_t, StreamTail> tails;
};

// How often the passes read each stream's head and tail (by stream index), and in how many runs:
// what the file cost them.
struct StreamPassReads {
    std::int32_t runs = 0;
    std::map<std::int32_t, std::int32_t> heads;
    std::map<std::int32_t, std::int32_t> tails;
};

class FileStreamFacts {
public:
    // Packets of every stream the head pass reads at most, and of one stream it keeps.
    static constexpr std::int32_t headReads = 512;
    static constexpr std::int32_t headPacketsPerStream = 64;

    // The head of every stream, read by `read` (which fills what the passes still lack and marks
    // it read) on the first call and kept; the stream's head, or nullptr.
    template <typename Read>
    const StreamHead* head(std::int32_t streamIndex, Read&& read) {
        return passRecord(&StreamPasses::headRead, &StreamPasses::heads, streamIndex, read);
    }
    // The tail of every stream, as head() is read.
    template <typename Read>
    const StreamTail* tail(std::int32_t streamIndex, Read&& read) {
        return passRecord(&StreamPasses::tailRead, &StreamPasses::tails, streamIndex, read);
    }
    bool headRead() const {
        std::lock_guard<std::mutex> lock(passMutex_);
        return passes_.headRead;
    }
    bool tailRead() const {
        std::lock_guard<std::mutex> lock(passMutex_);
        return passes_.tailRead;
    }
    // How often the passes have read each stream's head and tail so far, and in how many runs.
    StreamPassReads passReads() const {
        std::lock_guard<std::mutex> lock(passMutex_);
        StreamPassReads reads;
        reads.runs = passes_.runs;
        for (const auto& [index, head] : passes_.heads) reads.heads[index] = head.timesRead;
        for (const auto& [index, tail] : passes_.tails) reads.tails[index] = tail.timesRead;
        return reads;
    }

    // The presentation times of a stream's first pictures where a rule needs more of them than the
    // head pass keeps (a rate a container estimated from a few), read by `read` on the first call
    // and kept.
    template <typename Read>
    const std::vector<std::int64_t>& longerHeadTimes(std::int32_t streamIndex, Read&& read) {
        std::lock_guard<std::mutex> lock(timesMutex_);
        auto found = longerHeadTimes_.find(streamIndex);
        if (found == longerHeadTimes_.end()) found = longerHeadTimes_.emplace(streamIndex, read()).first;
        return found->second;
    }

    // The values the bounded probes behind the streams' lengths found (held and presented ends,
    // last clusters), per stream.
    StreamProbeCache probes;

private:
    template <typename Record, typename Read>
    const Record* passRecord(bool StreamPasses::*passRead, std::map<std::int32_t, Record> StreamPasses::*records,
                             std::int32_t streamIndex, Read& read) {
        std::lock_guard<std::mutex> lock(passMutex_);
        if (!(passes_.*passRead)) read(passes_);
        passes_.*passRead = true;
        const std::map<std::int32_t, Record>& kept = passes_.*records;
        const auto found = kept.find(streamIndex);
        return found != kept.end() ? &found->second : nullptr;
    }

    mutable std::mutex passMutex_;
    StreamPasses passes_;
    std::mutex timesMutex_;
    std::map<std::int32_t, std::vector<std::int64_t>> longerHeadTimes_;
};
