/*
 * Keeps a constant table of what each container's writer leaves in its files and hands it out as a
 * read-only view, leaving the matching of names to the caller.
 */
#include "engine/file/ContainerWriters.h"

#include "engine/file/HeadSignature.h"

namespace {

using enum HeldLengthSource;

// The values are positional, so each column must stay in the order ContainerWriter declares its
// fields. A null test or signer means there is none to call, so check the pointer before using it.
constexpr ContainerWriter writers[] = {
    // demuxers        finished mark          head signed without rewrites  held length   placeholders  unmarked sound
    {"matroska",       matroskaEndsFinished,  signMatroskaHead,             lastCluster,  false,        false},
    {"flv,live_flv",   flvEndsFinished,       signFlvHead,                  lastPackets,  false,        false},
    {"wav",            waveEndsFinished,      signWaveHead,                 stated,       false,        false},
    {"mov",            mp4EndsFinished,       nullptr,                      openingIndex, false,        false},
    {"avi",            aviEndsFinished,       signAviHead,                  lastPackets,  true,         true},
    {"mxf",            mxfEndsFinished,       signMxfHead,                  indexedPartitions, false,   false},
    {"asf",            nullptr,               nullptr,                      lastPackets,  false,        false},
    {"mp3",            nullptr,               nullptr,                      headerFrames, false,        false},
};

}  // namespace

std::span<const ContainerWriter> containerWriters() { return writers; }
