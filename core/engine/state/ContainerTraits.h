#pragma once
// What the engine needs to know about a file's container, learned once when the file is opened from
// its row in the containers' table (ContainerTable.h): every rule that depends on the kind of
// container reads one of these facts instead of testing the demuxer's name itself. A rule that
// holds for one container asks its identity (`kind`); one that depends on how an unfinished file's
// length is found asks the held-length facts, whatever container states them.
extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/file/ContainerTable.h"
#include "engine/file/FinishedEndMark.h"

struct ContainerTraits : ContainerDemuxing {
    // Which container the file is.
    ContainerKind kind = ContainerKind::other;
    bool is(ContainerKind container) const { return kind == container; }
    // The demuxer says its time stamps may jump (AVFMT_TS_DISCONT).
    bool discontinuousTimestamps = false;
    // A raw elementary video stream: its rate comes from the stream's frame rate, not an average.
    bool rawElementaryStream = false;
    // From the writer's columns of the container's row:
    // The test of the mark this container's writer leaves when it has finished the file (none: only
    // time tells).
    FinishedEndTest finishedEnd = nullptr;
    // Where the length of what a file its writer did not finish holds is found (HeldLengthSource),
    // one fact for each place the length steps look:
    // The length or frame count the container states is not checked against its packets (FLV's
    // metadata, AVI's header count, ASF's play duration): the last packets give the length.
    bool heldLengthFromLastPackets = false;
    // The lengths stated before a cut, or never: the last cluster gives the length (Matroska).
    bool heldLengthFromLastCluster = false;
    // A Xing or Info header states the frames its writer wrote, which a file cut short (a copy or
    // download cut short) does not hold: at rest, its last packets give the length (MP3).
    bool heldLengthFromHeaderFrames = false;
    // The header partition states the length its writer meant to write, which a file cut before
    // its footer (no index) does not hold: at rest, its packets give the length (MXF).
    bool heldLengthFromIndexedPartitions = false;
    // The demuxer indexes the whole file when it opens and never reads past what it indexed:
    // fragments a recorder appends later are found only by opening the file anew (MP4 / QuickTime).
    bool heldLengthFromOpeningIndex = false;
    // AVI: written to a pipe, its writer leaves a placeholder (the RIFF size limit) in each stream's
    // frame count, never filled in.
    bool placeholderFrameCounts = false;
    // AVI: its writer may leave the sound's index entries unmarked (GStreamer's avimux), while the
    // demuxer hands every sound packet out as a keyframe: a sound stream is sought to any entry.
    bool soundSoughtToAnyEntry = false;
};

// The traits of an opened container; those of kind `other` (all false) when there is none.
ContainerTraits containerTraitsOf(const AVFormatContext* container);
