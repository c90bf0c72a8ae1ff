#pragma once
// The configuration tests read what was logged through the shared log capture, at verbose level.
#include "support/LogCapture.h"

namespace configtest {

using CapturedLine = zeltest::CapturedLine;

inline std::vector<CapturedLine> takeLoggedLines() { return zeltest::takeLoggedLines(zlog::verbose); }

}  // namespace configtest
