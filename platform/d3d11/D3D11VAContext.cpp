/*
 * Wraps a software device and a texture array in FFmpeg buffer references and lends the array's
 * slices out as frames. Each context sits inside an owner struct, which the buffer's free callback
 * deletes, and the context's free member marks it as built here. A frame's buffer holds a lease,
 * the lease holds the frames context, and that holds the device, so callers may drop their
 * references in any order. Slice bookkeeping is guarded by the frames mutex, while pixel transfers
 * go through a staging texture under the device lock.
 */
#include "platform/d3d11/D3D11VAContext.h"

#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
}

#include "platform/d3d11/D3D11SoftwareDevice.h"

namespace {

// context.hwctx points at record in the same object, and the default lock_ctx points at the object
// itself, so it has to stay at one address for its whole life.
struct DeviceOwner {
    AVHWDeviceContext context{};
    AVD3D11VADeviceContext record{};
    std::recursive_mutex mutex;
};

// descriptors and used are both indexed by slice number. The mutex guards used; the other members
// are set during creation and then left alone until the owner is freed.
struct FramesOwner {
    AVHWFramesContext context{};
    AVD3D11VAFramesContext record{};
    std::vector<AVD3D11FrameDescriptor> descriptors;
    std::mutex mutex;
    std::vector<bool> used;
};

// frames is a counted reference, and it is what keeps the plain owner pointer valid while the
// frame is in use.
struct SliceLease {
    AVBufferRef* frames;
    FramesOwner* owner;
    int slice;
};

// Marks contexts built here; FFmpeg never calls them (the contexts are freed by their buffers).
void handBuiltDevice(AVHWDeviceContext*) {}
void handBuiltFrames(AVHWFramesContext*) {}

void lockRecursive(void* context) { static_cast<DeviceOwner*>(context)->mutex.lock(); }
void unlockRecursive(void* context) { static_cast<DeviceOwner*>(context)->mutex.unlock(); }

void releaseIf(IUnknown* object) {
    if (object != nullptr) object->Release();
}

// Also cleans up when no buffer could be made around the owner. The video interfaces may be null
// here, and the device goes last, after the interfaces obtained from it.
void freeDevice(void* opaque, std::uint8_t*) {
    auto* owner = static_cast<DeviceOwner*>(opaque);
    releaseIf(owner->record.video_context);
    releaseIf(owner->record.video_device);
    releaseIf(owner->record.device_context);
    releaseIf(owner->record.device);
    delete owner;
}

void freeFrames(void* opaque, std::uint8_t*) {
    auto* owner = static_cast<FramesOwner*>(opaque);
    // The texture goes before device_ref, because that may be the last reference to the device
    // context.
    releaseIf(owner->record.texture);
    av_buffer_unref(&owner->context.device_ref);
    delete owner;
}

void returnSlice(void* opaque, std::uint8_t*) {
    auto* lease = static_cast<SliceLease*>(opaque);
    {
        // The lock ends with this block, before the frames reference is dropped: that unref may
        // delete the owner, and its mutex must not be held or touched by then.
        std::lock_guard lock(lease->owner->mutex);
        lease->owner->used[lease->slice] = false;
    }
    av_buffer_unref(&lease->frames);
    delete lease;
}

FramesOwner* framesOwnerOf(const AVBufferRef* frames) {
    if (frames == nullptr) return nullptr;
    auto* context = reinterpret_cast<AVHWFramesContext*>(frames->data);
    // Comparing the address of the marker function tells whether user_opaque really is a
    // FramesOwner; a frames context from elsewhere carries another value and yields null.
    if (context->free != handBuiltFrames) return nullptr;
    return static_cast<FramesOwner*>(context->user_opaque);
}

DXGI_FORMAT textureFormatFor(AVPixelFormat format) {
    if (format == AV_PIX_FMT_NV12) return DXGI_FORMAT_NV12;
    if (format == AV_PIX_FMT_P010LE) return DXGI_FORMAT_P010;
    return DXGI_FORMAT_UNKNOWN;
}

// Holds the record's lock for a scope, so each early return in the copy unlocks too. It keeps a
// reference to the record, which must outlive it.
class DeviceLock {
public:
    explicit DeviceLock(const AVD3D11VADeviceContext& record) : record_(record) {
        if (record_.lock != nullptr) record_.lock(record_.lock_ctx);
    }
    ~DeviceLock() {
        if (record_.unlock != nullptr) record_.unlock(record_.lock_ctx);
    }

private:
    const AVD3D11VADeviceContext& record_;
};

// One staging texture of the frames texture's size, mapped for the copy and released afterwards.
int copyThroughStaging(FramesOwner& owner, int slice, AVFrame* software, bool upload) {
    const AVD3D11VADeviceContext& device = *static_cast<AVD3D11VADeviceContext*>(owner.context.device_ctx->hwctx);
    D3D11_TEXTURE2D_DESC desc;
    owner.record.texture->GetDesc(&desc);
    D3D11_TEXTURE2D_DESC stagingDesc = desc;
    // The staging texture holds a single slice. Bind flags are cleared because Direct3D 11 does
    // not allow them on staging textures.
    stagingDesc.ArraySize = 1;
    stagingDesc.Usage = D3D11_USAGE_STAGING;
    stagingDesc.BindFlags = 0;
    stagingDesc.CPUAccessFlags = upload ? D3D11_CPU_ACCESS_WRITE : D3D11_CPU_ACCESS_READ;
    stagingDesc.MiscFlags = 0;
    // The picture may be smaller than the texture, as with 1080 rows in a 1088-row slice, but a
    // larger one would run past the mapped rows.
    if (software->width > int(desc.Width) || software->height > int(desc.Height)) return AVERROR(EINVAL);
    DeviceLock lock(device);
    ID3D11Texture2D* staging = nullptr;
    if (FAILED(device.device->CreateTexture2D(&stagingDesc, nullptr, &staging))) return AVERROR(ENOMEM);
    ID3D11DeviceContext* context = device.device_context;
    // The slice number doubles as the subresource index because the texture array has one mip
    // level. For a download the slice must reach the staging texture before it is mapped.
    if (!upload) context->CopySubresourceRegion(staging, 0, 0, 0, 0, owner.record.texture, UINT(slice), nullptr);
    D3D11_MAPPED_SUBRESOURCE mapped;
    if (FAILED(context->Map(staging, 0, upload ? D3D11_MAP_WRITE : D3D11_MAP_READ, 0, &mapped))) {
        staging->Release();
        return AVERROR(EIO);
    }
    // One row length serves both planes: chroma has half as many positions but two samples at
    // each. A P010 row of 1920 pixels is 3840 bytes either way.
    const std::size_t rowBytes = std::size_t(software->width) * (desc.Format == DXGI_FORMAT_P010 ? 2 : 1);
    auto* bytes = static_cast<std::uint8_t*>(mapped.pData);
    // Counted in texture rows, not picture rows: a 1080-row picture in a 1088-row texture has its
    // chroma at row 1088.
    std::uint8_t* chroma = bytes + std::size_t(mapped.RowPitch) * desc.Height;
    for (int row = 0; row < software->height; ++row) {
        std::uint8_t* mappedRow = bytes + std::size_t(row) * mapped.RowPitch;
        // The offset is signed because FFmpeg allows a negative linesize for pictures stored
        // bottom up.
        std::uint8_t* frameRow = software->data[0] + std::ptrdiff_t(row) * software->linesize[0];
        std::memcpy(upload ? mappedRow : frameRow, upload ? frameRow : mappedRow, rowBytes);
    }
    // Rounds up so that an odd height keeps its last chroma row: 1080 rows give 540, 1081 give
    // 541.
    for (int row = 0; row < (software->height + 1) / 2; ++row) {
        std::uint8_t* mappedRow = chroma + std::size_t(row) * mapped.RowPitch;
        std::uint8_t* frameRow = software->data[1] + std::ptrdiff_t(row) * software->linesize[1];
        std::memcpy(upload ? mappedRow : frameRow, upload ? frameRow : mappedRow, rowBytes);
    }
    // Has to precede the upload copy below, since Direct3D 11 does not let a mapped resource take
    // part in a copy.
    context->Unmap(staging, 0);
    if (upload) context->CopySubresourceRegion(owner.record.texture, UINT(slice), 0, 0, 0, staging, 0, nullptr);
    staging->Release();
    return 0;
}

}  // namespace

