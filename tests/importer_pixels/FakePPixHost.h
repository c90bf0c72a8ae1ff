#pragma once
// A host's PPix suites made of plain functions over one configurable buffer, so that every answer
// a host can give (errors, null addresses, odd strides and sizes) can be tried on createPPix.
#include <cstdint>
#include <vector>

#include "importer/hostsdk/HostSuites.h"

namespace fakehost {

// What the fake host answers; reset() before each case.
struct Behaviour {
    HostSuiteError createError = 0;
    bool createNullHandle = false;    // answer success without a handle
    std::int32_t rowBytes = 0;        // reported row bytes
    std::int32_t boundsWidth = -1;    // reported bounds; -1: the requested size
    std::int32_t boundsHeight = -1;
    std::uint64_t size = 0;           // buffer size, allocated and reported
    bool nullPixels = false;
    HostSuiteError rowBytesError = 0, pixelsError = 0, boundsError = 0, sizeError = 0, planarError = 0;
    std::uint32_t planarRowBytes[3] = {0, 0, 0};
    int nullPlane = -1;  // index of a planar plane answered as null
};

struct Counters {
    int creates = 0;       // successful creations
    int disposes = 0;
    std::int32_t lastAccessMode = -1;
    std::uint32_t lastFormat = 0;
    HostRect lastBounds{};
};

Behaviour& behaviour();
Counters& counters();
void reset();
// Address of the buffer of the last created PPix.
std::uint8_t* bufferStart();

// Suites of the fake host; the PPix 2 suite may be left out.
ClipHostSuites suites(bool withPPix2 = true);

}  // namespace fakehost
