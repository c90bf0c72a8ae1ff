// The environment readers. The per-call readers are tested in this process; each read-once
// switch case runs in a process of its own with its environment set by CTest.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "foundation/EnvSwitches.h"
#include "support/TestSupport.h"

namespace {

// Checks how environment variables are turned into flags, numbers and strings. The first test sets
// one scratch variable to many spellings and asks the per-call readers again each time. The second
// compares the read-once switches with expected values from the environment, then changes the
// variables and asks again. That order matters: the first question must come before any change.
constexpr const char* kVar = "ZELTEST_ENV_SWITCH";

// Null removes the variable, which keeps unset apart from set but empty.
void setOrUnset(const char* value) {
    if (value == nullptr)
        ::unsetenv(kVar);
    else
        ::setenv(kVar, value, 1);
}

TEST(EnvSwitches, PerCallReaders) {
    const struct {
        const char* value;  // null: unset
        bool enabled;       // envFlagEnabled
        // envFlag falls back to its default only for an unset or empty value. The words 0, false,
        // off and no in any case give false and everything else gives true, even "disabled" or
        // "n". envFlagEnabled is the strict one: " 1" is false there but true here.
        bool flagDefaultTrue, flagDefaultFalse;
    } cases[] = {
        {nullptr, false, true, false}, {"", false, true, false},     {"1", true, true, true},
        {"TRUE", true, true, true},    {"Yes", true, true, true},    {"ON", true, true, true},
        {" 1", false, true, true},     {"2", false, true, true},     {"y", false, true, true},
        {"0", false, false, false},    {"00", false, true, true},    {"FALSE", false, false, false},
        {"Off", false, false, false},  {"no", false, false, false},  {"n", false, true, true},
        {"disabled", false, true, true}, {"enabled", false, true, true}, {"true ", false, true, true},
    };
    for (const auto& c : cases) {
        setOrUnset(c.value);
        const std::string shown = c.value ? std::string("\"") + c.value + "\"" : "unset";
        EXPECT_EQ(envFlagEnabled(kVar), c.enabled) << shown;
        EXPECT_EQ(envFlag(kVar, true), c.flagDefaultTrue) << shown;
        EXPECT_EQ(envFlag(kVar, false), c.flagDefaultFalse) << shown;
        // An unset variable and an empty one read the same here.
        EXPECT_EQ(getEnvString(kVar), c.value ? c.value : "") << shown;
    }
    ::unsetenv(kVar);
}

// Expected values come from ZELTEST_EXPECT_* set beside the switches by CTest; each read-once
// switch is then changed, which must not change what it answers.
TEST(EnvSwitchesReadOnce, AnswerForTheStartEnvironment) {
    // The switches keep their first answer for the life of the process, so an earlier reader would
    // fix it too soon.
    ZELTEST_REQUIRE_OWN_PROCESS();
    // The variable must be set, as its value goes straight into a string.
    const auto expectBool = [](const char* name) { return std::string(std::getenv(name)) == "1"; };
    EXPECT_EQ(perfVerboseEnabled(), expectBool("ZELTEST_EXPECT_PERF"));
    EXPECT_EQ(gpuConvertEnabled(), expectBool("ZELTEST_EXPECT_GPU_CONVERT"));
    EXPECT_EQ(adobePpixCacheEnabled(), expectBool("ZELTEST_EXPECT_PPIX"));
    EXPECT_EQ(hwExtraFrames(), std::atoi(std::getenv("ZELTEST_EXPECT_EXTRA_FRAMES")));
    EXPECT_EQ(requestedHwaccelMode(), std::string(std::getenv("ZELTEST_EXPECT_HWACCEL")));

    // Keeps the answers so that each flag can be set to its opposite below; a switch that read its
    // variable again would then show it.
    const bool perf = perfVerboseEnabled(), gpu = gpuConvertEnabled(), ppix = adobePpixCacheEnabled();
    const int extra = hwExtraFrames();
    const std::string hwaccel = requestedHwaccelMode();
    ::setenv("PERF_VERBOSE", perf ? "0" : "1", 1);
    ::setenv("ZELKOR_GPU_CONVERT", gpu ? "0" : "1", 1);
    ::setenv("ZELKOR_ADOBE_PPIX_CACHE", ppix ? "0" : "1", 1);
    ::setenv("ZELKOR_HW_EXTRA_FRAMES", "99", 1);
    ::setenv("ZELKOR_HWACCEL", "vulkan", 1);
    EXPECT_EQ(perfVerboseEnabled(), perf);
    EXPECT_EQ(gpuConvertEnabled(), gpu);
    EXPECT_EQ(adobePpixCacheEnabled(), ppix);
    EXPECT_EQ(hwExtraFrames(), extra);
    EXPECT_EQ(requestedHwaccelMode(), hwaccel);
}

}  // namespace