AVBufferRef* createD3D11VADevice(const D3D11VADeviceOptions& options) {
    auto* owner = new DeviceOwner;
    if (FAILED(createSoftwareD3D11Device(&owner->record.device, &owner->record.device_context))) {
        delete owner;
        return nullptr;
    }
    // The results of both queries are not checked: the device is still created when one fails,
    // with that pointer left null, so users of the record must test it.
    owner->record.device->QueryInterface(IID_ID3D11VideoDevice, reinterpret_cast<void**>(&owner->record.video_device));
    owner->record.device_context->QueryInterface(IID_ID3D11VideoContext,
                                                 reinterpret_cast<void**>(&owner->record.video_context));
    // The callbacks count only as a pair; with just one of them set, the caller's lock_ctx is
    // ignored too and the built-in mutex is used. That mutex is recursive, so a thread already
    // holding it can still call the transfer function.
    if (options.lock != nullptr && options.unlock != nullptr) {
        owner->record.lock = options.lock;
        owner->record.unlock = options.unlock;
        owner->record.lock_ctx = options.lock_ctx;
    } else {
        owner->record.lock = lockRecursive;
        owner->record.unlock = unlockRecursive;
        owner->record.lock_ctx = owner;
    }
    owner->context.type = AV_HWDEVICE_TYPE_D3D11VA;
    owner->context.hwctx = &owner->record;
    owner->context.free = handBuiltDevice;
    AVBufferRef* ref = av_buffer_create(reinterpret_cast<std::uint8_t*>(&owner->context), sizeof(AVHWDeviceContext),
                                        freeDevice, owner, 0);
    // av_buffer_create does not run the callback when it fails, so the owner is freed by hand.
    if (ref == nullptr) freeDevice(owner, nullptr);
    return ref;
}

