// Open options applied to the header of the opened streams.
#include <gtest/gtest.h>

#include "engine/open/MediaFile.h"
#include "engine/audio/AudioStreamsOption.h"
#include "engine/state/NrFileRole.h"

namespace {

// The wanted side is multiplied by the other original side and divided by its own: 1920 * 2160 /
// 3840 = 1080. A result below one pixel (3 / 1000) is raised to 1. The last case has a product of
// 4,000,000,000, beyond 32 bits, yet gives an exact 80000.
TEST(OpenOptions, SizeFromOneSideKeepsTheShapeAndNeverOverflows) {
    EXPECT_EQ(scaledDimension(1920, 3840, 2160), 1080);
    EXPECT_EQ(scaledDimension(3, 1000, 1), 1);
    EXPECT_EQ(scaledDimension(2000000000, 2, 2000000000), INT32_MAX);  // 64-bit product, clamped
    EXPECT_EQ(scaledDimension(100000, 50000, 40000), 80000);
}

// The call changes the header it is given. With only a width set, the height follows the shape.
// The frames stay the same, so 240 of them last 10 s at 24 per second and 8 s at 30. The requested
// pixel format replaces the whole list of formats.
TEST(OpenOptions, AppliedToACopyOfTheHeader) {
    NrOpenOptions options;
    options.width = 1920;
    options.frame_rate = FilenameOptionFraction{30, 1};
    options.max_channels = 2;
    options.color_range = nrColorRangeLimited;
    options.pixel_format = 3;
    nr_file file(options);
    NrFileHeader header;
    header.width = 3840;
    header.height = 2160;
    header.frameRateNum = 24;
    header.frameRateDen = 1;
    header.durationMicros = 10000000;
    header.channels = 6;
    header.fullRange = 1;
    header.outputFormats = {1, 10};
    ASSERT_TRUE(applyOpenOptionsToHeader(&file, header).ok());
    EXPECT_EQ(header.height, 1080);
    EXPECT_EQ(header.durationMicros, 8000000);
    EXPECT_EQ(header.channels, 2);
    EXPECT_EQ(header.fullRange, 0);
    EXPECT_EQ(header.outputFormats, std::vector<std::int32_t>{3});

    // A range value outside the known ones is an error and not ignored. The message shows the path
    // without its `\\?\` prefix.
    NrOpenOptions badRange;
    badRange.color_range = 7;
    nr_file other(badRange);
    other.path = "\\\\?\\C:\\clip.mkv";
    const NrResult result = applyOpenOptionsToHeader(&other, header);
    EXPECT_EQ(result.code, nrError);
    EXPECT_EQ(result.message, "Zelkor unexpected issue with 'C:\\clip.mkv'");
    EXPECT_EQ(result.details, "Unhandled NrColorRangeOption option");
}

// The cap is applied when the nr_file is constructed, and values below it stay as they are. The
// audio mode is matched without regard to case.
TEST(OpenOptions, ThreadsFromAFileNameAreCapped) {
    NrOpenOptions options;
    options.threads = 100000;
    nr_file file(options);
    EXPECT_EQ(file.options.threads, maxThreadsOption);
    options.threads = 3;
    nr_file modest(options);
    EXPECT_EQ(modest.options.threads, 3);
    EXPECT_TRUE(audioModeDisabled([] { NrOpenOptions o; o.audio_mode = "DisAbled"; return o; }()));
    EXPECT_FALSE(audioModeDisabled(NrOpenOptions{}));
}

// Key 0 finds the header of stream 4, so keys count audio streams and not file streams. Naming a
// key twice yields two headers. With no audio streams, any key fails.
TEST(OpenOptions, AudioStreamSelectionMessages) {
    std::vector<NrFileHeader> headers(1);
    headers[0].audioStream = 4;
    NrResult out = validateAudioStreamsOption(headers, {0, 0}, "a.mkv");
    EXPECT_TRUE(out.ok());
    EXPECT_EQ(headers.size(), 2u);
    std::vector<NrFileHeader> none;
    out = validateAudioStreamsOption(none, {0}, "\\\\?\\a.mkv");
    EXPECT_EQ(out.message, "Unable to find audio stream 0 in file a.mkv");
    EXPECT_EQ(out.details, "Since the file has no audio streams, this key is not allowed");
    EXPECT_STREQ(nrFileRoleName(3), "conversion");
    EXPECT_STREQ(nrFileRoleName(9), "unknown");
}

}  // namespace
