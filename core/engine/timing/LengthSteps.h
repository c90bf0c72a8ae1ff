#pragma once
// The steps a stream's length goes through: each names the containers it applies to (by their
// traits) and corrects what the steps before it found.
#include <cstddef>
#include <optional>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

// Which containers a step applies to: every one, those with (or without) a trait, or one container.
struct TraitKey {
    bool ContainerTraits::*trait = nullptr;
    bool required = true;
    std::optional<ContainerKind> kind = std::nullopt;

    bool holdsFor(const ContainerTraits& traits) const {
        if (kind) return traits.is(*kind);
        return trait == nullptr || traits.*trait == required;
    }
};

constexpr TraitKey everyContainer{};
constexpr TraitKey with(bool ContainerTraits::*trait) { return TraitKey{trait, true}; }
constexpr TraitKey without(bool ContainerTraits::*trait) { return TraitKey{trait, false}; }
constexpr TraitKey ofKind(ContainerKind kind) { return TraitKey{nullptr, true, kind}; }

template <typename Work>
struct LengthStep {
    TraitKey containers;
    NrResult (*apply)(Work& work);
};

// Applies the steps that hold for the file's container, in order; stops at the first failure.
template <typename Work, std::size_t count>
NrResult applyLengthSteps(const LengthStep<Work> (&steps)[count], Work& work) {
    for (const LengthStep<Work>& step : steps) {
        if (!step.containers.holdsFor(work.file->container)) continue;
        NrResult result = step.apply(work);
        if (!result.ok()) return result;
    }
    return NrResult();
}

// The open options ask for the length read from the packets whatever the container states.
inline bool accurateLengthAsked(const nr_file* file) {
    return file->options.accurate_duration && *file->options.accurate_duration;
}
