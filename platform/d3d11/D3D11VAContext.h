#pragma once
// FFmpeg's D3D11VA hardware context records, with the members the converter reads, and the device
// and frames contexts built by hand around the software device: FFmpeg here is built without
// D3D11VA, so av_hwdevice_ctx_alloc cannot make them and its transfer functions cannot run on them.
// Frames carry the texture in data[0] and the array slice in data[1], as FFmpeg's decoder hands
// them over; transferD3D11VAFrame moves pictures between such frames and system memory.
#include <cstdint>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "platform/d3d11/D3D11Api.h"

struct AVD3D11VADeviceContext {
    ID3D11Device* device;
    ID3D11DeviceContext* device_context;
    ID3D11VideoDevice* video_device;
    ID3D11VideoContext* video_context;
    void (*lock)(void* lock_ctx);
    void (*unlock)(void* lock_ctx);
    void* lock_ctx;
};

struct AVD3D11FrameDescriptor {
    ID3D11Texture2D* texture;
    std::intptr_t index;
};

struct AVD3D11VAFramesContext {
    ID3D11Texture2D* texture;  // the texture array every frame is a slice of
    UINT BindFlags;
    UINT MiscFlags;
    AVD3D11FrameDescriptor* texture_infos;
};

// A device context of type AV_HWDEVICE_TYPE_D3D11VA over a new software device. Its lock callbacks
// are a recursive mutex unless the caller sets lock, unlock and lock_ctx (then called with lock_ctx).
struct D3D11VADeviceOptions {
    void (*lock)(void*) = nullptr;
    void (*unlock)(void*) = nullptr;
    void* lock_ctx = nullptr;
};
AVBufferRef* createD3D11VADevice(const D3D11VADeviceOptions& options = {});

// The device record inside a device or frames context reference; null when it is not one of ours.
AVD3D11VADeviceContext* d3d11vaDeviceRecord(const AVBufferRef* deviceOrFrames);

// A frames context (format AV_PIX_FMT_D3D11) of `slices` NV12 or P010 slices, the texture sized
// width x height (a decoder's sizes are aligned: 1920 x 1088 for 1080 rows).
AVBufferRef* createD3D11VAFrames(AVBufferRef* device, AVPixelFormat softwareFormat, int width, int height,
                                 int slices, UINT bindFlags = D3D11_BIND_DECODER);

// Takes a free slice of the frames context into the frame (its width and height those of the
// texture until the caller sets the picture's); AVERROR(ENOMEM) when every slice is in use.
int getD3D11VAFrame(AVBufferRef* frames, AVFrame* frame);

// True when the frame is a D3D11 frame of a frames context built here.
bool isHandBuiltD3D11VAFrame(const AVFrame* frame);

// Upload (destination a D3D11 frame, source a frame of the frames context's software format) or
// download (source a D3D11 frame; an empty destination gets the software format and the source's
// picture size). The device lock is held around the device-context work. 0 or a negative AVERROR.
int transferD3D11VAFrame(AVFrame* destination, const AVFrame* source);
