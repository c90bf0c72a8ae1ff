/*
 * Reads the file's head once, cut to the file's size when that is smaller, and hands it to the
 * container's test.
 */
#include "engine/file/FinishedEndMark.h"

#include <algorithm>
#include <vector>

bool fileEndsFinished(FinishedEndTest test, const FileByteReader& file, std::int64_t size) {
    if (test == nullptr || size <= 0) return false;
    std::vector<unsigned char> head(static_cast<std::size_t>(std::min<std::int64_t>(size, finishedEndHeadBytes)));
    return file(0, head.data(), head.size()) && test(file, head, size);
}
