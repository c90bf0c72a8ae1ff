#pragma once
// NrFileHeader: the description of one stream, or of the opened streams of a decoding object,
// as the engine fills it and the importer reads it. Headers are values.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/state/AudioOutputFormat.h"

struct NrFileHeader {
    std::uint8_t hasVideo = 0;
    std::int32_t videoStream = -1;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int64_t frameRateNum = 0;
    std::int64_t frameRateDen = 1;
    std::int64_t aspectNum = 1;
    std::int64_t aspectDen = 1;
    std::int32_t videoCodecId = 0;
    std::string videoCodecName;
    std::string pixelFormatName;
    std::uint8_t hasAlpha = 0;
    std::int64_t durationMicros = 0;
    std::int64_t startMicros = 0;
    std::int64_t firstTimestamp = 0;  // probed first timestamp, stream time base; 0 none
    std::int32_t frameCount = 0;
    std::vector<std::int32_t> outputFormats;  // ZelPixelFormat values
    std::string timecode;
    // The value of the stream's first metadata entry whose key begins with "encoder" in any letter
    // case; empty when there is none.
    std::string encoderTag;
    // The container announces alpha as a second picture beside each frame (its alpha_mode tag is
    // "1"), as VP8 and VP9 carry it.
    std::uint8_t alphaModeTagged = 0;
    std::uint8_t colourGiven = 0;
    std::int32_t colourPrimaries = 0;
    std::int32_t colourTransfer = 0;
    std::int32_t colourMatrix = 0;
    std::int32_t fullRange = 0;
    std::int32_t rotation = 0;
    std::uint8_t proresTagMissing = 0;

    std::uint8_t hasAudio = 0;
    std::int32_t audioStream = -1;
    std::int32_t sampleRate = 0;
    std::int32_t audioBitRate = 0;
    std::int32_t channels = 0;
    std::int64_t audioDurationMicros = 0;
    std::int64_t audioStartMicros = 0;
    std::int32_t sampleType = -1;  // 0 u8, 1 s16, 2 s32, 3 float, 4 double, -1 other
    std::string audioCodecName;
    std::int32_t audioCodecId = 0;
    AudioOutputFormat output;
};
