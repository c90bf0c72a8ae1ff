#pragma once
// What each container's writer leaves in the file, one row per container: the mark it leaves at the
// end when it has finished the file and the test that tells it from the file's bytes
// (FinishedEndMark.h), the fields of the file's head it goes back to and fills in when it stops,
// where the length of what a file it left unfinished (cut, crashed, still written) holds is found,
// and the placeholders it leaves where it cannot go back. A container is added or mended in its row. An opened file's traits take their row by the demuxer's name (ContainerTraits.h); the
// signature of a file's head, taken before its demuxer is known, leaves out what any row's writer
// rewrites in a head of that layout (HeadSignature.h). A container without a row leaves no mark and
// rewrites nothing in its head.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/file/FinishedEndMark.h"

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

struct ContainerWriter {
    // The container's demuxers, as a list of names (any entry of a demuxer's own name list matches).
    const char* demuxers = "";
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
std::span<const ContainerWriter> containerWriters();
