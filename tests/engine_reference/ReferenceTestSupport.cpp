/*
 * Gives tests a hashed yuv420p read to compare with an FFmpeg decode. readReference lends its own
 * plane buffers to readNrVideoFrame, then wraps the filled planes in an AVFrame so the readtest
 * helpers can hash them and find the burned-in number. yuv420pOracle keeps the FFmpeg side in a
 * map by path, and openDescriptorCount stands apart from both.
 */
#include "ReferenceTestSupport.h"

#include <filesystem>
#include <map>
#include <mutex>

extern "C" {
#include <libavutil/frame.h>
}

#include "engine/read/FrameRead.h"
#include "foundation/PixelFormat.h"

namespace reftest {

ReferenceOutcome readReference(nr_file* file, int n, int strategy, bool fullRange) {
    ReferenceOutcome outcome;
    const int width = file->header.width;
    const int height = file->header.height;
    // Odd sizes round up, so a 5x3 picture gets 3x2 chroma planes.
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    std::vector<std::uint8_t> luma(std::size_t(width) * height), cb(std::size_t(chromaWidth) * chromaHeight),
        cr(cb.size());
    FrameRequest& request = outcome.request;
    request.format = static_cast<std::int32_t>(ZelPixelFormat::YUV420P);
    request.fullRange = fullRange ? 1 : 0;
    request.strategy = strategy;
    request.planes[0] = luma.data();
    request.planes[1] = cb.data();
    request.planes[2] = cr.data();
    request.rowBytes[0] = width;
    request.rowBytes[1] = chromaWidth;
    request.rowBytes[2] = chromaWidth;
    outcome.result = readNrVideoFrame(file, &request, n);
    // A failed read leaves md5 empty and burnedIn at -1.
    if (!outcome.result.ok()) return outcome;
    AVFrame image{};
    image.format = AV_PIX_FMT_YUV420P;
    image.width = width;
    image.height = height;
    image.data[0] = luma.data();
    image.data[1] = cb.data();
    image.data[2] = cr.data();
    image.linesize[0] = width;
    image.linesize[1] = chromaWidth;
    image.linesize[2] = chromaWidth;
    outcome.md5 = readtest::frameMd5(&image);
    outcome.burnedIn = readtest::burnedInFrameNumber(&image);
    return outcome;
}

const readtest::Oracle& yuv420pOracle(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, readtest::Oracle> oracles;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = oracles.find(path);
    // References into a std::map stay valid when other paths are added, so the oracle can be used
    // after the lock is released.
    if (found == oracles.end()) found = oracles.emplace(path, readtest::loadOracle(path, "yuv420p")).first;
    return found->second;
}

int openDescriptorCount() {
    int count = 0;
    // The iterator's own descriptor is counted too, so compare two counts rather than take one as
    // exact.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

}  // namespace reftest
