// The format a video request is answered in, and the natural-format probe.
#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "importer/HostPixelFormatTable.h"
#include "importer/hostsdk/HostPixelFormats.h"

namespace {

using F = ZelPixelFormat;
constexpr std::int32_t asInt(F f) { return static_cast<std::int32_t>(f); }

}  // namespace

// Cases run down the order of precedence, and 0 in forced or natural means not set. The first case
// also carries a natural format and a single output format, so BGRA 8u can only come from the
// forced rule.
TEST(OutputFormatChoice, ForcedThenNaturalThenSingleThenRequested) {
    const std::int32_t one[] = {asInt(F::V210_422P10U)};
    const std::int32_t two[] = {asInt(F::YUV420P), asInt(F::BGRA_32)};
    // No case's own formats map to this 16-bit value, so getting it back proves the request was
    // passed through.
    const std::uint32_t requested = PrPixelFormat_BGRA_4444_16u;
    struct Case {
        const char* name;
        std::int32_t forced, natural, fullRange;
        std::span<const std::int32_t> formats;
        // A forced format that has no table row gives PrPixelFormat_Invalid; it does not fall back
        // to the request. Full range 1 turns natural YUV420P into the FullRange host format.
        std::uint32_t host;
    } cases[] = {
        {"forced wins", asInt(F::BGRA_32), asInt(F::YUV420P), 0, one, PrPixelFormat_BGRA_4444_8u},
        {"natural next", 0, asInt(F::YUV420P), 1, one, PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709_FullRange},
        {"single format", 0, 0, 0, one, PrPixelFormat_V210_422_10u_709},
        {"several formats keep the request", 0, 0, 0, two, requested},
        {"no formats keep the request", 0, 0, 0, {}, requested},
        {"format without a row", asInt(F::YUV422P10U), 0, 0, two, PrPixelFormat_Invalid},
    };
    for (const Case& c : cases) {
        OutputFormatChoice choice;
        choice.requestedHostFormat = requested;
        choice.forcedFormat = c.forced;
        choice.naturalFormat = c.natural;
        choice.fullRange = c.fullRange;
        choice.outputFormats = c.formats;
        EXPECT_EQ(chooseOutputHostFormat(choice), c.host) << c.name;
    }
}

// A settled format never touches the decoding object (here there is none to touch).
TEST(OutputFormatChoice, SettledFormatsAreNotProbed) {
    const std::int32_t one[] = {asInt(F::UYVY422)};
    const std::int32_t two[] = {asInt(F::YUV420P), asInt(F::BGRA_32)};
    std::mutex mutex;
    struct Case {
        const char* name;
        std::int32_t slot, forced;
        std::span<const std::int32_t> formats;
        std::int32_t natural;
    } cases[] = {
        {"single output format", 0, 0, one, 0},
        {"forced format", 0, asInt(F::BGRA_32), two, 0},
        {"slot already probed", asInt(F::VUYA), 0, two, asInt(F::VUYA)},
    };
    for (const Case& c : cases) {
        std::atomic<std::int32_t> slot{c.slot};
        OutputFormatChoice choice;
        choice.forcedFormat = c.forced;
        choice.outputFormats = c.formats;
        // Starts as an error so that nrOk shows the call resets the result even when it has
        // nothing to probe.
        NrResult result(nrError, "stale", "stale");
        selectOutputPixelFormat(result, nullptr, mutex, slot, choice);
        EXPECT_EQ(result.code, nrOk) << c.name;
        // Natural stays 0 for the single and forced cases; only a filled slot is copied into the
        // choice.
        EXPECT_EQ(choice.naturalFormat, c.natural) << c.name;
    }
    // Two formats, nothing forced and an empty slot leave no way round the probe, so the null file
    // now yields nrError, with both texts empty.
    std::atomic<std::int32_t> slot{0};
    OutputFormatChoice choice;
    choice.outputFormats = two;
    NrResult result;
    selectOutputPixelFormat(result, nullptr, mutex, slot, choice);
    EXPECT_EQ(result.code, nrError);
    EXPECT_TRUE(result.message.empty() && result.details.empty());
    // The error path must release the mutex too. The lock taken here is given back because a
    // std::mutex must not be destroyed while held.
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

