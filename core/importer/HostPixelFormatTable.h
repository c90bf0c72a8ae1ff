#pragma once
// The fixed table between the host's pixel format codes and the importer's output formats, and the
// rules that decide whether a delivered frame is full range.
#include <array>
#include <cstdint>
#include <optional>

#include "foundation/PixelFormat.h"

struct ZelkorPrivateData;
struct imStdParms;
struct HostPixelFormatIndexRecord;

// One row: an output format, the host code that carries it, and the full-range values (0 limited,
// 1 full) the code stands for.
struct HostPixelFormatRow {
    ZelPixelFormat zelFormat;
    std::uint32_t hostFormat;
    std::int32_t fullRangeValues[2];
    std::int32_t fullRangeValueCount;
    // The layout holds video-range samples whatever range it is chosen for (the host's 4:2:2 and
    // 4:4:4 layouts, which have no full-range twin): a full-range source is converted down.
    bool videoRangeSamples = false;

    bool standsForFullRange(std::int32_t fullRange) const {
        for (std::int32_t i = 0; i < fullRangeValueCount; ++i)
            if (fullRangeValues[i] == fullRange) return true;
        return false;
    }
};

// 13 rows, constant for the life of the library; every lookup takes the first matching row, so
// the order matters (the MPEG-2 4:2:0 codes come before the MPEG-4 ones).
extern const std::array<HostPixelFormatRow, 13> hostPixelFormatTable;

// yuv420p and yuv420p10u, yuv422p10u, p210422p10u, v210422p10u, vuya, uyvy422; every other format
// is RGB-like.
bool isYuvLikeFormat(ZelPixelFormat format);

// The output format of the first row with this host code; none when no row has it.
ZelPixelFormat zelFormatForHostFormat(std::uint32_t hostFormat);

// The host code of the first row of this format that stands for fullRange; PrPixelFormat_Invalid
// when none does (also for format none).
std::uint32_t hostFormatForZelFormat(ZelPixelFormat format, std::int32_t fullRange);

// The full-range value a host code stands for: its row's one value; the fallback for a code with
// no row or a YUV-like code that stands for both; 1 for an RGB-like code.
std::int32_t fullRangeForHostFormat(std::uint32_t hostFormat, std::int32_t fallback);

// Whether a frame of this format is delivered full range: the clip's color_range option decides
// when set (limited values 0 and 2, full values 1 and 3); otherwise formats whose host layouts hold
// video-range samples only are limited, other YUV-like formats take the fallback and RGB-like
// formats are full range.
std::int32_t outputFullRange(ZelPixelFormat format, std::int32_t fallback, std::optional<std::int32_t> colorRange);

// False for Premiere Pro ('PPro') and Media Encoder ('AME ') of major version 13 or lower; true for
// every other host and version.
bool hostPastVersion13(std::uint32_t hostApp, std::uint32_t majorVersion);
bool hostPastVersion13(const ZelkorPrivateData& data);

// imGetIndPixelFormat: writes the host format of output format `index` of the clip's main stream
// (at the stream's full range) into the record. imBadFile when the clip cannot be opened (the
// failure is shown to the user), imBadFormatIndex past the end of the list.
std::int32_t getIndPixelFormat(const imStdParms* stdParms, std::uint32_t index, HostPixelFormatIndexRecord* record,
                               ZelkorPrivateData* data);

#include "importer/OutputFormatChoice.h"
#include "importer/RenderNames.h"
