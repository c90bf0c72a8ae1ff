// Sample buffers and plane sets, buffered-sample copies, layout descriptions and the Matroska
// duration tag.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include "engine/audio/AudioPlaneBuffers.h"
#include "engine/audio/AudioRead.h"
#include "engine/audio/AudioResampler.h"
#include "engine/audio/AudioStreamHeader.h"

namespace {

// Planar float keeps one plane per channel with 4 bytes a sample, which the size checks and casts
// below rely on.
AudioOutputFormat planarFloat(int channels, int rate) {
    AudioOutputFormat format;
    format.sampleFormat = AV_SAMPLE_FMT_FLTP;
    format.sampleRate = rate;
    av_channel_layout_default(&format.layout, channels);
    return format;
}

TEST(AudioSampleBuffer, ReallocateFromEmptyAndAgain) {
    AudioSampleBuffer buffer;
    const AudioOutputFormat format = planarFloat(6, 48000);
    ASSERT_TRUE(reallocate_audio_sample_buffer(&buffer, format, 1000).ok());
    ASSERT_NE(buffer.planes, nullptr);
    EXPECT_EQ(buffer.samples, 1000);
    // 6 channels of 1000 samples at 4 bytes need 24000 bytes; more is accepted because the
    // allocation may be padded.
    EXPECT_GE(buffer.bytes, 6 * 1000 * 4);
    // Writes the last sample of each plane, so a plane that is too short can be caught by a memory
    // checker.
    for (int c = 0; c < 6; ++c) reinterpret_cast<float*>(buffer.planes[c])[999] = 1.0f;
    // Asks again on a filled buffer, with a smaller size: samples must follow down to 50.
    ASSERT_TRUE(reallocate_audio_sample_buffer(&buffer, format, 50).ok());
    EXPECT_EQ(buffer.samples, 50);
    freeAudioSampleBuffer(buffer);
    EXPECT_EQ(buffer.planes, nullptr);
    // Freeing a second time must do no harm, which relies on the first call having cleared the
    // pointer.
    freeAudioSampleBuffer(buffer);
    EXPECT_EQ(buffer.bytes, 0);
}

TEST(AudioPlaneBuffers, FreeIsHarmlessOnEmptyAndClearsAFilledSet) {
    AudioPlaneBuffers empty;
    freeAudioPlaneBuffers(&empty);
    freeAudioPlaneBuffers(nullptr);
    AudioPlaneBuffers set;
    set.planeCount = 3;
    set.samplesPerPlane = 256;
    // The pointer array and each plane are separate libavutil allocations, and the set hands all
    // four to freeAudioPlaneBuffers.
    set.planes = static_cast<float**>(av_mallocz(sizeof(float*) * 3));
    for (int i = 0; i < 3; ++i) set.planes[i] = static_cast<float*>(av_mallocz(sizeof(float) * 256));
    freeAudioPlaneBuffers(&set);
    EXPECT_EQ(set.planes, nullptr);
    EXPECT_EQ(set.planeCount, 0);
    EXPECT_EQ(set.samplesPerPlane, 0);
    freeAudioPlaneBuffers(&set);
}

TEST(CopyBufferedSamples, CopiesUpToTheSmallerLimit) {
    float src0[8], src1[8], dst0[8] = {}, dst1[8] = {};
    for (int i = 0; i < 8; ++i) {
        src0[i] = static_cast<float>(i);
        src1[i] = static_cast<float>(10 + i);
    }
    std::uint8_t* src[2] = {reinterpret_cast<std::uint8_t*>(src0), reinterpret_cast<std::uint8_t*>(src1)};
    std::uint8_t* dst[2] = {reinterpret_cast<std::uint8_t*>(dst0), reinterpret_cast<std::uint8_t*>(dst1)};
    struct Case {
        std::int64_t dstOffset, dstLimit, srcOffset, srcLimit, copied;
    };
    // Offsets and limits count samples, not bytes. The number copied is the smaller of the room
    // left and the samples left: the first case has min(8 - 0, 8 - 5) = 3 and the second min(4 -
    // 2, 8 - 0) = 2. An offset equal to its limit copies nothing.
    for (const Case c : {Case{0, 8, 5, 8, 3}, Case{2, 4, 0, 8, 2}, Case{0, 8, 8, 8, 0}, Case{4, 4, 0, 8, 0}}) {
        // No source value is -1, so a sample written outside the expected range shows up.
        std::fill(std::begin(dst0), std::end(dst0), -1.0f);
        EXPECT_EQ(copyBufferedSamples(dst, c.dstOffset, c.dstLimit, src, c.srcOffset, c.srcLimit, 2, AV_SAMPLE_FMT_FLTP),
                  c.copied);
        for (std::int64_t i = 0; i < 8; ++i) {
            const bool written = i >= c.dstOffset && i < c.dstOffset + c.copied;
            EXPECT_EQ(dst0[i], written ? src0[c.srcOffset + i - c.dstOffset] : -1.0f) << i;
        }
        if (c.copied > 0) {
            EXPECT_EQ(dst1[c.dstOffset], src1[c.srcOffset]);
        }
    }
}

TEST(DescribeChannelLayout, NamesValidAndMarksInvalid) {
    AVChannelLayout stereo{};
    av_channel_layout_default(&stereo, 2);
    EXPECT_EQ(describeChannelLayout(&stereo), "stereo");
    EXPECT_EQ(describeChannelLayout(nullptr), "<invalid>");
}

TEST(DurationTag, TextsAndFallbackEntry) {
    struct Case {
        const char* text;
        std::int64_t micros;
    };
    // The first text is 3600 + 120 + 3.5 seconds. A comma serves as the decimal point, trailing
    // blanks are ignored, and digits past the sixth are cut, so .1234567 gives 123456. Minutes and
    // seconds must stay below 60, all three fields are required, and a point needs a digit after
    // it. An hour count of 2000000000 is refused too.
    for (const Case c : {Case{"01:02:03.5", 3723500000}, Case{"00:00:01,25 \t", 1250000},
                         Case{"0:0:0.1234567", 123456}, Case{"1:60:00", AV_NOPTS_VALUE},
                         Case{"1:00:60", AV_NOPTS_VALUE}, Case{"1:00", AV_NOPTS_VALUE},
                         Case{"1:00:00.", AV_NOPTS_VALUE}, Case{"1:00:00x", AV_NOPTS_VALUE},
                         Case{"2000000000:00:00", AV_NOPTS_VALUE}}) {
        EXPECT_EQ(parseDurationText(c.text), c.micros) << c.text;
    }

    AVDictionary* metadata = nullptr;
    // A null dictionary is how libavutil represents one without entries, and it gives no duration.
    EXPECT_EQ(parseDurationTag(metadata), AV_NOPTS_VALUE);
    av_dict_set(&metadata, "DURATION", "broken", 0);
    // The main tag cannot be parsed, so the entry with a language suffix is used, although its key
    // is in lower case.
    av_dict_set(&metadata, "duration-eng", "00:00:02.000000000", 0);
    EXPECT_EQ(parseDurationTag(metadata), 2000000);
    // Setting the key again replaces the broken text. Now that it can be read, the main tag wins
    // with 3 seconds over the 2 of the other entry.
    av_dict_set(&metadata, "DURATION", "00:00:03", 0);
    EXPECT_EQ(parseDurationTag(metadata), 3000000);
    av_dict_free(&metadata);
}

}  // namespace
