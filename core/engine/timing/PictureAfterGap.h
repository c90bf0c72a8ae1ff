#pragma once
// A recording with a drop-out: the picture after the gap follows the previous one by many frame
// periods. On the constant-rate frame grid the previous picture is held until the next one is
// due, as the ffmpeg command line's constant-rate output (-fps_mode cfr) holds it, rather than
// the two meeting at the midpoint of the gap.
#include <cstdint>

struct nr_file;

// The first timestamp (video time base) that presents the current picture when it follows the
// previous one by more than the grid's duplication threshold: the time of the first grid frame at
// which the constant-rate output shows it. AV_NOPTS_VALUE when the two are close enough to meet
// at their midpoint, or when the file has no frame rate. When the previous picture's duration
// (ticks, 0 unknown) reaches the current one, the file says it lasts until then (a variable-rate
// stream whose pictures lie on the grid): the current picture starts at its own nearest frame, as
// the constant-rate output places it when it knows the durations.
std::int64_t pictureAfterGapStart(const nr_file* file, std::int64_t previous, std::int64_t current,
                                  std::int64_t previousDuration);
