/*
 * Turns a decoded Direct3D 11 texture into pixels in the caller's memory and answers with a text
 * naming the road taken or the reason for refusing. A converter slot is leased first, then the
 * input is checked, the device locked, and one function per output kind picks a road from the
 * sizes and the texture format. The roads keep their GPU objects in the slot for the next frame,
 * so device and sizes are compared before reuse. Results reach the CPU through staging or
 * read-back resources. A refused or failed step ends the attempt: no road here falls back to
 * another.
 */
#include "engine/convert/D3D11ConversionPaths.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
}

#include "engine/convert/RowCopy.h"
#include "engine/state/FrameRequest.h"
#include "foundation/EnvSwitches.h"
#include "gpu/D3D11ComputeShaders.h"
#include "gpu/D3D11ConverterPool.h"
#include "gpu/D3D11DeviceLockGuard.h"
#include "gpu/D3D11Nv12Copy.h"
#include "gpu/D3D11VideoProcessor.h"

namespace {

// The ByteWidth of a Direct3D 11 buffer is a 32-bit UINT, so byte counts are worked out in 64 bits
// and held against this limit before they are narrowed.
constexpr std::uint64_t kMaxBufferBytes = 0xFFFFFFFFull;

// The state of one conversion, handed by reference to each road. Slot, plan, frame and request are
// borrowed and must outlive the call, while input is held as a copy of the struct.
struct KindCall {
    D3D11ConverterState& slot;
    const D3D11ConversionPlan& plan;
    const AVFrame& frame;
    const FrameRequest& request;
    D3D11ConvertInput input;
    ID3D11Device* device() const { return input.device->device; }
    ID3D11DeviceContext* context() const { return input.device->device_context; }
    // Direct3D numbers subresources as mip + slice * MipLevels, and mip 0 is the one wanted here:
    // slice 5 of an array with one mip level is subresource 5.
    UINT subresource() const { return UINT(input.arraySlice) * input.desc.MipLevels; }
    // A negative slice would wrap to a huge UINT and fail the same comparison. With zero mip
    // levels the index above would be 0 for every slice, so that is refused too.
    bool sliceValid() const { return input.desc.MipLevels != 0 && UINT(input.arraySlice) < input.desc.ArraySize; }
    bool sameSize() const { return frame.width == request.width && frame.height == request.height; }
};

// A null reason is replaced by a general text, so a declined outcome still carries a readable
// string.
D3D11PathOutcome declined(const char* path) { return {false, path != nullptr ? path : "hardware_convert_error"}; }
D3D11PathOutcome done(const char* path) { return {true, path}; }

// Takes the pointer by reference and clears it, so a second call does nothing and the next create
// call starts from null.
template <class T>
void releaseObject(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

// The slot's objects belong to one device: a new device empties the slot first.
void bindSlot(D3D11ConverterState& slot, ID3D11Device* device) {
    // The release has to leave slot.device null, because the test below adopts the new device only
    // then.
    if (slot.device != nullptr && slot.device != device) releaseD3D11ConverterResources(slot);
    if (slot.device == nullptr) {
        // The slot takes its own reference, which keeps the device alive between conversions while
        // objects made from it stay cached.
        device->AddRef();
        slot.device = device;
    }
}

// The staging texture of a direct copy, at the source texture's own size and format (a decoder's
// texture is taller than the picture), reused while that size stays.
ID3D11Texture2D* directStaging(KindCall& call, ID3D11Texture2D*& staging, std::int32_t& width, std::int32_t& height) {
    const D3D11_TEXTURE2D_DESC& source = call.input.desc;
    // The format is not compared, so each staging field must serve a single format: directNv12
    // passes the nv12 fields and directP010 the p010 ones.
    if (staging != nullptr && width == std::int32_t(source.Width) && height == std::int32_t(source.Height))
        return staging;
    releaseObject(staging);
    // Cleared before the create call, so a failure leaves a null texture with zero sizes and the
    // next frame tries again.
    width = height = 0;
    // One mip level and one array slice are enough, since a conversion reads a single slice. The
    // full source size is needed because a copy without a box moves the whole subresource. Staging
    // usage allows no bind flags.
    const D3D11_TEXTURE2D_DESC desc{source.Width, source.Height, 1, 1, source.Format, source.SampleDesc,
                                    D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
    if (FAILED(call.device()->CreateTexture2D(&desc, nullptr, &staging)) || staging == nullptr) {
        staging = nullptr;
        return nullptr;
    }
    width = std::int32_t(source.Width);
    height = std::int32_t(source.Height);
    return staging;
}

// Video processor from the frame's size to the request's, then the blit; null when it ran.
const char* runVideoProcessor(KindCall& call, DXGI_FORMAT outputFormat) {
    D3D11ConverterState& slot = call.slot;
    const HRESULT hr = ensureD3D11VideoProcessor(slot, call.device(), call.context(), call.frame.width,
                                                 call.frame.height, call.request.width, call.request.height,
                                                 outputFormat);
    // A missing interface gets its own reason, apart from the other failures to set up the
    // processor.
    if (hr == E_NOINTERFACE) return "d3d11_color_api_unavailable";
    if (FAILED(hr)) return "d3d11_video_processor_unavailable";
    if (FAILED(ensureD3D11VideoProcessorInputView(slot, call.input))) return "cpu";
    // Limits the blit to the picture. For a 1920x1080 frame in a 1920x1088 texture, the 8 padding
    // rows at the bottom would otherwise be scaled into the result.
    const RECT source{0, 0, call.frame.width, call.frame.height};
    const RECT destination{0, 0, call.request.width, call.request.height};
    slot.videoContext->VideoProcessorSetStreamSourceRect(slot.processor, 0, 1, &source);
    slot.videoContext->VideoProcessorSetStreamDestRect(slot.processor, 0, 1, &destination);
    slot.videoContext->VideoProcessorSetOutputTargetRect(slot.processor, 1, &destination);
    const char* reason = nullptr;
    // The colour spaces are processor state, so they have to be set before the blit that uses
    // them.
    if (!applyD3D11VideoProcessorColorSpaces(slot, call.input.desc.Format, call.plan.color, &reason)) return "cpu";
    // Zeroed first, so the stream names no past or future frames and only the fields set below
    // count.
    D3D11_VIDEO_PROCESSOR_STREAM stream{};
    stream.Enable = 1;
    stream.pInputSurface = slot.inputView;
    if (FAILED(slot.videoContext->VideoProcessorBlt(slot.processor, slot.outputView, 0, 1, &stream))) return "cpu";
    return nullptr;
}

// The blit ends in slot.outputTexture, which is then copied to slot.outputStaging because only the
// staging texture is mapped for reading. The two must agree in size and format for CopyResource.
D3D11PathOutcome convertBgra(KindCall& call) {
    if (const char* failure = runVideoProcessor(call, DXGI_FORMAT_B8G8R8A8_UNORM)) return declined(failure);
    D3D11ConverterState& slot = call.slot;
    call.context()->CopyResource(slot.outputStaging, slot.outputTexture);
    D3D11_MAPPED_SUBRESOURCE mapped;
    // Without the do-not-wait flag, Map blocks until the GPU has finished the blit and the copy,
    // so the rows read below are complete.
    if (FAILED(call.context()->Map(slot.outputStaging, 0, D3D11_MAP_READ, 0, &mapped))) return declined("cpu");
    // The driver chooses RowPitch, which may exceed the visible row. At a width of 1366 only 1366
    // * 4 = 5464 bytes of each row are copied, whatever the pitch.
    copyRows(call.request.planes[0], call.request.rowBytes[0], static_cast<const std::uint8_t*>(mapped.pData),
             mapped.RowPitch, std::size_t(call.request.width) * 4, call.request.height);
    call.context()->Unmap(slot.outputStaging, 0);
    return done(call.sameSize() ? "d3d11_video_processor_bgra" : "d3d11_video_processor_bgra_scaled");
}

// The common factor of an exact 2x or 4x downscale, else 0.
std::int32_t computeFactor(const KindCall& call) {
    return d3d11ExactScaleFactor(call.frame.width, call.frame.height, call.request.width, call.request.height);
}

// The points in which the NV12 and P010 shader roads differ; creating, caching and running the
// resources is common to both.
struct ComputeSpec {
    int which;  // d3d11ComputeNv12 or d3d11ComputeP010
    DXGI_FORMAT lumaFormat, chromaFormat;
    D3D11ShaderBytes shader;
    // Must be a multiple of 4 and at most kMaxBufferBytes: createComputeResources narrows it to
    // UINT and divides it by 4 without testing again.
    std::uint64_t outputBytes;
};

// Builds the objects in order of need and returns at the first failure, leaving those already made
// in resources. The caller, ensureComputeResources, has to release such a partial set.
HRESULT createComputeResources(KindCall& call, D3D11ComputeResources& resources, const ComputeSpec& spec) {
    const D3D11_TEXTURE2D_DESC& source = call.input.desc;
    // CreateShaderResourceView1, whose description can select a plane of a video texture, belongs
    // to ID3D11Device3. The query adds a reference, which resources then holds.
    if (FAILED(call.device()->QueryInterface(IID_ID3D11Device3, reinterpret_cast<void**>(&resources.device))) ||
        resources.device == nullptr)
        return E_NOINTERFACE;
    // A private single-slice copy with the shader-resource flag lets the shader read the picture
    // even when the decoder's texture was created without that flag.
    const D3D11_TEXTURE2D_DESC copyDesc{source.Width, source.Height, 1, 1, source.Format, source.SampleDesc,
                                        D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    HRESULT hr = resources.device->CreateTexture2D(&copyDesc, nullptr, &resources.sourceTexture);
    if (FAILED(hr)) return hr;
    // The last number is the plane slice: plane 0 holds luma, one channel per sample.
    const D3D11_SHADER_RESOURCE_VIEW_DESC1 lumaDesc{spec.lumaFormat, D3D11_SRV_DIMENSION_TEXTURE2D, {0, 1, 0}};
    hr = resources.device->CreateShaderResourceView1(resources.sourceTexture, &lumaDesc, &resources.lumaView);
    if (FAILED(hr)) return hr;
    // Plane 1 holds the interleaved chroma, so the view has two channels and half the luma size in
    // each direction.
    const D3D11_SHADER_RESOURCE_VIEW_DESC1 chromaDesc{spec.chromaFormat, D3D11_SRV_DIMENSION_TEXTURE2D, {0, 1, 1}};
    hr = resources.device->CreateShaderResourceView1(resources.sourceTexture, &chromaDesc, &resources.chromaView);
    if (FAILED(hr)) return hr;
    hr = resources.device->CreateComputeShader(spec.shader.data, spec.shader.size, nullptr, &resources.shader);
    if (FAILED(hr)) return hr;
    // Room for the eight 32-bit values that runCompute uploads; a constant buffer's size must also
    // be a multiple of 16.
    const D3D11_BUFFER_DESC constants{32, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    hr = resources.device->CreateBuffer(&constants, nullptr, &resources.constantBuffer);
    if (FAILED(hr)) return hr;
    const UINT bytes = UINT(spec.outputBytes);
    const D3D11_BUFFER_DESC output{bytes, D3D11_USAGE_DEFAULT, D3D11_BIND_UNORDERED_ACCESS, 0,
                                   D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS, 0};
    hr = resources.device->CreateBuffer(&output, nullptr, &resources.outputBuffer);
    if (FAILED(hr)) return hr;
    // A raw view counts 32-bit elements, not bytes. An NV12 result of 960x540 takes 777600 bytes,
    // which makes 194400 elements.
    const D3D11_UNORDERED_ACCESS_VIEW_DESC view{DXGI_FORMAT_R32_TYPELESS, D3D11_UAV_DIMENSION_BUFFER,
                                                {0, bytes / 4, D3D11_BUFFER_UAV_FLAG_RAW}};
    hr = resources.device->CreateUnorderedAccessView(resources.outputBuffer, &view, &resources.outputView);
    if (FAILED(hr)) return hr;
    // The GPU output buffer cannot be mapped, so a staging buffer takes its content. Both have the
    // same byte size because CopyResource requires it.
    const D3D11_BUFFER_DESC readback{bytes, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
    hr = resources.device->CreateBuffer(&readback, nullptr, &resources.readbackBuffer);
    if (FAILED(hr)) return hr;
    // Stored only once every object exists. The next call passes the same four values to matches
    // to decide whether the set can be reused.
    resources.sourceWidth = std::int32_t(source.Width);
    resources.sourceHeight = std::int32_t(source.Height);
    resources.outputWidth = call.request.width;
    resources.outputHeight = call.request.height;
    return S_OK;
}

// The slot's compute resources for this source texture and request, rebuilt when the sizes change.
bool ensureComputeResources(KindCall& call, const ComputeSpec& spec) {
    // Has to come before the comparison, which looks at sizes only and would not notice a set that
    // was made on another device.
    bindSlot(call.slot, call.device());
    D3D11ComputeResources& resources = call.slot.compute[spec.which];
    if (resources.matches(std::int32_t(call.input.desc.Width), std::int32_t(call.input.desc.Height),
                          call.request.width, call.request.height))
        return true;
    resources.release();
    if (FAILED(createComputeResources(call, resources, spec)) || !resources.isReady()) {
        // Drops whatever was built before the failure, so no partial set stays in the slot.
        resources.release();
        return false;
    }
    return true;
}

// Copies the slice in, runs the shader over the request's size and maps the packed result; false
// when a step failed. On success the caller reads `mapped` and unmaps the read-back buffer.
bool runCompute(KindCall& call, D3D11ComputeResources& resources, const std::uint32_t constants[8], UINT groupsX,
                D3D11_MAPPED_SUBRESOURCE& mapped) {
    ID3D11DeviceContext* context = call.context();
    // Without a box the whole slice is copied, both planes together; sourceTexture has the same
    // size and format to receive it.
    context->CopySubresourceRegion(resources.sourceTexture, 0, 0, 0, 0, call.input.texture, call.subresource(),
                                   nullptr);
    context->UpdateSubresource(resources.constantBuffer, 0, nullptr, constants, 0, 0);
    ID3D11ShaderResourceView* views[2] = {resources.lumaView, resources.chromaView};
    context->CSSetShader(resources.shader, nullptr, 0);
    context->CSSetShaderResources(0, 2, views);
    context->CSSetUnorderedAccessViews(0, 1, &resources.outputView, nullptr);
    context->CSSetConstantBuffers(0, 1, &resources.constantBuffer);
    // One row of groups per 16 output rows, rounded up: a height of 540 gives (540 + 15) / 16 = 34
    // groups, which reach 544 rows, so the last partial group is not lost.
    context->Dispatch(groupsX, (UINT(call.request.height) + 15) / 16, 1);
    // The bindings are cleared because the device context is shared. Otherwise it would hold on to
    // these objects, and sourceTexture would still be bound as shader input when the next frame is
    // copied into it.
    ID3D11ShaderResourceView* noViews[2] = {};
    ID3D11UnorderedAccessView* noOutput = nullptr;
    ID3D11Buffer* noConstants = nullptr;
    context->CSSetShader(nullptr, nullptr, 0);
    context->CSSetShaderResources(0, 2, noViews);
    context->CSSetUnorderedAccessViews(0, 1, &noOutput, nullptr);
    context->CSSetConstantBuffers(0, 1, &noConstants);
    context->CopyResource(resources.readbackBuffer, resources.outputBuffer);
    // Map waits for the dispatch and the copy to finish. When it fails nothing is mapped, so the
    // caller must not unmap.
    return SUCCEEDED(context->Map(resources.readbackBuffer, 0, D3D11_MAP_READ, 0, &mapped));
}

// Expects the non-zero factor found by convertYuv420p. The shader writes Y, U and V one after the
// other into a single buffer, without row padding, and the CPU then spreads them over the caller's
// three planes.
D3D11PathOutcome computeNv12(KindCall& call, std::int32_t factor) {
    if (call.input.desc.Format != DXGI_FORMAT_NV12 || !call.sliceValid())
        return declined("d3d11_invalid_nv12_scale_subresource");
    const std::uint64_t w = std::uint64_t(call.request.width), h = std::uint64_t(call.request.height);
    const std::uint64_t bytes = 3 * w * h / 2;
    // The raw output is made of 32-bit words, so each row has to fill whole words. A width of 964
    // would give chroma rows of 482 bytes and is refused; 960 gives 480 and passes. The texture
    // must also cover the full picture, as the shader is given the frame's size.
    const bool sizesFit = call.device() != nullptr && call.input.desc.Width >= UINT(call.frame.width) &&
                          call.input.desc.Height >= UINT(call.frame.height) && w % 8 == 0 && h % 2 == 0 &&
                          3 * w * h >= 2 && bytes <= kMaxBufferBytes && bytes % 4 == 0;
    if (!sizesFit || !ensureComputeResources(call, {d3d11ComputeNv12, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8_UNORM,
                                                    d3d11Nv12ToYuv420pShader(), bytes}))
        return declined("d3d11_compute_nv12_resources_unavailable");
    D3D11ComputeResources& resources = call.slot.compute[d3d11ComputeNv12];
    const FrameRequest& request = call.request;
    // Row sizes below zero are raised to 0 and so refused; cast directly to unsigned they would
    // become huge and pass.
    const bool runnable = call.context() != nullptr && call.input.texture != nullptr && resources.isReady() &&
                          request.planes[0] != nullptr && request.planes[1] != nullptr && request.planes[2] != nullptr &&
                          std::uint64_t(std::max(request.rowBytes[0], 0)) >= w &&
                          std::uint64_t(std::max(request.rowBytes[1], 0)) >= w / 2 &&
                          std::uint64_t(std::max(request.rowBytes[2], 0)) >= w / 2 &&
                          w * h + (w / 2) * (h / 2) <= kMaxBufferBytes;
    if (!runnable) return declined("d3d11_compute_nv12_scale_error");
    // For 960x540, Y fills 518400 bytes, U starts there, and V starts 480 * 270 = 129600 bytes
    // later at 648000. V ends at 777600, the full size of the buffer.
    const std::uint32_t uOffset = std::uint32_t(w * h), vOffset = std::uint32_t(w * h + (w / 2) * (h / 2));
    // The order is the shader's constant layout. The scale factor is the seventh value here but
    // the sixth in computeP010, which has one chroma offset instead of two.
    const std::uint32_t constants[8] = {std::uint32_t(call.frame.width), std::uint32_t(call.frame.height),
                                        std::uint32_t(w), std::uint32_t(h), uOffset, vOffset,
                                        std::uint32_t(call.frame.width / request.width), 0};
    D3D11_MAPPED_SUBRESOURCE mapped;
    // One word holds four luma bytes and a group spans 16 words, so a width of 960 gives 240 words
    // and 15 groups.
    if (!runCompute(call, resources, constants, UINT((w / 4 + 15) / 16), mapped))
        return declined("d3d11_compute_nv12_scale_error");
    const auto* packed = static_cast<const std::uint8_t*>(mapped.pData);
    // The packed rows have no padding, so the source pitch equals the row length in all three
    // copies.
    copyRows(request.planes[0], request.rowBytes[0], packed, std::int64_t(w), w, std::int32_t(h));
    copyRows(request.planes[1], request.rowBytes[1], packed + uOffset, std::int64_t(w / 2), w / 2, std::int32_t(h / 2));
    copyRows(request.planes[2], request.rowBytes[2], packed + vOffset, std::int64_t(w / 2), w / 2, std::int32_t(h / 2));
    // Comes after the last copy, since packed points into the mapped memory. The buffer must be
    // unmapped before the next frame can copy into it.
    call.context()->Unmap(resources.readbackBuffer, 0);
    return done(factor == 2 ? "d3d11_compute_half_yuv420p_nv12" : "d3d11_compute_quarter_yuv420p_nv12");
}

// Needs no scaling and no shader: the slice goes through a staging texture of the source's size
// and is written to the caller's planes from there.
D3D11PathOutcome directNv12(KindCall& call) {
    if (call.input.desc.Format != DXGI_FORMAT_NV12 || !call.sliceValid())
        return declined("d3d11_invalid_nv12_subresource");
    if (call.device() == nullptr || call.input.desc.Width == 0 || call.input.desc.Height == 0)
        return declined("d3d11_direct_nv12_staging_unavailable");
    bindSlot(call.slot, call.device());
    ID3D11Texture2D* staging =
        directStaging(call, call.slot.nv12Staging, call.slot.nv12StagingWidth, call.slot.nv12StagingHeight);
    if (staging == nullptr) return declined("d3d11_direct_nv12_staging_unavailable");
    if (FAILED(copyD3D11Nv12ToYuv420p(call.context(), call.input.texture, call.subresource(), staging, &call.request)))
        return declined("d3d11_direct_nv12_copy_error");
    return done("d3d11_direct_yuv420p_nv12");
}

D3D11PathOutcome convertYuv420p(KindCall& call) {
    // The frame must carry a hardware frames context here. Its sw_format is the pixel layout
    // inside the decoder's textures.
    const auto* frames = reinterpret_cast<const AVHWFramesContext*>(call.frame.hw_frames_ctx->data);
    const bool evenFrame = call.frame.width > 0 && call.frame.height > 0 && call.frame.width % 2 == 0 &&
                           call.frame.height % 2 == 0;
    // The order goes from the least work to the most. A 1920x1080 NV12 frame is copied directly at
    // its own size, goes to the shader for 960x540, and to the video processor for 1280x720, which
    // is no exact factor.
    if (frames->sw_format == AV_PIX_FMT_NV12 && evenFrame && call.sameSize()) return directNv12(call);
    if (const std::int32_t factor = computeFactor(call)) return computeNv12(call, factor);
    // The processor delivers NV12 at the requested size in a texture of its own, hence subresource
    // 0 in the copy that follows.
    if (const char* failure = runVideoProcessor(call, DXGI_FORMAT_NV12)) return declined(failure);
    if (FAILED(copyD3D11Nv12ToYuv420p(call.context(), call.slot.outputTexture, 0, call.slot.outputStaging,
                                      &call.request)))
        return declined("cpu");
    return done(call.sameSize() ? "d3d11_video_processor_yuv420p" : "d3d11_video_processor_yuv420p_scaled");
}

// The output keeps the P010 layout: plane 0 is luma and plane 1 interleaved chroma, so only two
// destination planes are needed. The caller has already checked format and slice.
D3D11PathOutcome directP010(KindCall& call) {
    const char* failure = "d3d11_direct_p010_staging_unavailable";
    if (call.device() == nullptr || call.input.desc.Width == 0 || call.input.desc.Height == 0) return declined(failure);
    bindSlot(call.slot, call.device());
    ID3D11Texture2D* staging =
        directStaging(call, call.slot.p010Staging, call.slot.p010StagingWidth, call.slot.p010StagingHeight);
    if (staging == nullptr) return declined(failure);
    const FrameRequest& request = call.request;
    const std::int32_t width = request.width, height = request.height;
    if (call.context() == nullptr || call.input.texture == nullptr || width <= 0 || height <= 0 || width % 2 != 0 ||
        height % 2 != 0 || request.planes[0] == nullptr || request.planes[1] == nullptr || request.rowBytes[0] <= 0 ||
        request.rowBytes[1] <= 0)
        return declined("d3d11_direct_p010_copy_error");
    call.context()->CopySubresourceRegion(staging, 0, 0, 0, 0, call.input.texture, call.subresource(), nullptr);
    D3D11_MAPPED_SUBRESOURCE mapped;
    if (FAILED(call.context()->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) return declined("d3d11_direct_p010_copy_error");
    D3D11_TEXTURE2D_DESC desc;
    staging->GetDesc(&desc);
    // Samples take two bytes. A chroma row has half as many positions but two samples in each, so
    // the same length holds for both planes.
    const std::int64_t rowLength = 2 * std::int64_t(width);
    // These checks need the mapped pitch and the texture's real height, so they can only run after
    // Map, and a refusal has to unmap first.
    if (mapped.pData == nullptr || mapped.RowPitch < rowLength || request.rowBytes[0] < rowLength ||
        request.rowBytes[1] < rowLength || desc.Height < UINT(height)) {
        call.context()->Unmap(staging, 0);
        return declined("d3d11_direct_p010_copy_error");
    }
    const auto* bytes = static_cast<const std::uint8_t*>(mapped.pData);
    copyRows(request.planes[0], request.rowBytes[0], bytes, mapped.RowPitch, std::size_t(rowLength), height);
    // Chroma begins after all rows of the texture, not of the picture. With 1080 picture rows in a
    // 1088-row texture the offset is RowPitch * 1088; using 1080 would read padding as chroma.
    copyRows(request.planes[1], request.rowBytes[1], bytes + std::size_t(mapped.RowPitch) * desc.Height, mapped.RowPitch,
             std::size_t(rowLength), height / 2);
    call.context()->Unmap(staging, 0);
    return done("d3d11_direct_yuv420p10u_p010");
}

// Serves exact downscales only. Any other size gives factor 0 and is declined, as the 10-bit
// output has no video processor road.
D3D11PathOutcome computeP010(KindCall& call) {
    const std::int32_t factor = computeFactor(call);
    const std::uint64_t w = std::uint64_t(std::max(call.request.width, 0));
    const std::uint64_t h = std::uint64_t(std::max(call.request.height, 0));
    // Two bytes of luma and on average one byte of chroma per pixel: 960x540 needs 1555200 bytes.
    const std::uint64_t bytes = 3 * w * h;
    const bool sizesFit = factor != 0 && call.device() != nullptr && w != 0 && h != 0 &&
                          call.input.desc.Width >= UINT(call.frame.width) &&
                          call.input.desc.Height >= UINT(call.frame.height) && bytes >= 1 &&
                          bytes <= kMaxBufferBytes && bytes % 4 == 0;
    if (!sizesFit || !ensureComputeResources(call, {d3d11ComputeP010, DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16G16_UNORM,
                                                    d3d11P010ToP010Shader(), bytes}))
        return declined("d3d11_compute_p010_resources_unavailable");
    D3D11ComputeResources& resources = call.slot.compute[d3d11ComputeP010];
    const FrameRequest& request = call.request;
    const bool runnable = call.context() != nullptr && call.input.texture != nullptr && resources.isReady() &&
                          request.planes[0] != nullptr && request.planes[1] != nullptr &&
                          std::uint64_t(std::max(request.rowBytes[0], 0)) >= 2 * w &&
                          std::uint64_t(std::max(request.rowBytes[1], 0)) >= 2 * w && 2 * w * h <= kMaxBufferBytes;
    if (!runnable) return declined("d3d11_compute_p010_scale_error");
    // Chroma follows the luma directly, for 960x540 at byte 1036800.
    const std::uint32_t uvOffset = std::uint32_t(2 * w * h);
    const std::uint32_t constants[8] = {std::uint32_t(call.frame.width), std::uint32_t(call.frame.height),
                                        std::uint32_t(w), std::uint32_t(h), uvOffset,
                                        std::uint32_t(call.frame.width / request.width), 0, 0};
    D3D11_MAPPED_SUBRESOURCE mapped;
    // A word holds two 16-bit samples, so a width of 960 gives 480 words and 30 groups, twice as
    // many as for NV12.
    if (!runCompute(call, resources, constants, UINT((w / 2 + 15) / 16), mapped))
        return declined("d3d11_compute_p010_scale_error");
    const auto* packed = static_cast<const std::uint8_t*>(mapped.pData);
    copyRows(request.planes[0], request.rowBytes[0], packed, std::int64_t(2 * w), 2 * w, std::int32_t(h));
    copyRows(request.planes[1], request.rowBytes[1], packed + uvOffset, std::int64_t(2 * w), 2 * w, std::int32_t(h / 2));
    call.context()->Unmap(resources.readbackBuffer, 0);
    return done(factor == 2 ? "d3d11_compute_half_yuv420p10u_p010" : "d3d11_compute_quarter_yuv420p10u_p010");
}

// Format and slice are checked here once for both roads, which rely on it and do not test them
// again.
D3D11PathOutcome convertYuv420p10u(KindCall& call) {
    if (call.input.desc.Format != DXGI_FORMAT_P010) return declined("d3d11_yuv420p10u_non_p010_input");
    if (!call.sliceValid()) return declined("d3d11_invalid_p010_subresource");
    return call.sameSize() ? directP010(call) : computeP010(call);
}

// The default stands for the 10-bit kind alone, because convertD3D11Frame turns unknown kinds away
// earlier.
ZelPixelFormat outputFormatOf(std::int32_t kind) {
    switch (kind) {
        case d3d11KindBgra: return ZelPixelFormat::BGRA_32;
        case d3d11KindYuv420p: return ZelPixelFormat::YUV420P;
        default: return ZelPixelFormat::YUV420P10U;
    }
}

D3D11PathOutcome runKind(D3D11ConverterState& slot, const D3D11ConversionPlan& plan, const AVFrame* frame,
                         const FrameRequest& request) {
    if (!gpuConvertEnabled()) return declined("cpu");
    GpuConvertOutputCheck check;
    D3D11ConvertInput input;
    // Must pass before frame is dereferenced, and it also fills input, which names the device to
    // lock.
    if (!checkD3D11ConvertInput(frame, &request, outputFormatOf(plan.kind), &check, &input))
        return declined(check.reason);
    // Held until the function returns, so it covers the mapping and row copies as well as the GPU
    // commands.
    D3D11DeviceLockGuard lock(input.device);
    KindCall call{slot, plan, *frame, request, input};
    switch (plan.kind) {
        case d3d11KindBgra: return convertBgra(call);
        case d3d11KindYuv420p: return convertYuv420p(call);
        default: return convertYuv420p10u(call);
    }
}

}  // namespace

D3D11PathOutcome convertD3D11Frame(const D3D11ConversionPlan& plan, const AVFrame* frame, const FrameRequest& request) {
    // Tested before the lease, so an unknown kind does not take up a slot.
    if (plan.kind != d3d11KindBgra && plan.kind != d3d11KindYuv420p && plan.kind != d3d11KindYuv420p10u)
        return declined("cpu");
    D3D11ConverterPool& pool = d3d11ConverterPool();
    const D3D11ConverterLease lease = leaseD3D11Converter(pool);
    D3D11PathOutcome outcome;
    // The lease is given back by hand, so an exception needs its own release before it travels on.
    // On both ways out the device lock inside runKind is already gone when the slot becomes free.
    try {
        outcome = runKind(pool.slots[lease.slot], plan, frame, request);
    } catch (...) {
        releaseD3D11ConverterLease(lease);
        throw;
    }
    releaseD3D11ConverterLease(lease);
    return outcome;
}
