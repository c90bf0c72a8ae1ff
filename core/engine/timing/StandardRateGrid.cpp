#include "engine/timing/StandardRateGrid.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// In ascending order, so that the first grid found is the coarsest.
constexpr AVRational standardRateList[] = {{24000, 1001}, {24, 1},  {25, 1},     {30000, 1001}, {30, 1},
                                        {48, 1},       {50, 1},  {60000, 1001}, {60, 1},     {100, 1},
                                        {120000, 1001}, {120, 1}, {240000, 1001}, {240, 1}};
constexpr std::span<const AVRational> standardRates{standardRateList};
constexpr std::int32_t standardRateCount = static_cast<std::int32_t>(std::size(standardRateList));

// A frame of at least four ticks is matched within one tick: the writer's rounding, also of a sum
// of rounded durations. A shorter frame (240 fps on a 1/600 clock spans 2.5 ticks) is matched
// within half a tick, each time rounded to its nearest tick; below two ticks any time would match.
constexpr std::int32_t minimumTicksPerFrame = 2;
constexpr std::int32_t wholeTickToleranceFrom = 4;
// Rates closer than this (relative) are one rate and its 1001 sibling.
constexpr double siblingSpread = 0.002;

bool rateStated(AVRational rate) { return rate.num > 0 && rate.den > 0; }

double relativeGap(AVRational a, AVRational b) { return std::fabs(av_q2d(a) / av_q2d(b) - 1.0); }

}  // namespace

std::span<const AVRational> standardRatesAscending() { return standardRates; }

bool isStandardRate(AVRational rate) {
    return rateStated(rate) && std::any_of(standardRates.begin(), standardRates.end(),
                                       [&](AVRational standard) { return av_cmp_q(standard, rate) == 0; });
}

// How far, in ticks summed over the pictures, the times lie from the rate's grid; negative when
// they do not lie on it (see timesLieOnRateGrid).
double distanceFromRateGrid(std::int64_t* times, std::int32_t count, AVRational timeBase, AVRational rate) {
    if (times == nullptr || count < 1 || !rateStated(timeBase) || !rateStated(rate)) return -1.0;
    if (!std::is_sorted(times, times + count)) std::sort(times, times + count);
    // One frame spans period / scale ticks.
    const __int128 period = static_cast<__int128>(timeBase.den) * rate.den;
    const __int128 scale = static_cast<__int128>(timeBase.num) * rate.num;
    if (period < scale * minimumTicksPerFrame) return -1.0;
    // Twice the distance allowed, in ticks times scale.
    const __int128 doubleTolerance = period < scale * wholeTickToleranceFrom ? scale : scale * 2;
    __int128 lastFrame = -1;
    double total = 0.0;
    for (std::int32_t i = 0; i < count; ++i) {
        const __int128 offset = static_cast<__int128>(times[i]) - times[0];
        // The nearest frame, and the distance to it in ticks times scale.
        const __int128 frame = (offset * scale * 2 + period) / (period * 2);
        __int128 distance = offset * scale - frame * period;
        if (distance < 0) distance = -distance;
        if (distance * 2 > doubleTolerance || frame <= lastFrame) return -1.0;
        lastFrame = frame;
        total += static_cast<double>(distance) / static_cast<double>(scale);
    }
    return total;
}

bool timesLieOnRateGrid(std::int64_t* times, std::int32_t count, AVRational timeBase, AVRational rate) {
    return distanceFromRateGrid(times, count, timeBase, rate) >= 0.0;
}

std::int64_t framesLeftOutOnRateGrid(std::int64_t* times, std::int32_t count, AVRational timeBase, AVRational rate) {
    if (count < 2 || !timesLieOnRateGrid(times, count, timeBase, rate)) return -1;
    // Sorted now, no two on one frame: the last time's nearest frame counts the frames spanned.
    const __int128 period = static_cast<__int128>(timeBase.den) * rate.den;
    const __int128 scale = static_cast<__int128>(timeBase.num) * rate.num;
    const __int128 offset = static_cast<__int128>(times[count - 1]) - times[0];
    return static_cast<std::int64_t>((offset * scale * 2 + period) / (period * 2) - (count - 1));
}

AVRational standardRateOfTimes(std::int64_t* times, std::int32_t count, AVRational timeBase, AVRational stated) {
    const AVRational none{0, 1};
    if (count < 2) return none;
    std::int32_t found = 0;
    while (found < standardRateCount && !timesLieOnRateGrid(times, count, timeBase, standardRates[found])) ++found;
    if (found == standardRateCount) return none;
    AVRational chosen = standardRates[found];
    // A short stretch of coarse times may lie on a rate and its 1001 sibling: the nearer grid, and
    // where both are as near, the one nearer the stated rate.
    if (found + 1 < standardRateCount && relativeGap(standardRates[found + 1], chosen) < siblingSpread) {
        const AVRational sibling = standardRates[found + 1];
        const double chosenDistance = distanceFromRateGrid(times, count, timeBase, chosen);
        const double siblingDistance = distanceFromRateGrid(times, count, timeBase, sibling);
        const bool siblingNearerStated =
            rateStated(stated) && relativeGap(sibling, stated) < relativeGap(chosen, stated);
        if (siblingDistance >= 0.0 &&
            (siblingDistance < chosenDistance || (siblingDistance == chosenDistance && siblingNearerStated)))
            chosen = sibling;
    }
    if (rateStated(stated) && av_cmp_q(stated, chosen) < 0 && relativeGap(stated, chosen) >= siblingSpread &&
        timesLieOnRateGrid(times, count, timeBase, stated))
        return none;
    return chosen;
}
