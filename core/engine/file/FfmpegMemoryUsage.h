#pragma once
// Bytes held by FFmpeg objects, for the importer's memory estimate (0 for null).
#include <cstdint>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;

std::int64_t avcodec_memory_usage(const AVCodecContext* context);
std::int64_t avformat_memory_usage(const AVFormatContext* context);
std::int64_t av_frame_memory_usage(const AVFrame* frame);
