#pragma once
// Captures the process logger's records so tests can check what was logged.
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Logger.h"

namespace configtest {

struct CapturedLine {
    zlog::Severity severity;
    std::string function;
    std::string message;
};

// Creates the process logger at verbose level (once) with a capturing appender; returns lines
// logged since the last call.
std::vector<CapturedLine> takeLoggedLines();

}  // namespace configtest
