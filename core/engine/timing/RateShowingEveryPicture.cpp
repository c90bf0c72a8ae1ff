#include "engine/timing/RateShowingEveryPicture.h"

#include <algorithm>
#include <numeric>

#include "engine/timing/StandardRateGrid.h"

namespace {

constexpr AVRational finestRate{240, 1};

bool positiveRate(AVRational rate) { return rate.num > 0 && rate.den > 0; }

// The grid whose period is the largest spacing every picture's offset from the first is a multiple
// of; {0, 1} when it is finer than the finest rate.
AVRational commonSpacingRate(const std::int64_t* times, std::int32_t count, AVRational timeBase) {
    std::int64_t spacing = 0;
    for (std::int32_t i = 1; i < count; ++i) spacing = std::gcd(spacing, times[i] - times[0]);
    if (spacing <= 0) return {0, 1};
    // A spacing longer than a second is cut into whole parts of at most a second each.
    const std::int64_t parts =
        std::max<std::int64_t>(1, (static_cast<std::int64_t>(timeBase.num) * spacing + timeBase.den - 1) / timeBase.den);
    AVRational rate{0, 1};
    if (!av_reduce(&rate.num, &rate.den, static_cast<std::int64_t>(timeBase.den) * parts,
                   static_cast<std::int64_t>(timeBase.num) * spacing, 0x7fffffff))
        return {0, 1};
    return positiveRate(rate) && av_cmp_q(rate, finestRate) <= 0 ? rate : AVRational{0, 1};
}

}  // namespace

bool rateShowsEveryPicture(std::int64_t* times, std::int32_t count, AVRational timeBase, AVRational rate) {
    if (times == nullptr || count < 1 || !positiveRate(timeBase) || !positiveRate(rate)) return false;
    if (!std::is_sorted(times, times + count)) std::sort(times, times + count);
    // Frame of an offset: offset * scale / period, to the nearest (halves away from zero).
    const __int128 period = static_cast<__int128>(timeBase.den) * rate.den;
    const __int128 scale = static_cast<__int128>(timeBase.num) * rate.num;
    __int128 lastFrame = -1;
    for (std::int32_t i = 0; i < count; ++i) {
        if (i > 0 && times[i] == times[i - 1]) continue;
        const __int128 offset = static_cast<__int128>(times[i]) - times[0];
        const __int128 frame = (offset * scale * 2 + period) / (period * 2);
        if (frame <= lastFrame) return false;
        lastFrame = frame;
    }
    return true;
}

AVRational rateShowingEveryPicture(std::int64_t* times, std::int32_t count, AVRational timeBase) {
    const AVRational none{0, 1};
    if (times == nullptr || count < 2 || !positiveRate(timeBase)) return none;
    std::sort(times, times + count);
    if (times[0] == times[count - 1]) return none;
    AVRational chosen = commonSpacingRate(times, count, timeBase);
    for (const AVRational standard : standardRatesAscending()) {
        if (standard.den != 1 || av_cmp_q(standard, finestRate) > 0) continue;
        if (positiveRate(chosen) && av_cmp_q(standard, chosen) >= 0) break;
        if (rateShowsEveryPicture(times, count, timeBase, standard)) {
            chosen = standard;
            break;
        }
    }
    return positiveRate(chosen) ? chosen : none;
}
