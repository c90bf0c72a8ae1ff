#include "engine/file/ContainerWriters.h"

namespace {

constexpr ContainerWriter writers[] = {
    // demuxers        finished mark                            head rewrites           indexed when opened
    {"matroska",       FinishedEndMark::matroskaSegmentClosed, HeadRewrites::matroska, false},
    {"flv,live_flv",   FinishedEndMark::flvSizeStated,         HeadRewrites::flv,      false},
    {"wav",            FinishedEndMark::waveSizeStated,        HeadRewrites::wave,     false},
    {"mov",            FinishedEndMark::mp4Closed,             HeadRewrites::none,     true},
    {"avi",            FinishedEndMark::aviSizeStated,         HeadRewrites::avi,      false},
    {"mxf",            FinishedEndMark::mxfFooterStated,       HeadRewrites::mxf,      false},
};

}  // namespace

std::span<const ContainerWriter> containerWriters() { return writers; }
