#pragma once
// The records one frame conversion works on. A decoding object converts on its own records; a
// conversion session on records of its own beside the source's stream. Conversion and the GPU
// converters take this view, never the whole object.
#include <cstdint>
#include <string>
#include <utility>

#include "engine/state/FilterGraphCache.h"
#include "engine/state/FrameConversionState.h"
#include "engine/state/NrOpenOptions.h"
#include "engine/state/VideoDecoderRecords.h"
#include "engine/state/VideoStreamFacts.h"
#include "foundation/NrResult.h"

struct AVBufferRef;
struct AVCodecContext;

// The picture a conversion works from: its stream's facts (copied, as the stream may go with its
// demuxer), the decoder that decoded it (null on a conversion session, which opens none) and the
// hardware it was decoded on.
struct ConversionSource {
    std::int32_t streamIndex = -1;
    VideoStreamFacts stream;
    const AVCodecContext* codecContext = nullptr;
    const AVBufferRef* deviceRef = nullptr;  // the device of the frames, null for software
    std::uint8_t hardwareDecodeActive = 0;
};

// Who converts, as the log lines name it: the decoding object whose frames are converted, the
// object converting them (that decoding object or a conversion session) and its NrFileRole.
struct ConversionIdentity {
    std::int32_t sourceId = 0;
    std::int32_t contextId = 0;
    std::int32_t role = 0;
};

// A view: it borrows every record from the object that converts and is passed by value.
struct ConversionContext {
    ConversionIdentity identity;
    const std::string& path;  // the file's path, for the titles of failed results
    const NrOpenOptions& options;
    ConversionSource source;
    FilterGraphCache (&filterGraphCaches)[2];  // CUDA scale graphs, then Vulkan graphs
    FrameConversionState& conversion;          // the object's own
    FrameRequestStatus& request;
    DecoderRunStatus& run;
    DecoderLogOnce& logs;
};

// The result of an unexpected failure of a conversion: its title names the file's path.
template <typename... Args>
NrResult nrUnknownError(const ConversionContext& context, fmt::format_string<Args...> format, Args&&... args) {
    return nrUnknownError(unexpectedFileIssueTitle(context.path), format, std::forward<Args>(args)...);
}
