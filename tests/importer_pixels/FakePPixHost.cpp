/*
 * Answers the host's PPix calls from three globals: the configured behaviour, the counters and one
 * byte buffer. create() records the request and sizes the buffer, and the other functions then
 * report from the same state without looking at which handle they get, so only one PPix can be
 * modelled at a time. create() also writes into the behaviour, which is why reset() has to come
 * before each case.
 */
#include "FakePPixHost.h"

#include <algorithm>

namespace fakehost {
namespace {

Behaviour gBehaviour;
Counters gCounters;
std::vector<std::uint8_t> gBuffer;
// 16 << 20 is 16777216 bytes, the most that is really allocated; size() still reports the
// configured number.
constexpr std::uint64_t kMaxBuffer = 16u << 20;
// A made-up address that is only compared and handed out, never dereferenced here.
HostPPixRecord* const kHandle = reinterpret_cast<HostPPixRecord*>(std::uintptr_t(0x1000));

HostSuiteError create(PPixHand* out, std::int32_t accessMode, std::uint32_t format, const HostRect* bounds) {
    gCounters.lastAccessMode = accessMode;
    gCounters.lastFormat = format;
    gCounters.lastBounds = *bounds;
    *out = gBehaviour.createNullHandle ? nullptr : kHandle;
    if (*out != nullptr) ++gCounters.creates;
    // Replaces the -1 by the requested width, and the value then stays until reset(), so a second
    // create with other bounds would still report the first size.
    if (gBehaviour.boundsWidth < 0) gBehaviour.boundsWidth = bounds->right - bounds->left;
    if (gBehaviour.boundsHeight < 0) gBehaviour.boundsHeight = bounds->bottom - bounds->top;
    // assign() may move the storage, so bufferStart() has to be read after the create it belongs
    // to.
    gBuffer.assign(std::min<std::uint64_t>(gBehaviour.size, kMaxBuffer), 0);  // huge sizes are only reported
    return gBehaviour.createError;
}
HostSuiteError dispose(PPixHand ppix) {
    // Counts only the handle given out by create(); disposing null or another pointer leaves the
    // counter alone.
    if (ppix == kHandle) ++gCounters.disposes;
    return 0;
}
HostSuiteError pixels(PPixHand, std::int32_t, char** out) {
    *out = gBehaviour.nullPixels ? nullptr : reinterpret_cast<char*>(gBuffer.data());
    return gBehaviour.pixelsError;
}
HostSuiteError bounds(PPixHand, HostRect* out) {
    *out = HostRect{0, 0, gBehaviour.boundsWidth, gBehaviour.boundsHeight};
    return gBehaviour.boundsError;
}
HostSuiteError rowBytes(PPixHand, std::int32_t* out) {
    *out = gBehaviour.rowBytes;
    return gBehaviour.rowBytesError;
}
HostSuiteError size(PPixHand, std::uint64_t* out) {
    *out = gBehaviour.size;
    return gBehaviour.sizeError;
}
HostSuiteError planar(PPixHand, std::int32_t, char** y, std::uint32_t* yRowBytes, char** u, std::uint32_t* uRowBytes,
                      char** v, std::uint32_t* vRowBytes) {
    char** planes[3] = {y, u, v};
    std::uint32_t* strides[3] = {yRowBytes, uRowBytes, vRowBytes};
    std::size_t offset = 0;
    const std::int32_t h = gBehaviour.boundsHeight;
    // The planes lie one after another, chroma with half the rows rounded up. With height 5 and
    // row bytes 8, 4 and 4 the offsets are 0, 8 x 5 = 40 and 40 + 4 x 3 = 52. A plane answered as
    // null still takes up its space, so the later addresses do not shift.
    for (int i = 0; i < 3; ++i) {
        *planes[i] = i == gBehaviour.nullPlane ? nullptr : reinterpret_cast<char*>(gBuffer.data() + offset);
        *strides[i] = gBehaviour.planarRowBytes[i];
        offset += std::size_t(gBehaviour.planarRowBytes[i]) * (i == 0 ? h : (h + 1) / 2);
    }
    return gBehaviour.planarError;
}

const HostPPixCreatorSuite kCreator{create};
// The last two entries are null, so code under test that calls them would crash.
const HostPPixSuite kPPix{dispose, pixels, bounds, rowBytes, nullptr, nullptr};
const HostPPix2Suite kPPix2{size, planar};

}  // namespace

Behaviour& behaviour() { return gBehaviour; }
Counters& counters() { return gCounters; }
void reset() {
    gBehaviour = Behaviour{};
    gCounters = Counters{};
    gBuffer.clear();
}
std::uint8_t* bufferStart() { return gBuffer.data(); }

// Hands out pointers to constants that live as long as the program, so the result can be copied
// and kept freely.
ClipHostSuites suites(bool withPPix2) {
    ClipHostSuites s;
    s.ppixCreator = &kCreator;
    s.ppix = &kPPix;
    s.ppix2 = withPPix2 ? &kPPix2 : nullptr;
    return s;
}

}  // namespace fakehost
