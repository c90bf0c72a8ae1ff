#pragma once
// Reference reads for the tests: a yuv420p read through the engine's converted entry point with
// the reference_accurate strategy, hashed the way the read oracle hashes FFmpeg's frames.
#include <string>
#include <vector>

#include "ReadOracle.h"
#include "engine/state/FrameRequest.h"

namespace reftest {

struct ReferenceOutcome {
    NrResult result;
    std::string md5;
    int burnedIn = -1;
    FrameRequest request;  // as the read left it
};

// Reads frame n converted to yuv420p at the file's size; fullRange asks for full-range output.
ReferenceOutcome readReference(nr_file* file, int n, int strategy = frameReadReferenceAccurate, bool fullRange = false);

// FFmpeg's single-threaded sequential decode of the fixture converted to yuv420p, made once per process.
const readtest::Oracle& yuv420pOracle(const std::string& path);

// Open file descriptors of this process.
int openDescriptorCount();

}  // namespace reftest
