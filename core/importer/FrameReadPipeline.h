#pragma once
// Fills one host frame buffer with one video frame: builds the engine's FrameRequest from the
// host's frame format and buffer, then decodes under the decoding object's decode mutex and
// converts under its conversion mutex on the object's conversion session (split pipeline), or
// does both in one engine call under the decode mutex (legacy pipeline). A request never holds
// both mutexes.
#include <cstdint>
#include <mutex>

#include "engine/state/FrameRequest.h"
#include "engine/state/NrFile.h"
#include "engine/state/NrFileHeader.h"
#include "engine/state/NrOpenOptions.h"
#include "foundation/NrResult.h"
#include "foundation/PixelFormat.h"
#include "importer/hostsdk/HostTypes.h"

struct ConversionSession;

// The locks and the conversion-session slot of one decoding object of a clip (main or auxiliary).
struct DecodingObjectLocks {
    std::mutex& decode;
    std::mutex& conversion;
    ConversionSession** sessionSlot;  // created on the first conversion; the clip's entry owns it
};

// The output frame of a read: size, format, range fallback and the caller's planes (8 each).
struct FramePlanesTarget {
    std::int32_t width = 0;
    std::int32_t height = 0;
    ZelPixelFormat format = ZelPixelFormat::NONE;
    std::int32_t fullRangeFallback = 0;
    std::uint8_t* const* planes = nullptr;
    const std::int32_t* rowBytes = nullptr;
};

// Width, height and format unchanged; the range from the format, the fallback and the clip's
// color_range option; the range override from that option; colour matrix 2; no planes.
FrameRequest buildFrameRequest(std::int32_t width, std::int32_t height, ZelPixelFormat format,
                               std::int32_t fullRangeFallback, const NrOpenOptions& options,
                               FrameReadStrategy strategy);

// False for a size FFmpeg refuses (av_image_check_size2), format none, or a missing plane or
// zero stride among the planes the format needs (three for yuv420p, two for yuv420p10u, else one).
bool isValidFrameTarget(const FramePlanesTarget& target);

// ZELKOR_SYNC_FRAME_PIPELINE (default on) read once per process: true for the split pipeline.
bool syncFramePipelineEnabled();

// Reads frame frameIndex of the file into the host's buffer. An invalid request (size, format,
// missing planes) gives code 1 with empty texts; a failed frame or session allocation code 4;
// engine results pass through. A failed or skipped decode is not converted.
NrResult& NerithReadFrameToBuffer(NrResult& out, nr_file* file, const NrFileHeader& header,
                                  const NrOpenOptions& options, std::int32_t colourMatrix, std::int32_t frameIndex,
                                  const HostFrameFormat& frameFormat, std::uint8_t* const planes[8],
                                  const std::int32_t rowBytes[8], FrameReadStrategy strategy,
                                  std::uint16_t requestWord, std::mutex& decodeMutex, std::mutex& conversionMutex,
                                  ConversionSession** sessionSlot);

// The same read once the host format is resolved to an engine format and a range fallback.
NrResult& readFrameIntoPlanes(NrResult& out, nr_file* file, const NrOpenOptions& options, std::int32_t colourMatrix,
                              std::int32_t frameIndex, const FramePlanesTarget& target, FrameReadStrategy strategy,
                              std::uint16_t requestWord, const DecodingObjectLocks& locks);
