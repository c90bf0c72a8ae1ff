#include "engine/timing/TimeJumpSearch.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int spreadSamples = 16;
// Past this many samples, and three for each forward threshold of the time the spread samples
// cover (a file whose times run on needs one to two), the search stops narrowing and answers that
// a jump may be there (the caller's full read then decides).
constexpr std::int64_t sampleFloor = 4096;
constexpr std::int64_t samplesPerForwardStep = 3;
// A file this short has every time read.
constexpr std::int64_t walkFileBytes = 1024 * 1024;
// A stretch whose times advance by less than this share of what its bytes hold at the typical
// rate may hide a jump back.
constexpr double shortfallShare = 1.0 / 3.0;
// The most pieces one stretch is cut into at once.
constexpr std::int64_t maxPieces = 64;

struct Stretch {
    TimedPosition from, to;
};

class Search {
public:
    Search(StreamTimeSource& source, const TimeJumpRules& rules) : source_(source), rules_(rules) {}

    TimeJumpSearchOutcome run() {
        const std::int64_t size = source_.size();
        if (size <= 0) return outcome_;
        if (size <= walkFileBytes) {
            outcome_.jump = walkFindsJump({0, AV_NOPTS_VALUE}, {size, rules_.endTime});
            return outcome_;
        }
        std::vector<TimedPosition> samples = spreadSamplesOver(size);
        if (samples.size() < 2) return outcome_;
        typicalTicksPerByte_ = typicalRate(samples);
        const std::int64_t steps = forwardStepsCovered(samples);
        // Where the glances would read about as much as the file holds (a stream whose seconds
        // hold fewer bytes than a glance reads), every time is read once instead.
        if (steps * (sampleBytes_ / outcome_.samples) >= size) {
            outcome_.jump = walkFindsJump({0, AV_NOPTS_VALUE}, {size, rules_.endTime});
            return outcome_;
        }
        sampleLimit_ = sampleFloor + samplesPerForwardStep * steps;
        std::vector<Stretch> pending;
        for (std::size_t i = samples.size() - 1; i > 0; --i) pending.push_back({samples[i - 1], samples[i]});
        while (!pending.empty() && !outcome_.jump) {
            const Stretch stretch = pending.back();
            pending.pop_back();
            outcome_.jump = examine(stretch, pending);
        }
        return outcome_;
    }

private:
    // The clock step between two times; with a wrapping clock the shorter way round.
    std::int64_t step(std::int64_t from, std::int64_t to) const {
        std::int64_t s = to - from;
        if (rules_.period == 0) return s;
        s = ((s % rules_.period) + rules_.period) % rules_.period;
        return s >= rules_.period / 2 ? s - rules_.period : s;
    }

    bool isJump(std::int64_t s) const { return s < -rules_.backward || s > rules_.forward; }

    TimedPosition sample(std::int64_t position) {
        ++outcome_.samples;
        const std::int64_t before = source_.bytesRead();
        const TimedPosition found = source_.timeAt(position);
        sampleBytes_ += source_.bytesRead() - before;
        return found;
    }

    // How many forward thresholds the time from the first spread sample to the last spans (the
    // steps forward between them).
    std::int64_t forwardStepsCovered(const std::vector<TimedPosition>& samples) const {
        if (rules_.forward <= 0) return 0;
        std::int64_t span = 0;
        for (std::size_t i = 1; i < samples.size(); ++i)
            span += std::max<std::int64_t>(step(samples[i - 1].time, samples[i].time), 0);
        return span / rules_.forward;
    }

    // Whether reading every time of a stretch of `bytes` whose times step by `s` reads no more than
    // the samples that would settle it: one per forward threshold of the step, or the samples that
    // cut it into `pieces`, each as many bytes as the samples so far read on average.
    bool cheaperToWalk(std::int64_t bytes, std::int64_t s, std::int64_t pieces) const {
        const std::int64_t perSample = outcome_.samples > 0 ? sampleBytes_ / outcome_.samples : 0;
        const std::int64_t settling = std::max(pieces - 1, rules_.forward > 0 ? s / rules_.forward : 0);
        return bytes <= settling * perSample;
    }

