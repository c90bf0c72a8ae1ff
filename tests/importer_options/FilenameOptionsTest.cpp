/*
 * Runs clip file names through applyFilenameOptions and checks which NrOpenOptions fields end up
 * set, which error text comes back and what is logged. Options sit between the first '!' of the
 * last path component and the .zelkor extension, as key=value pairs joined by '&'. Two tables
 * cover names that parse and names that fail, and describe() flattens the options into one line so
 * that an unexpected field shows up as well as a missing one. The remaining tests go below that
 * entry point, to the parse step, the stem, the single value parser and the name lists.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "importer/FilenameOptions.h"
#include "support/LogCapture.h"

namespace {

// The options that are set, in field order, as one line: "width=1920 frame_rate=24000/1001".
std::string describe(const NrOpenOptions& o) {
    // The order of the calls below fixes the order of the text, whatever order the name used. A
    // name with accurate_duration, color_range and reset_first_timestamp is therefore expected as
    // "reset_first_timestamp=1 color_range=3 accurate_duration=1". A new option field needs a call
    // here, or the tables cannot notice it.
    std::vector<std::string> parts;
    // An unset optional adds nothing, so "not given" stays distinct from a value of 0.
    const auto integer = [&](const char* name, const std::optional<std::int32_t>& v) {
        if (v) parts.push_back(fmt::format("{}={}", name, *v));
    };
    // Flags come out as 1 or 0, so a=2 and ad=-3 in a name both read back as 1.
    const auto flag = [&](const char* name, const std::optional<bool>& v) {
        if (v) parts.push_back(fmt::format("{}={}", name, *v ? 1 : 0));
    };
    // A list that is set but empty prints as "audio_streams=[]", while an unset one prints
    // nothing. The case "clip!as=.zelkor" depends on that difference.
    const auto list = [&](const char* name, const std::optional<std::vector<std::int32_t>>& v) {
        if (v) parts.push_back(fmt::format("{}=[{}]", name, fmt::join(*v, ",")));
    };
    // Numerator and denominator are printed as stored, without reducing them, so
    // 2147483647/2147483647 does not turn into 1/1.
    const auto fraction = [&](const char* name, const std::optional<FilenameOptionFraction>& v) {
        if (v) parts.push_back(fmt::format("{}={}/{}", name, v->num, v->den));
    };
    integer("width", o.width);
    integer("height", o.height);
    list("audio_streams", o.audio_streams);
    list("video_streams", o.video_streams);
    flag("alpha", o.alpha);
    integer("pixel_format", o.pixel_format);
    fraction("frame_rate", o.frame_rate);
    fraction("aspect_ratio", o.aspect_ratio);
    integer("sample_rate", o.sample_rate);
    integer("threads", o.threads);
    integer("max_channels", o.max_channels);
    flag("proxy_compatibility", o.proxy_compatibility);
    flag("reset_first_timestamp", o.reset_first_timestamp);
    flag("reduce_warnings", o.reduce_warnings);
    integer("color_space", o.color_space);
    integer("color_range", o.color_range);
    flag("accurate_duration", o.accurate_duration);
    flag("seeking_table", o.seeking_table);
    flag("read_seek", o.read_seek);
    integer("seek_table_mode", o.seek_table_mode);
    integer("conversion_threads", o.conversion_threads);
    flag("direct_convert", o.direct_convert);
    if (o.hwaccel_mode) parts.push_back("hwaccel_mode=" + *o.hwaccel_mode);
    if (o.audio_mode) parts.push_back("audio_mode=" + *o.audio_mode);
    // This field and report_gpu_decode_status are not optionals, so they are printed only when
    // they differ from 1 and true. Those must stay the defaults of NrOpenOptions, otherwise the
    // cases that expect an empty line fail.
    if (o.gpu_decode_mode != 1) parts.push_back(fmt::format("gpu_decode_mode={}", o.gpu_decode_mode));
    if (!o.report_gpu_decode_status) parts.push_back("report_gpu_decode_status=0");
    return fmt::format("{}", fmt::join(parts, " "));
}

// A file name and the describe() line it must produce; an empty line means that no option was set.
struct ValidCase {
    std::string name;
    std::string options;
};

// Covers names that must succeed, including those that carry no options. A '!' part before another
// extension, as in "clip!w=1920.mp4", is ignored and is not an error.
TEST(FilenameOptions, ValidNamesGiveTheirOptions) {
    // Numbers are read from the front and trailing text is dropped: " +12px" gives 12 and "29.97"
    // gives 29/1. A repeated key takes the last value, and an aspect ratio that is not positive
    // clears the option, so "ar=16d9&ar=0d1" leaves it unset. Threads above 64 become 64. A last
    // piece without '=' is skipped, as in "w=10&junk". BT_2100_PQ_RGB_FULL gives 14, its
    // zero-based place in the colorspace list, but pixel formats have codes of their own: argb is
    // listed first and gives 2.
    const std::vector<ValidCase> cases = {
        {"clip.mp4", ""},
        {"clip!w=1920.mp4", ""},
        {"clip.zelkor", ""},
        {"clip!.zelkor", ""},
        {"/media/a!w=5/clip!w=1920.ZELKOR", "width=1920"},
        {"C:\\media\\clip!w=1920&h=1080&fr=24000d1001.zelkor", "width=1920 height=1080 frame_rate=24000/1001"},
        {"\\\\?\\C:\\media\\clip!accurate_duration=1&color_range=full&reset_first_timestamp=1.zelkor",
         "reset_first_timestamp=1 color_range=3 accurate_duration=1"},
        {"clip!fr=29.97.zelkor", "frame_rate=29/1"},
        {"clip!fr=25.zelkor", "frame_rate=25/1"},
        {"clip!fr=2147483647d2147483647.zelkor", "frame_rate=2147483647/2147483647"},
        {"clip!ar=16d9.zelkor", "aspect_ratio=16/9"},
        {"clip!ar=0d1.zelkor", ""},
        {"clip!ar=4d-3.zelkor", ""},
        {"clip!ar=16d9&ar=0d1.zelkor", ""},
        {"clip!cr=tv.zelkor", "color_range=2"},
        {"clip!cr=limited&cs=BT_2100_PQ_RGB_FULL.zelkor", "color_space=14 color_range=2"},
        {"clip!pf=v210422p10u.zelkor", "pixel_format=9"},
        {"clip!pf=argb.zelkor", "pixel_format=2"},
        {"clip!w=10&.zelkor", "width=10"},
        {"clip!w=10&junk.zelkor", "width=10"},
        {"clip!w=1&w=2.zelkor", "width=2"},
        {"clip!w= +12px.zelkor", "width=12"},
        {"clip!w=2147483647.zelkor", "width=2147483647"},
        {"clip!t=8.zelkor", "threads=8"},
        {"clip!t=64.zelkor", "threads=64"},
        {"clip!t=65.zelkor", "threads=64"},
        {"clip!t=2147483647.zelkor", "threads=64"},
        {"clip!as=1,0,1&vs=0.zelkor", "audio_streams=[1,0,1] video_streams=[0]"},
        {"clip!as=.zelkor", "audio_streams=[]"},
        {"clip!as=2,.zelkor", "audio_streams=[2]"},
        {"clip!as=-1.zelkor", "audio_streams=[-1]"},
        {"clip!a=2&rft=0&ad=-3.zelkor", "alpha=1 reset_first_timestamp=0 accurate_duration=1"},
        {"clip!a=0.zelkor", "alpha=0"},
        {"clip!sr=48000.zelkor", "sample_rate=48000"},
    };
    for (const ValidCase& c : cases) {
        // Options and result are new for each row, because a value left over from one name would
        // show up in the description of the next.
        NrOpenOptions options;
        NrResult result;
        // The outcome is read from result here; the table of failing names checks the return value
        // instead.
        applyFilenameOptions(result, c.name, options);
        // EXPECT keeps the loop going after a bad row, so one run reports them all, each with its
        // file name.
        EXPECT_EQ(result.code, nrOk) << c.name << ": " << result.message;
        EXPECT_EQ(describe(options), c.options) << c.name;
    }
}

// A file name with the exact message and details that its failure must leave in the result.
struct InvalidCase {
    std::string name;
    std::string message;
    std::string details;
};

// Covers names that must fail. An unknown key gets the list of allowed names as details; a bad
// value gets the reason in brackets, with details only for fractions, formats, colorspaces and
// color ranges.
TEST(FilenameOptions, BadNamesFailNamingTheOption) {
    // Only these three long names are advertised, although short keys such as w, h and fr are
    // accepted too.
    const std::string allowed = "Allowed properties are: accurate_duration, color_range, reset_first_timestamp";
    // Shared by frame rate and aspect ratio, whose values have the same form.
    const std::string fraction = "A valid fractional number can be either an integer (ex: 24) or a fraction (ex: 24000d1001)";
    const std::vector<InvalidCase> cases = {
        {"clip!width=1920.zelkor", "Tried to set unknown filename property 'width' in file clip!width=1920.zelkor", allowed},
        {"clip!a&w=5.zelkor", "Tried to set unknown filename property 'a&w' in file clip!a&w=5.zelkor", allowed},
        {"clip!x!w=3.zelkor", "Tried to set unknown filename property 'x!w' in file clip!x!w=3.zelkor", allowed},
        {"clip!=5.zelkor", "Tried to set unknown filename property '' in file clip!=5.zelkor", allowed},
        {"clip!W=5.zelkor", "Tried to set unknown filename property 'W' in file clip!W=5.zelkor", allowed},
        {"clip!proxy_compatibility=1.zelkor",
         "Tried to set unknown filename property 'proxy_compatibility' in file clip!proxy_compatibility=1.zelkor", allowed},
        {"\\\\?\\C:\\m\\clip!zz=1.zelkor", "Tried to set unknown filename property 'zz' in file C:\\m\\clip!zz=1.zelkor",
         allowed},
        {"clip!w=0.zelkor", "Failed to parse value for filename option 'w=0' ('0' must be a positive integer) in file clip!w=0.zelkor", ""},
        {"clip!h=-5.zelkor", "Failed to parse value for filename option 'h=-5' ('-5' must be a positive integer) in file clip!h=-5.zelkor", ""},
        {"clip!t=0.zelkor", "Failed to parse value for filename option 't=0' ('0' must be a positive integer) in file clip!t=0.zelkor", ""},
        {"clip!sr=-48000.zelkor",
         "Failed to parse value for filename option 'sr=-48000' ('-48000' must be a positive integer) in file clip!sr=-48000.zelkor", ""},
        {"clip!w=2147483648.zelkor",
         "Failed to parse value for filename option 'w=2147483648' (couldn't parse '2147483648' as an integer) in file clip!w=2147483648.zelkor",
         ""},
        {"clip!w=99999999999999999999999.zelkor",
         "Failed to parse value for filename option 'w=99999999999999999999999' (couldn't parse '99999999999999999999999' as an integer) in file clip!w=99999999999999999999999.zelkor",
         ""},
        {"clip!as=-2147483649.zelkor",
         "Failed to parse value for filename option 'as=-2147483649' (couldn't parse '-2147483649' as an integer) in file clip!as=-2147483649.zelkor",
         ""},
        {"clip!w=.zelkor", "Failed to parse value for filename option 'w=' (couldn't parse '' as an integer) in file clip!w=.zelkor", ""},
        {"clip!a=yes.zelkor", "Failed to parse value for filename option 'a=yes' (couldn't parse 'yes' as an integer) in file clip!a=yes.zelkor", ""},
        {"clip!as=1,,2.zelkor", "Failed to parse value for filename option 'as=1,,2' (couldn't parse '' as an integer) in file clip!as=1,,2.zelkor", ""},
        {"clip!as=,1.zelkor", "Failed to parse value for filename option 'as=,1' (couldn't parse '' as an integer) in file clip!as=,1.zelkor", ""},
        {"clip!fr=0d1.zelkor", "Failed to parse value for filename option 'fr=0d1' ('0d1' must be a positive fractional number) in file clip!fr=0d1.zelkor", fraction},
        {"clip!fr=24d0.zelkor", "Failed to parse value for filename option 'fr=24d0' ('24d0' must be a positive fractional number) in file clip!fr=24d0.zelkor", fraction},
        {"clip!fr=24dx.zelkor", "Failed to parse value for filename option 'fr=24dx' (couldn't parse '24dx' as a fractional number) in file clip!fr=24dx.zelkor", fraction},
        {"clip!ar=3000000000d1.zelkor",
         "Failed to parse value for filename option 'ar=3000000000d1' (couldn't parse '3000000000d1' as a fractional number) in file clip!ar=3000000000d1.zelkor",
         fraction},
        {"clip!pf=BGRA.zelkor", "Failed to parse value for filename option 'pf=BGRA' ('BGRA' is not a supported video format) in file clip!pf=BGRA.zelkor",
         "Supported video formats are argb, bgra, yuv420p, bgra64, yuv420p10u, yuv422p10u, p210422p10u, v210422p10u, vuya, uyvy422"},
        {"clip!cs=bt_709.zelkor", "Failed to parse value for filename option 'cs=bt_709' ('bt_709' is not a supported colorspace) in file clip!cs=bt_709.zelkor",
         "Supported colorspaces are SRGB, BT_601_NTSC, BT_601_PAL, BT_709, BT_709_RGB, BT_709_RGB_FULL, BT_2020, BT_2020_RGB, "
         "BT_2020_RGB_FULL, BT_2100_HLG, BT_2100_HLG_RGB, BT_2100_HLG_RGB_FULL, BT_2100_PQ, BT_2100_PQ_RGB, BT_2100_PQ_RGB_FULL, "
         "DCDMZYX, SONY_SLOG2, SONY_2020_SLOG3, SONY_CINE_SLOG3, SONY_SLOG3"},
        {"clip!cr=pc.zelkor", "Failed to parse value for filename option 'cr=pc' ('pc' is not a supported color range) in file clip!cr=pc.zelkor",
         "Supported color ranges are limited, tv, full"},
        // Texts from the name never carry a raw quote or line break into a log line.
        {"clip!k\"\ney=1.zelkor", "Tried to set unknown filename property 'k\\\"\\ney' in file clip!k\\\"\\ney=1.zelkor", allowed},
        {"dir\"\r\n/clip!pf=x\"\ny.zelkor",
         "Failed to parse value for filename option 'pf=x\\\"\\ny' ('x\\\"\\ny' is not a supported video format) in file dir\\\"\\r\\n/clip!pf=x\\\"\\ny.zelkor",
         "Supported video formats are argb, bgra, yuv420p, bgra64, yuv420p10u, yuv422p10u, p210422p10u, v210422p10u, vuya, uyvy422"},
    };
    for (const InvalidCase& c : cases) {
        NrOpenOptions options;
        // Set before the call so that the check below proves two things: nothing from the failing
        // name was written, and what the caller had already set was not reset.
        options.sample_rate = 44100;
        NrResult result;
        // The call sits inside the macro and fills result, so it has to come before the
        // comparisons of message and details.
        EXPECT_EQ(applyFilenameOptions(result, c.name, options).code, nrError) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        EXPECT_EQ(result.details, c.details) << c.name;
        EXPECT_EQ(describe(options), "sample_rate=44100") << c.name << ": nothing is applied after a failure";
    }
}

// The third option fails here after two good ones, which shows that applying is all or nothing:
// neither w=5 nor h=7 may reach the options.
TEST(FilenameOptions, OptionsBeforeAFailureAreNotApplied) {
    NrOpenOptions options;
    NrResult result;
    applyFilenameOptions(result, "clip!w=5&h=7&fr=0.zelkor", options);
    EXPECT_EQ(result.code, nrError);
    EXPECT_EQ(describe(options), "");

    // The parse step behaves differently: it keeps the values read before the failure in its
    // output. A caller must look at the result before using the list.
    std::vector<FilenameOptionValue> parsed;
    parseFilenameOptions(result, "clip!w=5&h=7&fr=0.zelkor", parsed);
    // ASSERT stops the test here on a wrong size, since the lines below index both elements.
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].id, filenameOptionWidth);
    EXPECT_EQ(parsed[1].id, filenameOptionHeight);
}

TEST(FilenameOptions, InnerFailureIsLoggedBeforeTheOuterOne) {
    // Throws away lines logged by earlier tests in the same process, which would otherwise spoil
    // the exact count below.
    zeltest::takeLoggedLines(zlog::debug);
    NrOpenOptions options;
    NrResult result;
    applyFilenameOptions(result, "clip!pf=BGRA.zelkor", options);
    const auto lines = zeltest::takeLoggedLines(zlog::debug);
    // Each of the two levels logs its message and then its details. The value parser comes first
    // with the bare reason, then the option level with the key and file name added, which makes 2
    // x 2 lines.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].message, "'BGRA' is not a supported video format");
    // rfind with position 0 can only match at the start, so this is a "begins with" test.
    EXPECT_EQ(lines[1].message.rfind("Supported video formats are argb", 0), 0u);
    EXPECT_EQ(lines[2].message, result.message);
    EXPECT_EQ(lines[3].message, result.details);
    for (const auto& line : lines) EXPECT_EQ(line.severity, zlog::error);

    // A capped value is not a failure: it leaves one warning with the number that was asked for.
    // The lines of the failure above were already taken, so they are not counted again.
    applyFilenameOptions(result, "clip!t=500.zelkor", options);
    const auto capped = zeltest::takeLoggedLines(zlog::debug);
    ASSERT_EQ(capped.size(), 1u);
    EXPECT_EQ(capped[0].severity, zlog::warning);
    EXPECT_EQ(capped[0].message, "threads option 500 capped to 64");
}

// The stem is the last path component without its extension, which is matched in any case. It is
// empty when the name does not end in .zelkor: "zelkor" has no dot, and in "/x.zelkor/clip" only
// the directory has the extension.
TEST(FilenameOptions, StemAndValueParsers) {
    EXPECT_EQ(filenameOptionsStem("/a.b/clip!w=1.Zelkor"), "clip!w=1");
    EXPECT_EQ(filenameOptionsStem("clip.zelkor.mp4"), "");
    EXPECT_EQ(filenameOptionsStem("zelkor"), "");
    EXPECT_EQ(filenameOptionsStem("/x.zelkor/clip"), "");

    NrResult result;
    // Taking the type from the field keeps this test valid if the set of value types changes.
    decltype(FilenameOptionValue::value) value;
    // 9 is no known value type; the parser must report that as an error instead of leaving the
    // value unset in silence.
    EXPECT_EQ(parseFilenamePropertyValue(result, "1", 9, value).code, nrError);
    EXPECT_EQ(result.message, "Zelkor unexpected issue");
    EXPECT_EQ(result.details, "Tried to parse value with invalid type 9");

    // Same names and order as in the "Allowed properties are" text that the failing names expect.
    EXPECT_EQ(acceptedFilenamePropertyNames(),
              (std::vector<std::string>{"accurate_duration", "color_range", "reset_first_timestamp"}));
    // Matches the 20 names listed in the "Supported colorspaces are" text above.
    EXPECT_EQ(filenameColorSpaceNames().size(), 20u);
}

}  // namespace
