#pragma once
// A recording with a drop-out: the picture after the gap follows the previous one by many frame
// periods. On the frame grid the previous picture is held at every frame of the gap, up to the
// frame the next picture is nearest to, rather than the two meeting at the midpoint of the gap.
#include <cstdint>

struct nr_file;

// The first timestamp (video time base) that presents the current picture when it follows the
// previous one by more than the grid's duplication threshold: the time of the grid frame it is
// nearest to, or its own time when that frame's time comes after it. AV_NOPTS_VALUE when the two
// are close enough to meet at their midpoint, or when the file has no frame rate.
std::int64_t pictureAfterGapStart(const nr_file* file, std::int64_t previous, std::int64_t current);
// The earliest timestamp a picture at `current` answers: the time of the grid frame it is nearest
// to, or its own time when that frame's time comes after it. A frame before that one holds the
// picture before. AV_NOPTS_VALUE when the picture's frame is unknown.
std::int64_t pictureOwnFrameStart(const nr_file* file, std::int64_t current);