AVD3D11VADeviceContext* d3d11vaDeviceRecord(const AVBufferRef* deviceOrFrames) {
    if (deviceOrFrames == nullptr) return nullptr;
    if (FramesOwner* frames = framesOwnerOf(deviceOrFrames))
        return static_cast<AVD3D11VADeviceContext*>(frames->context.device_ctx->hwctx);
    auto* device = reinterpret_cast<AVHWDeviceContext*>(deviceOrFrames->data);
    if (device->free != handBuiltDevice) return nullptr;
    return static_cast<AVD3D11VADeviceContext*>(device->hwctx);
}

AVBufferRef* createD3D11VAFrames(AVBufferRef* device, AVPixelFormat softwareFormat, int width, int height,
                                 int slices, UINT bindFlags) {
    AVD3D11VADeviceContext* record = d3d11vaDeviceRecord(device);
    const DXGI_FORMAT format = textureFormatFor(softwareFormat);
    if (record == nullptr || format == DXGI_FORMAT_UNKNOWN || width <= 0 || height <= 0 || slices <= 0) return nullptr;
    const D3D11_TEXTURE2D_DESC desc{UINT(width), UINT(height), 1, UINT(slices), format, {1, 0},
                                    D3D11_USAGE_DEFAULT, bindFlags, 0, 0};
    ID3D11Texture2D* texture = nullptr;
    if (FAILED(record->device->CreateTexture2D(&desc, nullptr, &texture))) return nullptr;
    auto* owner = new FramesOwner;
    owner->record.texture = texture;
    owner->record.BindFlags = bindFlags;
    // The list is complete before its address is taken below, and must not grow later:
    // texture_infos and the frames' buffers point into it.
    for (int i = 0; i < slices; ++i) owner->descriptors.push_back({texture, i});
    owner->record.texture_infos = owner->descriptors.data();
    owner->used.assign(slices, false);
    // The counted reference keeps the device alive; device_ctx is a plain pointer that relies on
    // it.
    owner->context.device_ref = av_buffer_ref(device);
    owner->context.device_ctx = reinterpret_cast<AVHWDeviceContext*>(device->data);
    owner->context.hwctx = &owner->record;
    owner->context.free = handBuiltFrames;
    owner->context.user_opaque = owner;
    owner->context.initial_pool_size = slices;
    owner->context.format = AV_PIX_FMT_D3D11;
    owner->context.sw_format = softwareFormat;
    owner->context.width = width;
    owner->context.height = height;
    AVBufferRef* ref = av_buffer_create(reinterpret_cast<std::uint8_t*>(&owner->context), sizeof(AVHWFramesContext),
                                        freeFrames, owner, 0);
    if (ref == nullptr || owner->context.device_ref == nullptr) {
        // Once a buffer exists, dropping it runs freeFrames; without one the owner is freed
        // directly. Doing both would free it twice.
        if (ref != nullptr) av_buffer_unref(&ref);
        else freeFrames(owner, nullptr);
        return nullptr;
    }
    return ref;
}

