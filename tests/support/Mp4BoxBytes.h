#pragma once
// The top-level boxes of an MP4 file's bytes, for tests that cut or grow a file at a box's end.
#include <cstddef>
#include <string>
#include <vector>

namespace zeltest {

// Where each top-level box of an MP4 file's bytes ends (32-bit sizes; stops at a size below 8).
std::vector<std::size_t> topLevelBoxEnds(const std::string& bytes);

}  // namespace zeltest
