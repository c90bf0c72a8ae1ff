/*
 * Opens fixtures in the simulated host, decodes them for timing facts, and brackets decode
 * requests with a forced format. Each class pairs its setup with its destructor, so a test only
 * has to keep the objects alive while it reads frames.
 */
#include "HostVideoSupport.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "foundation/PixelFormatMapping.h"
#include "engine/timing/Timestamps.h"
#include "importer/DecodeTelemetryInterface.h"
#include "support/TestSupport.h"

namespace videotest {

HostClip::HostClip(const std::string& fixture) : host(std::make_unique<simhost::SimHost>(simhost::coreEntry(false))) {
    host->registerImporter();
    clip = host->openClip(zeltest::fixturePath(fixture).string());
}

HostClip::~HostClip() {
    // The clip is closed and released before shutdown, while the host it was opened from still
    // runs.
    if (clip) clip->close();
    clip.reset();
    host->shutdown();
}

FrameTiming::FrameTiming(const std::string& path) {
    std::string error;
    probe_ = readtest::openForRead(path, NrOpenOptions{}, &error);
    if (probe_ == nullptr) return;
    // One frame is decoded before the context is read, because a decoder may settle its pixel
    // format only then.
    readtest::readDecoded(probe_, 0);
    const AVCodecContext* context = probe_->nr_video_stream.handles.codecContext;
    const auto format = static_cast<AVPixelFormat>(context->pix_fmt);
    natural_ = naturalOutputPixelFormat(format);
    width_ = context->width;
    height_ = context->height;
    oracle_ = readtest::loadOracle(path, av_get_pix_fmt_name(format));
}

FrameTiming::~FrameTiming() { readtest::closeFile(probe_); }

std::vector<int> FrameTiming::framesFor(int n) const {
    return readtest::framesPresenting(oracle_, frameToTimestamp(probe_, n));
}

ForcedFormat::ForcedFormat(ZelPixelFormat format) {
    if (format == ZelPixelFormat::NONE) return;
    ZelkorVHostBeginDecodeRequest(1, true, decodeIntentUnknown, format);
    active_ = true;
}

ForcedFormat::~ForcedFormat() {
    if (active_) ZelkorVHostEndDecodeRequest();
}

}  // namespace videotest
