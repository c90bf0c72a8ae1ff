#pragma once
// Creation of the host's frame buffer (a PPix) and the description of its memory layout.
#include <cstdint>

#include "importer/hostsdk/HostSuites.h"

// A created host frame buffer. The texts are constant and say which step failed, or which
// two-plane layout was found.
struct PPixBufferInfo {
    PPixHand ppix = nullptr;              // null after any failure
    std::uint8_t* planes[8] = {};         // the first planeCount are set
    std::int32_t rowBytes[8] = {};        // row stride of each plane, bytes
    std::int32_t planeCount = 0;          // 1, 2 or 3
    const char* layout = "";              // two-plane layout: "p010_contiguous", "p010_contiguous_inferred_stride"
    const char* detail = "";              // failed step of the two-plane path
    std::uint64_t storageSize = 0;        // buffer size the host reported (two-plane path)
    std::int32_t layoutRowBytes = 0;      // two-plane path
    std::int32_t layoutHeight = 0;        // two-plane path
    const char* route = "";               // "ppix_creator" once creation was attempted
    const char* stage = "";               // failing stage; "" on success
};

// Creates a read-write PPix of the host format and the size through the clip's suites and fills
// `out` with its planes. Answers imNoErr, imUnsupported (a suite is missing or the format has no
// row), imOtherErr (an invalid request, or a buffer that fails validation) or the host suite's own
// error. Every failure after creation disposes the PPix. Sizes FFmpeg cannot address
// (av_image_check_size2) are refused before the host is asked.
std::int32_t createPPix(const ClipHostSuites& suites, std::int32_t width, std::int32_t height, std::uint32_t hostFormat,
                        PPixBufferInfo& out);
