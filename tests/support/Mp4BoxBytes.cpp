/*
 * Hops from box to box by their big-endian sizes: boxes of 24 and 100 bytes give the ends 24 and
 * 124.
 */
#include "support/Mp4BoxBytes.h"

namespace zeltest {

std::vector<std::size_t> topLevelBoxEnds(const std::string& bytes) {
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        std::size_t size = 0;
        for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
        if (size < 8) break;
        at += size;
        ends.push_back(at);
    }
    return ends;
}

}  // namespace zeltest