    std::vector<TimedPosition> spreadSamplesOver(std::int64_t size) {
        std::vector<TimedPosition> samples;
        for (int i = 0; i < spreadSamples; ++i) {
            const TimedPosition found = sample(size / spreadSamples * i);
            if (found.time != AV_NOPTS_VALUE && (samples.empty() || found.position > samples.back().position))
                samples.push_back(found);
        }
        if (rules_.endTime != AV_NOPTS_VALUE) samples.push_back({size, rules_.endTime});
        return samples;
    }

    // The median of the samples' time per byte (steps back counted as 0).
    double typicalRate(const std::vector<TimedPosition>& samples) const {
        std::vector<double> rates;
        for (std::size_t i = 1; i < samples.size(); ++i) {
            const std::int64_t bytes = samples[i].position - samples[i - 1].position;
            if (bytes <= 0) continue;
            const std::int64_t s = std::max<std::int64_t>(step(samples[i - 1].time, samples[i].time), 0);
            rates.push_back(static_cast<double>(s) / static_cast<double>(bytes));
        }
        if (rates.empty()) return 0.0;
        std::nth_element(rates.begin(), rates.begin() + static_cast<std::ptrdiff_t>(rates.size() / 2), rates.end());
        return rates[rates.size() / 2];
    }

    // A step forward longer than a jump, or one that falls well short of the stretch's bytes.
    bool mayHideJump(const Stretch& stretch, std::int64_t s) const {
        if (s > rules_.forward) return true;
        const double expected =
            typicalTicksPerByte_ * static_cast<double>(stretch.to.position - stretch.from.position);
        return expected - static_cast<double>(s) > static_cast<double>(rules_.backward) &&
               static_cast<double>(s) < expected * shortfallShare;
    }

    // True when the stretch holds a jump (or the search ran past its limits). Stretches still to
    // look at are pushed onto `pending`.
    bool examine(const Stretch& stretch, std::vector<Stretch>& pending) {
        const std::int64_t s = step(stretch.from.time, stretch.to.time);
        if (s < -rules_.backward) return true;
        if (!mayHideJump(stretch, s)) return false;
        const std::int64_t bytes = stretch.to.position - stretch.from.position;
        // A long step forward is cut into pieces that are each shorter than a jump when the times
        // run on; anything else is halved.
        const std::int64_t pieces =
            s > rules_.forward ? std::clamp<std::int64_t>((s + rules_.forward - 1) / rules_.forward, 2, maxPieces) : 2;
        if (cheaperToWalk(bytes, s, pieces)) return walkFindsJump(stretch.from, stretch.to);
        if (outcome_.samples >= sampleLimit_) return true;
        std::vector<Stretch> cut;
        TimedPosition from = stretch.from;
        for (std::int64_t i = 1; i < pieces; ++i) {
            const TimedPosition at = sample(stretch.from.position + bytes / pieces * i);
            if (at.time == AV_NOPTS_VALUE || at.position <= from.position || at.position >= stretch.to.position) continue;
            cut.push_back({from, at});
            from = at;
        }
        if (cut.empty()) return walkFindsJump(stretch.from, stretch.to);
        cut.push_back({from, stretch.to});
        pending.insert(pending.end(), cut.rbegin(), cut.rend());
        return false;
    }

    // Reads every time from one sample to the next and looks at each step.
    bool walkFindsJump(const TimedPosition& from, const TimedPosition& to) {
        outcome_.bytesWalked += to.position - from.position;
        std::int64_t last = from.time;
        bool jumped = false;
        source_.eachTime(from.position, to.position, [&](const TimedPosition& found) {
            if (last != AV_NOPTS_VALUE && isJump(step(last, found.time))) jumped = true;
            last = found.time;
            return !jumped;
        });
        if (!jumped && last != AV_NOPTS_VALUE && to.time != AV_NOPTS_VALUE) jumped = isJump(step(last, to.time));
        return jumped;
    }

    StreamTimeSource& source_;
    const TimeJumpRules& rules_;
    double typicalTicksPerByte_ = 0.0;
    std::int64_t sampleLimit_ = sampleFloor;
    std::int64_t sampleBytes_ = 0;  // what the samples read
    TimeJumpSearchOutcome outcome_;
};

}  // namespace

TimeJumpSearchOutcome searchTimeJump(StreamTimeSource& source, const TimeJumpRules& rules) {
    return Search(source, rules).run();
}
