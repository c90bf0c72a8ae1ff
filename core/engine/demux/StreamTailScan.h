#pragma once
// Reading the last packets of a stream: every measure of a stream's length that looks at the end
// of the file seeks there, hands the packets to a visitor and puts the demuxer back through here.
#include <cstdint>
#include <functional>
#include <limits>

#include "engine/state/NrFile.h"

// What a visitor tells the scan after each packet.
enum class TailStep : std::uint8_t { next, stop };

// Where the demuxer is left after the scan, when the seek moved it.
enum class TailPutBack : std::uint8_t {
    leave,        // where the scan stopped: the caller moves it on
    streamStart,  // at the stream's start (seekStreamToStart)
    firstPacket,  // before the stream's first packet, which the 33-bit MPEG clock may put before 0
};

struct TailScan {
    std::int32_t streamIndex = -1;
    // The time (stream time base) whose keyframe at or before it the scan starts from; the
    // stream's last keyframe by default.
    std::int64_t from = std::numeric_limits<std::int64_t>::max();
    TailPutBack putBack = TailPutBack::leave;
    // The scan's own demuxer, opened for one bounded probe: a plain seek that neither counts nor
    // logs (a failure is the probe's to handle), and the visitor sees every packet read, of any
    // stream, so that it can bound the whole read.
    bool privateDemuxer = false;
};

struct TailScanEnd {
    bool seeked = false;  // the seek succeeded and packets were read from there
    // nrEof when the packets were read to the end of the file; nrOk when the visitor stopped; the
    // seek's or the read's failure otherwise.
    std::int32_t code = 0;
    bool reachedEnd() const;
};

// A second before the stream's stated end (start time plus duration), where a scan starts that
// must see the last packets as a read from the start sees them; before the stream's first packet
// when it states a second or less (a seek to the end lands inside its last PES); the last time
// stamp when no length is stated.
std::int64_t secondBeforeStatedEnd(const AVStream* stream);

using PacketVisitor = std::function<TailStep(const AVPacket& packet)>;

// Seeks to the scan's start, visits the packets to the end of the file and puts the demuxer back as
// the scan asks. Nothing is read and the demuxer is not put back when the seek fails.
TailScanEnd scanStreamTail(nr_file* file, DemuxerSlot& demuxer, const TailScan& scan, const PacketVisitor& visit);
// Visits the packets from where the demuxer stands, as scanStreamTail does after its seek; returns
// the code scanStreamTail would.
std::int32_t visitPacketsToEnd(DemuxerSlot& demuxer, const TailScan& scan, const PacketVisitor& visit);
