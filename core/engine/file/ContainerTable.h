#pragma once
// The containers the engine knows, one row each: the container's identity, the demuxers that read
// it, what its demuxer does that the engine's rules depend on, and what its writer leaves in the
// file: the mark it leaves at the end when it has finished the file and the test that tells it from
// the file's bytes (FinishedEndMark.h), the fields of the file's head it goes back to and fills in
// when it stops, where the length of what a file it left unfinished (cut, crashed, still written)
// holds is found, and the placeholders it leaves where it cannot go back. A container is added or
// mended in its row; the bytes of its files are read in a file of its own (MatroskaFile.h,
// MxfFile.h, Mp4FileEnd.h...). An opened file takes its row once, by its demuxer's name, into its
// traits (ContainerTraits.h); the signature of a file's head, taken before its demuxer is known,
// leaves out what any row's writer rewrites in a head of that layout (HeadSignature.h). A container
// without a row is of kind `other`: nothing known of its demuxer, no mark, nothing rewritten in its
// head.
#include <cstddef>
#include <cstdint>
#include <span>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/file/FinishedEndMark.h"

// Which container a file is.
enum class ContainerKind : std::uint8_t {
    other,
    matroska,  // Matroska and WebM
    flv,
    wav,
    mp4,  // MP4, QuickTime and the rest of that family
    avi,
    mxf,
    asf,
    mp3,
    mpegProgramStream,
    mpegTransportStream,
    ogg,
    gif,   // animated GIF
    apng,  // animated PNG
    imageFiles,  // image files read one picture each (image2)
    imagePipe,   // image files stored one after another in one input (image2pipe, the per-format pipes)
};

// What a container's demuxer does that the engine's rules depend on.
struct ContainerDemuxing {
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
    // Image files read one picture each (image2, image2pipe and the per-format pipes).
    bool imageFiles = false;
    // Image files stored one after another in one input (a pipe's demuxer: raw Motion JPEG as IP
    // cameras dump it): no index and no seek of FFmpeg's own; each packet a picture that decodes alone.
    bool pipedImages = false;
    // FLV: its packets are tags, each followed by its own size, so a tag boundary near the end can
    // be found in the bytes without reading the file from its start.
    bool flvTags = false;
};

// Signs a head (a file's first `count` bytes) of a writer's layout without the fields the writer
// fills in when it stops (HeadSignature.h tells them), mixing it into `hash`. False, `hash`
// untouched, when the head is not of that layout.
using HeadSigner = bool (*)(std::uint64_t& hash, const unsigned char* bytes, std::size_t count);

// Where the length of what a file holds is found when its writer did not finish it; the length steps
// (VideoStreamLength.cpp, AudioStreamLength.cpp) read it through the container's traits.
enum class HeldLengthSource : std::uint8_t {
    // The length the container states, as FFmpeg's demuxer reads it.
    stated,
    // The stated length is a writer's estimate or count never checked against the packets (FLV's
    // metadata, AVI's header counts, ASF's play duration): the last packets give the length.
    lastPackets,
    // Matroska: the segment's and the tracks' lengths were stated before the cut, or never (a
    // recording never finalised): the last cluster's packets give the length.
    lastCluster,
    // MP4 / QuickTime: the demuxer indexes the whole file when it opens it and never reads past
    // what it indexed (fragments appended later are found only by opening the file anew); the
    // samples the index places past the file's end (an index written first, the file cut) are not held.
    openingIndex,
    // MP3: a Xing or Info header states the frames the writer wrote; a file cut short of them ends
    // where its last packets do.
    headerFrames,
    // MXF: the header states the length the writer meant to write; a file cut before its footer (no
    // index) holds as far as its last indexed partition and the packets after it.
    indexedPartitions,
};

struct ContainerRow {
    ContainerKind kind = ContainerKind::other;
    // The container's demuxers, as a list of names (any entry of a demuxer's own name list matches;
    // an entry "*end" matches a demuxer whose name ends so).
    const char* demuxers = "";
    ContainerDemuxing demuxing{};
    // Whether a file ends with the mark the writer leaves when it has finished it; none for a
    // writer that leaves no such mark (only time tells).
    FinishedEndTest finishedEnd = nullptr;
    // None for a writer that rewrites nothing in the head.
    HeadSigner signHead = nullptr;
    HeldLengthSource heldLength = HeldLengthSource::stated;
    // The writer puts a placeholder (the RIFF size limit) in each stream's frame count where it
    // cannot go back to fill it in (AVI written to a pipe).
    bool placeholderFrameCounts = false;
    // The writer may leave the index's sound entries without the keyframe flag, marking its picture
    // entries alone (GStreamer's avimux): the demuxer hands every sound packet out as a keyframe all
    // the same, but its seek by the sound stream finds none to land on.
    bool soundEntriesUnmarked = false;
};

// The table's rows, one per container.
std::span<const ContainerRow> containerRows();

// The row of an opened container, by its demuxer's name; a row of kind `other` (all defaults) for a
// demuxer no row names, or no container.
const ContainerRow& containerRowOf(const AVFormatContext* container);
