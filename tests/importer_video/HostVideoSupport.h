#pragma once
// A simulated host with the core library's entry and one opened clip, the engine's frame-to-time
// rule for a fixture, and the forced output format of the in-process decode request.
#include <memory>
#include <string>
#include <vector>

#include "ReadOracle.h"
#include "foundation/PixelFormat.h"
#include "host/SimHost.h"

#include <gtest/gtest.h>

namespace videotest {

// The host and a clip of a fixture, opened the host's way.
struct HostClip {
    explicit HostClip(const std::string& fixture);
    ~HostClip();
    std::unique_ptr<simhost::SimHost> host;
    std::unique_ptr<simhost::SimClip> clip;
};

// Ends the test unless the clip opened; a clip that the importer cannot describe yet (imGetInfo8
// answers imUnsupported) skips it.
#define REQUIRE_OPENED_CLIP(hostClip)                                                              \
    do {                                                                                           \
        if ((hostClip).clip && (hostClip).clip->opened()) break;                                   \
        if ((hostClip).clip && (hostClip).clip->infoResult == imUnsupported)                       \
            GTEST_SKIP() << "the importer does not describe clips (imGetInfo8 answers imUnsupported)"; \
        FAIL() << "the clip did not open";                                                         \
    } while (0)

// FFmpeg's decode timing of a fixture and the engine's frame-to-time rule, to name the frames
// that a request for frame n may answer with.
class FrameTiming {
public:
    explicit FrameTiming(const std::string& path);
    ~FrameTiming();
    bool valid() const { return probe_ != nullptr && !oracle_.frames.empty(); }
    int frameCount() const { return static_cast<int>(oracle_.frames.size()); }
    // Output indexes of FFmpeg's frames that present frame n; empty past the end.
    std::vector<int> framesFor(int n) const;
    // The decoder's own pixel format's natural host output.
    ZelPixelFormat naturalFormat() const { return natural_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    nr_file* probe_ = nullptr;
    readtest::Oracle oracle_;
    ZelPixelFormat natural_ = ZelPixelFormat::NONE;
    int width_ = 0, height_ = 0;
};

// While it lives, the calling thread's decode request demands the format (none: no request).
class ForcedFormat {
public:
    explicit ForcedFormat(ZelPixelFormat format);
    ~ForcedFormat();

private:
    bool active_ = false;
};

}  // namespace videotest
