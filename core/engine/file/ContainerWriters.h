#pragma once
// What each container's writer leaves in the file, one row per container: the mark it leaves at the
// end when it has finished the file and the test that tells it from the file's bytes
// (FinishedEndMark.h), the fields of the file's head it goes back to and fills in when it stops,
// and whether the container's demuxer indexes the whole file when it opens it (what the writer
// appends later is then found only by opening the file anew). A container is added or mended in
// its row. An opened file's traits take their row by the demuxer's name (ContainerTraits.h); the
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

struct ContainerWriter {
    // The container's demuxers, as a list of names (any entry of a demuxer's own name list matches).
    const char* demuxers = "";
    // Whether a file ends with the mark the writer leaves when it has finished it; none for a
    // writer that leaves no such mark (only time tells).
    FinishedEndTest finishedEnd = nullptr;
    // None for a writer that rewrites nothing in the head.
    HeadSigner signHead = nullptr;
    bool indexedWhenOpened = false;
};

// The table's rows, one per container.
std::span<const ContainerWriter> containerWriters();
