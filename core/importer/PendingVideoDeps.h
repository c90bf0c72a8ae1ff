#pragma once
// Declarations of functions that other parts of the importer provide; weak stand-ins live in
// PendingVideoDeps.cpp until those parts are in the library.
#include <cstdint>
#include <optional>

#include "foundation/PixelFormat.h"
#include "importer/hostsdk/HostPixelFormats.h"

ZelPixelFormat zelFormatForHostFormat(std::uint32_t hostFormat);
std::int32_t fullRangeForHostFormat(std::uint32_t hostFormat, std::int32_t fallback);
std::int32_t outputFullRange(ZelPixelFormat format, std::int32_t fallback, std::optional<std::int32_t> colorRange);
