#include "engine/file/ContainerWriters.h"

#include "engine/file/HeadSignature.h"

namespace {

using enum HeldLengthSource;

constexpr ContainerWriter writers[] = {
    // demuxers        finished mark          head signed without rewrites  held length   placeholders
    {"matroska",       matroskaEndsFinished,  signMatroskaHead,             lastCluster,  false},
    {"flv,live_flv",   flvEndsFinished,       signFlvHead,                  lastPackets,  false},
    {"wav",            waveEndsFinished,      signWaveHead,                 stated,       false},
    {"mov",            mp4EndsFinished,       nullptr,                      openingIndex, false},
    {"avi",            aviEndsFinished,       signAviHead,                  lastPackets,  true},
    {"mxf",            mxfEndsFinished,       signMxfHead,                  indexedPartitions, false},
    {"asf",            nullptr,               nullptr,                      lastPackets,  false},
    {"mp3",            nullptr,               nullptr,                      headerFrames, false},
};

}  // namespace

std::span<const ContainerWriter> containerWriters() { return writers; }
