#pragma once
// Captures the process logger's records so that tests can check what was logged.
#include <string>
#include <vector>

#include "foundation/Logger.h"

namespace zeltest {

struct CapturedLine {
    zlog::Severity severity;
    std::string function;
    std::string message;
};

// Creates the process logger once, at the given maximum severity, with a capturing appender, and
// returns the records logged since the last call. A program passes the same severity every time.
std::vector<CapturedLine> takeLoggedLines(zlog::Severity loggerMaximum);

// The messages alone of takeLoggedLines.
std::vector<std::string> takeLoggedMessages(zlog::Severity loggerMaximum);

}  // namespace zeltest