// Expects an empty frame, since its buffer references are overwritten without being released.
int getD3D11VAFrame(AVBufferRef* frames, AVFrame* frame) {
    FramesOwner* owner = framesOwnerOf(frames);
    if (owner == nullptr || frame == nullptr) return AVERROR(EINVAL);
    int slice = -1;
    {
        std::lock_guard lock(owner->mutex);
        // Picks the lowest free slice: with 0 and 2 in use, it takes 1. Finding and marking happen
        // under one lock, so two threads cannot get the same slice.
        for (std::size_t i = 0; i < owner->used.size() && slice < 0; ++i)
            if (!owner->used[i]) slice = int(i);
        if (slice < 0) return AVERROR(ENOMEM);
        owner->used[slice] = true;
    }
    auto* lease = new SliceLease{av_buffer_ref(frames), owner, slice};
    frame->buf[0] = av_buffer_create(reinterpret_cast<std::uint8_t*>(&owner->descriptors[slice]),
                                     sizeof(AVD3D11FrameDescriptor), returnSlice, lease, 0);
    frame->hw_frames_ctx = av_buffer_ref(frames);
    if (frame->buf[0] == nullptr || frame->hw_frames_ctx == nullptr || lease->frames == nullptr) {
        // If the buffer was never made, nothing else would give the slice back. Otherwise
        // av_frame_unref drops buf[0], which calls returnSlice itself.
        if (frame->buf[0] == nullptr) returnSlice(lease, nullptr);
        av_frame_unref(frame);
        return AVERROR(ENOMEM);
    }
    frame->data[0] = reinterpret_cast<std::uint8_t*>(owner->record.texture);
    // The slice number is stored as a pointer value, so slice 0 makes data[1] null; a null here
    // does not mean that the frame is empty.
    frame->data[1] = reinterpret_cast<std::uint8_t*>(std::intptr_t(slice));
    frame->format = AV_PIX_FMT_D3D11;
    frame->width = owner->context.width;
    frame->height = owner->context.height;
    return 0;
}

bool isHandBuiltD3D11VAFrame(const AVFrame* frame) {
    return frame != nullptr && frame->format == AV_PIX_FMT_D3D11 && framesOwnerOf(frame->hw_frames_ctx) != nullptr;
}

int transferD3D11VAFrame(AVFrame* destination, const AVFrame* source) {
    if (destination == nullptr || source == nullptr) return AVERROR(EINVAL);
    // The destination is tested first, so a copy between two D3D11 frames counts as an upload and
    // fails with EINVAL, as the source is not in the software format.
    if (isHandBuiltD3D11VAFrame(destination)) {
        FramesOwner* owner = framesOwnerOf(destination->hw_frames_ctx);
        if (source->format != owner->context.sw_format) return AVERROR(EINVAL);
        return copyThroughStaging(*owner, int(reinterpret_cast<std::intptr_t>(destination->data[1])),
                                  const_cast<AVFrame*>(source), true);
    }
    if (!isHandBuiltD3D11VAFrame(source)) return AVERROR(ENOSYS);
    FramesOwner* owner = framesOwnerOf(source->hw_frames_ctx);
    // A destination without buffers is allocated to fit; one that has them must match the format
    // and be at least as large as the source.
    if (destination->buf[0] == nullptr) {
        destination->format = owner->context.sw_format;
        destination->width = source->width;
        destination->height = source->height;
        const int allocated = av_frame_get_buffer(destination, 0);
        if (allocated < 0) return allocated;
    } else if (destination->format != owner->context.sw_format || destination->width < source->width ||
               destination->height < source->height) {
        return AVERROR(EINVAL);
    }
    // A larger destination passes the check above, but the copy is sized by the destination's own
    // width and height, not the source's.
    return copyThroughStaging(*owner, int(reinterpret_cast<std::intptr_t>(source->data[1])), destination, false);
}
