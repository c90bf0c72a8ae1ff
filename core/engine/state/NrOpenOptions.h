#pragma once
// NrOpenOptions: the per-file decoding options of a clip (from its file name and its clip
// configuration). Every decoding object keeps its own copy.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A fraction given in a file name, such as 24000d1001.
struct FilenameOptionFraction {
    std::int64_t num = 0;
    std::int64_t den = 1;
};

// Values of the color_range option.
enum NrColorRangeOption : std::int32_t {
    nrColorRangeLimitedDefault = 0,
    nrColorRangeFullDefault = 1,
    nrColorRangeLimited = 2,
    nrColorRangeFull = 3,
};

struct NrOpenOptions {
    std::optional<std::int32_t> width;
    std::optional<std::int32_t> height;
    std::optional<std::vector<std::int32_t>> audio_streams;
    std::optional<std::vector<std::int32_t>> video_streams;
    std::optional<bool> alpha;
    std::optional<std::int32_t> pixel_format;  // ZelPixelFormat
    std::optional<FilenameOptionFraction> frame_rate;
    std::optional<FilenameOptionFraction> aspect_ratio;
    std::optional<std::int32_t> sample_rate;
    std::optional<std::int32_t> threads;
    std::optional<std::int32_t> max_channels;
    std::optional<bool> proxy_compatibility;
    std::optional<bool> reset_first_timestamp;
    std::optional<bool> reduce_warnings;
    std::optional<std::int32_t> color_space;
    std::optional<std::int32_t> color_range;  // NrColorRangeOption
    std::optional<bool> accurate_duration;
    std::optional<bool> seeking_table;
    std::optional<bool> read_seek;
    std::optional<std::int32_t> seek_table_mode;
    std::optional<std::int32_t> conversion_threads;
    std::optional<bool> direct_convert;
    std::optional<std::string> hwaccel_mode;
    std::optional<std::string> audio_mode;
    std::int32_t gpu_decode_mode = 1;  // GpuDecodeMode: maximum
    // The sound keeps its own time line, placed against no picture: the clip was described so
    // (its file held no moving picture then) and keeps that description when opened again.
    bool sound_without_picture = false;
    bool report_gpu_decode_status = true;
};
