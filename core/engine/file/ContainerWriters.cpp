#include "engine/file/ContainerWriters.h"

#include "engine/file/HeadSignature.h"

namespace {

constexpr ContainerWriter writers[] = {
    // demuxers        finished mark                            head signed without rewrites  indexed when opened
    {"matroska",       FinishedEndMark::matroskaSegmentClosed, signMatroskaHead,             false},
    {"flv,live_flv",   FinishedEndMark::flvSizeStated,         signFlvHead,                  false},
    {"wav",            FinishedEndMark::waveSizeStated,        signWaveHead,                 false},
    {"mov",            FinishedEndMark::mp4Closed,             nullptr,                      true},
    {"avi",            FinishedEndMark::aviSizeStated,         signAviHead,                  false},
    {"mxf",            FinishedEndMark::mxfFooterStated,       signMxfHead,                  false},
};

}  // namespace

std::span<const ContainerWriter> containerWriters() { return writers; }
