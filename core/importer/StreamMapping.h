#pragma once
// Maps the stream number the host asks for to the file's audio and video streams.
#include <cstdint>

#include "engine/state/NrFile.h"
#include "engine/state/NrFileHeader.h"
#include "foundation/NrResult.h"

struct HostStreamMapping {
    std::int32_t streamCount = 0;              // streams the clip offers the host
    const NrFileHeader* audio = nullptr;       // the selected audio header, or null
    const NrFileHeader* video = nullptr;       // the selected video header, or null
    std::int32_t audioStream = -1;             // container stream index, -1 for none
    std::int32_t videoStream = -1;
    bool split = false;                        // video streams first, then audio streams
};

// hostStream is the host's stream number; -1 (no stream chosen yet, as the host's first
// description of a file asks) maps as stream 0. prefsWord20 and prefsWord24 are the prefs block's
// u32 values at bytes 20 and 24. splitCapableHost is true for Media Encoder and Premiere Pro.
// Audio-only: stream 0 of a file with one audio stream and no playable video (cover art, a
// still) offers that audio alone. Else "split" (prefsWord24 1 on a split-capable host): V video
// streams, then A audio streams; else "combined": max(V, A) streams each carrying video N and
// audio N where present. V counts at most 1. A number beyond the streams fails.
NrResult mapHostStream(NrResult& out, const NrFileStreamList& streams, std::int32_t hostStream, std::uint32_t prefsWord20,
                       std::uint32_t prefsWord24, bool splitCapableHost, HostStreamMapping* mapping);

// The debug summary of the opened streams: "STREAM N:count" and the video and audio sections.
std::string streamSummaryText(std::int32_t hostStream, std::int32_t streamCount, const NrFileHeader& header);
