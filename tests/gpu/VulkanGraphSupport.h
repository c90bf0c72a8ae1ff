#pragma once
// Helpers of the Vulkan graph tests: a Vulkan device through the device cache, frames uploaded
// into a Vulkan frames context as a hardware decoder hands them over, and one frame run through
// a cache's current graph.
#include <memory>
#include <string>

extern "C" {
#include <libavutil/buffer.h>
}

#include "../engine_convert/ConvertTestSupport.h"
#include "engine/state/FilterGraphCache.h"

namespace vkgraphtest {

struct BufferDeleter {
    void operator()(AVBufferRef* ref) const { av_buffer_unref(&ref); }
};
using BufferPtr = std::unique_ptr<AVBufferRef, BufferDeleter>;

// A new Vulkan device, as a file gets one; null when none can be created.
BufferPtr vulkanDevice();

struct VulkanFrame {
    BufferPtr frames;
    convtest::FramePtr frame;  // null when the upload failed
};
// A frames context of the software frame's format and size, and the frame uploaded into it.
VulkanFrame upload(AVBufferRef* device, const AVFrame* software);

FrameRequest requestOf(int width, int height, ZelPixelFormat format);
// Sends the frame through the cache's current graph; the converted frame packed without
// padding, empty on failure.
std::string runCurrentGraph(FilterGraphCache& cache, const AVFrame* frame);

}  // namespace vkgraphtest
