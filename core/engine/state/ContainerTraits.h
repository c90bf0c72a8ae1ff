#pragma once
// What the engine needs to know about a file's container, learned once when the file is opened:
// every rule that depends on the kind of container reads one of these facts instead of testing the
// demuxer's name itself.
extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/file/FinishedEndMark.h"

struct ContainerTraits {
    // MPEG program or transport stream: a 33-bit clock, packets found by their decode time, a first
    // packet that may start before the stream's start time.
    bool mpegClock = false;
    // MPEG program stream: small frames may share one time-stamped packet, so the last frames and
    // neighbours of timed frames may carry no time (or a borrowed one).
    bool programStream = false;
    // The video packets carry decode times only (AVI): the decoder's output times are shifted by its
    // reordering delay.
    bool decodeTimesOnly = false;
    // MP4 / QuickTime: an index of samples whose edit list may leave some out and shift the times.
    bool editListOffset = false;
    // Matroska / WebM: lengths that need the last cluster read, ProRes tracks without a codec tag.
    bool matroskaLengthRules = false;
    // The demuxer reads each block whole or not at all (Matroska / WebM: every element states its
    // size), so a file cut short hands over no packet cut short.
    bool wholePacketsOnly = false;
    // Every picture carries its own time, the spacing free to vary (Matroska, FLV, animated GIF and
    // PNG): the stated rate is checked against the first pictures' times. MP4's index is read instead.
    bool picturesTimedEach = false;
    // Animated GIF and PNG: each picture is held for a delay of its own, and the rate FFmpeg states
    // is the delays' average, never a rate the pictures were made at.
    bool animationDelays = false;
    // Ogg: a stream's stated length is its last granule position's time, counted from 0 or from the
    // stream's start as the demuxer happened to learn the start, with Opus's pre-skip in it; the
    // last packets end at that time.
    bool lengthFromLastGranule = false;
    // The demuxer says its time stamps may jump (AVFMT_TS_DISCONT).
    bool discontinuousTimestamps = false;
    // A raw elementary video stream: its rate comes from the stream's frame rate, not an average.
    bool rawElementaryStream = false;
    // Image files read one picture each (image2, image2pipe and the per-format pipes).
    bool imageFiles = false;
    // Image files stored one after another in one input (a pipe's demuxer: raw Motion JPEG as IP
    // cameras dump it): no index and no seek of FFmpeg's own; each packet a picture that decodes alone.
    bool pipedImages = false;
    // FLV: its packets are tags, each followed by its own size, so a tag boundary near the end can
    // be found in the bytes without reading the file from its start.
    bool flvTags = false;
    // From the row of the container's writer (ContainerWriters.h):
    // The test of the mark this container's writer leaves when it has finished the file (none: only
    // time tells).
    FinishedEndTest finishedEnd = nullptr;
    // Where the length of what a file its writer did not finish holds is found (HeldLengthSource):
    // The length or frame count the container states is not checked against its packets (FLV's
    // metadata, AVI's header count, ASF's play duration): the last packets give the length.
    bool statedLengthUnchecked = false;
    // Matroska: the lengths stated before a cut, or never: the last cluster gives the length.
    bool heldLengthFromLastCluster = false;
    // MP3: a Xing or Info header states the frames its writer wrote, which a file cut short (a copy or
    // download cut short) does not hold: at rest, its last packets give the length.
    bool headerFrameCount = false;
    // MXF: the header partition states the length its writer meant to write, which a file cut before
    // its footer (no index) does not hold: at rest, its packets give the length.
    bool mxfHeaderLength = false;
    // The demuxer indexes the whole file when it opens and never reads past what it indexed (MP4 /
    // QuickTime): fragments a recorder appends later are found only by opening the file anew.
    bool indexedWhenOpened = false;
    // AVI: written to a pipe, its writer leaves a placeholder (the RIFF size limit) in each stream's
    // frame count, never filled in.
    bool placeholderFrameCounts = false;
    // AVI: its writer may leave the sound's index entries unmarked (GStreamer's avimux), while the
    // demuxer hands every sound packet out as a keyframe: a sound stream is sought to any entry.
    bool soundSoughtToAnyEntry = false;
};

// The traits of an opened container; all false when there is none.
ContainerTraits containerTraitsOf(const AVFormatContext* container);
