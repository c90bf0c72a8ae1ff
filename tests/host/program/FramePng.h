#pragma once
// Writes a delivered host frame as a PNG picture (FFmpeg's PNG encoder), so a person can look at it.
#include "host/SimHost.h"

#include <string>

namespace simhost {

// False with a one-line reason when the frame's format cannot be shown or the file not written.
bool writeFramePng(const SimFrame& frame, const std::string& path, std::string& error);

}  // namespace simhost
