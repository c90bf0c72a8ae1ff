#pragma once
// FFmpeg's command line run as an oracle on a media fixture: the same decode of the same file is
// asked for by many suites, each in its own process. Its standard output is kept beside the
// fixtures, keyed by the file's bytes, the arguments and the program, and read back instead of
// decoding again.
#include <string>
#include <vector>

#include "ProbeOracle.h"

// Runs argv (ffmpeg or ffprobe writing its answer to standard output) on the file at input, one of
// its arguments. When input lies in the fixtures folder (the one make_fixtures.sh stamps), a
// successful answer is kept there and later runs with the same key return it (status 0 and the
// output; the error output is not kept). Any other file is decoded every time.
ChildOutput runOracleChild(const std::vector<std::string>& argv, const std::string& input);
