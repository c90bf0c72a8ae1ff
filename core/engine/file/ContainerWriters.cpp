#include "engine/file/ContainerWriters.h"

#include "engine/file/HeadSignature.h"

namespace {

constexpr ContainerWriter writers[] = {
    // demuxers        finished mark          head signed without rewrites  indexed when opened
    {"matroska",       matroskaEndsFinished,  signMatroskaHead,             false},
    {"flv,live_flv",   flvEndsFinished,       signFlvHead,                  false},
    {"wav",            waveEndsFinished,      signWaveHead,                 false},
    {"mov",            mp4EndsFinished,       nullptr,                      true},
    {"avi",            aviEndsFinished,       signAviHead,                  false},
    {"mxf",            mxfEndsFinished,       signMxfHead,                  false},
};

}  // namespace

std::span<const ContainerWriter> containerWriters() { return writers; }
