#pragma once
// Helpers of the decode tests: a log capture on the process logger, FFmpeg's own per-frame MD5s as
// the oracle, and opening a file's video decoder through the engine's interface.
#include <string>
#include <vector>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"
#include "support/FrameMd5.h"

namespace decodetest {

// Messages logged since the last call of takeLogLines (the logger accepts debug and below).
std::vector<std::string> takeLogLines();
// The logged lines that begin with the prefix.
std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, const std::string& prefix);

// MD5 (hex) of every frame of the first video stream, as FFmpeg's command line decodes it.
std::vector<std::string> ffmpegFrameMd5s(const std::string& path);
// MD5 (hex) of a decoded picture packed with alignment 1.
using zeltest::frameMd5;

std::string fixture(const char* name);
// Opens the file, finds its headers and opens its first video stream; asserts on failure.
nr_file* openVideo(const std::string& path, const NrOpenOptions& options = NrOpenOptions{});
// The frame readNextFrame delivered last.
const AVFrame* deliveredFrame(const nr_file* file);
// Reads frames until the end of the stream; the MD5 of each delivered frame, in order. Stops
// with an empty entry on a failed read.
std::vector<std::string> decodeAll(nr_file* file, int limit = 1 << 30);

}  // namespace decodetest
