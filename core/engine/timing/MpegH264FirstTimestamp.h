#pragma once
// The first decodable frame of an H.264 stream in an MPEG program or transport stream, whose first
// group of pictures may hold pictures presented before the stream's start time, or, coded in
// fields, start with a field whose pair is missing, which the decoder never shows.
#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/file/FfmpegHelpers.h"
#include "engine/state/NrFile.h"

// The packets of such a stream's first group of pictures, collected as the file's head pass reads
// its first packets (StreamHeadPass.h), and the first frame the decoder gives whole from them.
class FirstPictureGroup {
public:
    // For a stream of the head pass's demuxer: H.264 that starts after time 0.
    static bool wanted(const AVStream* stream);
    explicit FirstPictureGroup(const AVStream* stream) : stream_(stream) {}

    // Whether the group may still need packets the pass has not read.
    bool collecting() const { return !done_; }
    // A packet of any stream, in the order read.
    void offer(const AVPacket& packet);
    // The pass read to the end of the file.
    void endOfFile();
    // The time stamp (stream time base) of the first frame the decoder gives whole, when the group
    // presents one before the stream's start time and after 0, or, for field pictures (`fields`),
    // when the first one it gives comes after the start time; 0 otherwise.
    std::int64_t firstWholePictureTime(bool fields) const;

private:
    using OwnedPacket = std::unique_ptr<AVPacket, AVPacketDeleter>;
    // The group as the decoder is to be given it, and whether the read of the group met the end of
    // the file; empty when its first keyframe does not start the stream.
    std::vector<const AVPacket*> decodedPackets(bool fields, bool& endOfFile) const;

    const AVStream* stream_;
    // From the stream's first keyframe: packets a field-coded group may still need past where a
    // frame-coded one ends (a lone field, then both fields of a pair).
    std::vector<OwnedPacket> packets_;
    bool seenKeyframe_ = false;
    bool endOfFile_ = false;
    bool done_ = false;
};

// The time of the stream's first whole picture, where the group read by the file's head pass says
// it is not the stream's start time; 0 otherwise. For MPEG program and transport streams.
std::int64_t mpegH264FirstTimestamp(nr_file* file, const AVStream* stream);
