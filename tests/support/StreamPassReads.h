#pragma once
// What the passes over an opened file's streams read other than once, from the counts the file's
// stream facts keep: the head of every stream of the clip's video demuxer and the tail of each
// stream named, each read by one pass, and all of them in one run of the passes.
#include <string>
#include <vector>

#include "engine/state/NrFile.h"

namespace zeltest {

// One line per fault ("head of stream 1 read 2 times", "2 runs of the passes"); empty when every
// head and each named tail was read exactly once, in one run.
std::string streamPassesReadOtherThanOnce(const nr_file* file, const std::vector<int>& tailStreams);

}  // namespace zeltest
