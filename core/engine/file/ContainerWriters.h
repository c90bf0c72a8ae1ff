#pragma once
// What each container's writer leaves in the file, one row per container: the mark it leaves at the
// end when it has finished the file, the fields of the file's head it goes back to and fills in when
// it stops, and whether the container's demuxer indexes the whole file when it opens it (what the
// writer appends later is then found only by opening the file anew). An opened file's traits take
// their row by the demuxer's name (ContainerTraits.h); the signature of a file's head, taken before
// its demuxer is known, leaves out what any row's writer rewrites in a head of that layout
// (HeadSignature.h). A container without a row leaves no mark and rewrites nothing in its head.
#include <cstdint>
#include <span>

#include "engine/file/FinishedEndMark.h"

// The head a writer fills in when it stops, by its layout (HeadSignature.h tells the fields).
enum class HeadRewrites : std::uint8_t { none, matroska, wave, avi, flv, mxf };

struct ContainerWriter {
    // The container's demuxers, as a list of names (any entry of a demuxer's own name list matches).
    const char* demuxers = "";
    FinishedEndMark finishedEnd = FinishedEndMark::none;
    HeadRewrites headRewrites = HeadRewrites::none;
    bool indexedWhenOpened = false;
};

// The table's rows, one per container.
std::span<const ContainerWriter> containerWriters();
