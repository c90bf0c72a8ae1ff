/*
 * Prepares a slot's D3D11 video processor for one conversion and reuses what still fits. The
 * processor has to be ensured first, since the input view needs its video device and enumerator
 * and the colour setup needs its processor and enumerator. Rebuilding the processor empties the
 * whole slot, including the input view and the colour verdict, so both later steps must follow it
 * for each frame.
 */
#include "gpu/D3D11VideoProcessor.h"

namespace {

bool processorComplete(const D3D11ConverterState& slot) {
    return slot.videoDevice != nullptr && slot.videoContext != nullptr && slot.videoContext1 != nullptr &&
           slot.enumerator != nullptr && slot.enumerator1 != nullptr && slot.processor != nullptr &&
           slot.outputTexture != nullptr && slot.outputView != nullptr && slot.outputStaging != nullptr;
}

// Runs one creation step: its failure, or E_FAIL when it succeeded without an object.
template <class T, class Step>
HRESULT created(T*& object, Step step) {
    // The step writes to the same slot field that object refers to, so the null test below sees
    // the new pointer.
    const HRESULT hr = step();
    if (FAILED(hr)) return hr;
    return object != nullptr ? S_OK : E_FAIL;
}

// Builds in dependency order: video interfaces, enumerator, processor, output texture, its view,
// and the staging copy. It returns at the first failure and leaves earlier objects in the slot;
// ensureD3D11VideoProcessor releases them.
HRESULT buildProcessor(D3D11ConverterState& slot, ID3D11Device* device, ID3D11DeviceContext* context) {
    HRESULT hr = created(slot.videoDevice, [&] {
        return device->QueryInterface(IID_ID3D11VideoDevice, reinterpret_cast<void**>(&slot.videoDevice));
    });
    if (FAILED(hr)) return hr;
    hr = created(slot.videoContext, [&] {
        return context->QueryInterface(IID_ID3D11VideoContext, reinterpret_cast<void**>(&slot.videoContext));
    });
    if (FAILED(hr)) return hr;
    // This newer interface is required, as the colour spaces are set through it later; any failure
    // is reported as E_NOINTERFACE.
    if (FAILED(slot.videoContext->QueryInterface(IID_ID3D11VideoContext1, reinterpret_cast<void**>(&slot.videoContext1))) ||
        slot.videoContext1 == nullptr)
        return E_NOINTERFACE;
    D3D11_VIDEO_PROCESSOR_CONTENT_DESC content{};
    content.InputFrameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
    // Equal input and output rates ask for no frame rate conversion.
    content.InputFrameRate = {1, 1};
    content.InputWidth = UINT(slot.inputWidth);
    content.InputHeight = UINT(slot.inputHeight);
    content.OutputFrameRate = {1, 1};
    content.OutputWidth = UINT(slot.outputWidth);
    content.OutputHeight = UINT(slot.outputHeight);
    content.Usage = D3D11_VIDEO_USAGE_PLAYBACK_NORMAL;
    hr = created(slot.enumerator, [&] { return slot.videoDevice->CreateVideoProcessorEnumerator(&content, &slot.enumerator); });
    if (FAILED(hr)) return hr;
    if (FAILED(slot.enumerator->QueryInterface(IID_ID3D11VideoProcessorEnumerator1,
                                               reinterpret_cast<void**>(&slot.enumerator1))) ||
        slot.enumerator1 == nullptr)
        return E_NOINTERFACE;
    hr = created(slot.processor, [&] { return slot.videoDevice->CreateVideoProcessor(slot.enumerator, 0, &slot.processor); });
    if (FAILED(hr)) return hr;
    // One mip level, one array slice and no multisampling; the render target flag is what allows
    // an output view on the texture.
    D3D11_TEXTURE2D_DESC output{UINT(slot.outputWidth), UINT(slot.outputHeight), 1, 1, slot.outputFormat, {1, 0},
                                D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, 0};
    hr = created(slot.outputTexture, [&] { return device->CreateTexture2D(&output, nullptr, &slot.outputTexture); });
    if (FAILED(hr)) return hr;
    D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC viewDesc{D3D11_VPOV_DIMENSION_TEXTURE2D, {0}};
    hr = created(slot.outputView, [&] {
        return slot.videoDevice->CreateVideoProcessorOutputView(slot.outputTexture, slot.enumerator, &viewDesc,
                                                                &slot.outputView);
    });
    if (FAILED(hr)) return hr;
    // Same size and format as the output texture, so the result can be copied across whole.
    // Direct3D requires a staging texture to have no bind flags.
    D3D11_TEXTURE2D_DESC staging = output;
    staging.Usage = D3D11_USAGE_STAGING;
    staging.BindFlags = 0;
    staging.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    return created(slot.outputStaging, [&] { return device->CreateTexture2D(&staging, nullptr, &slot.outputStaging); });
}

// The default serves kind 3, since the caller has already refused kinds outside 1 to 3.
DXGI_COLOR_SPACE_TYPE inputColorSpace(std::int32_t matrixKind, bool full) {
    switch (matrixKind) {
        case 1: return full ? DXGI_COLOR_SPACE_YCBCR_FULL_G22_LEFT_P601 : DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P601;
        case 2: return full ? DXGI_COLOR_SPACE_YCBCR_FULL_G22_LEFT_P709 : DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P709;
        default: return full ? DXGI_COLOR_SPACE_YCBCR_FULL_G22_LEFT_P2020 : DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P2020;
    }
}

}  // namespace

HRESULT ensureD3D11VideoProcessor(D3D11ConverterState& slot, ID3D11Device* device, ID3D11DeviceContext* context,
                                  std::int32_t inputWidth, std::int32_t inputHeight, std::int32_t outputWidth,
                                  std::int32_t outputHeight, DXGI_FORMAT outputFormat) {
    if (device == nullptr || context == nullptr) return E_INVALIDARG;
    // All the key fields and every processor object must match. The slot holds a reference to its
    // device, so an equal pointer really is the same device and not a new one at a reused address.
    if (slot.device == device && slot.inputWidth == inputWidth && slot.inputHeight == inputHeight &&
        slot.outputWidth == outputWidth && slot.outputHeight == outputHeight && slot.outputFormat == outputFormat &&
        processorComplete(slot))
        return S_OK;
    // This also drops the staging textures and compute resources, which belong to the old device.
    // The key is stored afterwards because the release resets it.
    releaseD3D11ConverterResources(slot);
    device->AddRef();
    slot.device = device;
    slot.inputWidth = inputWidth;
    slot.inputHeight = inputHeight;
    slot.outputWidth = outputWidth;
    slot.outputHeight = outputHeight;
    slot.outputFormat = outputFormat;
    const HRESULT hr = buildProcessor(slot, device, context);
    // A failed build leaves an empty slot, so the next call starts again instead of matching a
    // half-built processor.
    if (FAILED(hr)) releaseD3D11ConverterResources(slot);
    return hr;
}

// Keeps a single view, for the last texture and slice. A decoder that moves from slice 3 to slice
// 4 of the same texture array causes a new view.
HRESULT ensureD3D11VideoProcessorInputView(D3D11ConverterState& slot, const D3D11ConvertInput& input) {
    if (slot.videoDevice == nullptr || slot.enumerator == nullptr || input.texture == nullptr) return E_INVALIDARG;
    if (slot.inputView != nullptr && slot.inputTexture == input.texture && slot.inputSlice == input.arraySlice)
        return S_OK;
    if (slot.inputView != nullptr) slot.inputView->Release();
    if (slot.inputTexture != nullptr) slot.inputTexture->Release();
    slot.inputView = nullptr;
    slot.inputTexture = nullptr;
    slot.inputSlice = 0;
    // The zero first field takes the format from the texture itself; the inner pair is mip level 0
    // and the array slice.
    D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC desc{0, D3D11_VPIV_DIMENSION_TEXTURE2D, {0, UINT(input.arraySlice)}};
    const HRESULT hr = created(slot.inputView, [&] {
        return slot.videoDevice->CreateVideoProcessorInputView(input.texture, slot.enumerator, &desc, &slot.inputView);
    });
    if (FAILED(hr)) {
        if (slot.inputView != nullptr) slot.inputView->Release();
        slot.inputView = nullptr;
        return hr;
    }
    // Holding the texture keeps its address from being reused, so the pointer comparison above
    // stays meaningful. The reference is taken only after the view exists, so a failure leaves
    // nothing to undo.
    input.texture->AddRef();
    slot.inputTexture = input.texture;
    slot.inputSlice = input.arraySlice;
    return S_OK;
}

// Tells the processor how to read the input and write the output, after asking the driver whether
// it supports that pair. False means the frame should not be processed with this slot's settings;
// the reason is optional.
bool applyD3D11VideoProcessorColorSpaces(D3D11ConverterState& slot, DXGI_FORMAT inputFormat,
                                         const D3D11ColorCheck& color, const char** reason) {
    const auto refuse = [reason](const char* text) {
        if (reason != nullptr) *reason = text;
        return false;
    };
    if (slot.videoContext1 == nullptr || slot.enumerator1 == nullptr || slot.processor == nullptr || !color.colorOk)
        return refuse("d3d11_color_api_unavailable");
    if (color.matrixKind < 1 || color.matrixKind > 3) return refuse("d3d11_color_space_unsupported");
    const DXGI_COLOR_SPACE_TYPE input = inputColorSpace(color.matrixKind, color.colorRange == 2);
    const bool fullOutput = color.outputFullRange == 1;
    // The output is BT.709 for both RGB and YCbCr; only its range follows the request. A BT.601
    // limited source with full RGB output thus pairs STUDIO P601 with RGB FULL P709.
    const DXGI_COLOR_SPACE_TYPE output =
        color.rgbOutput ? (fullOutput ? DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709 : DXGI_COLOR_SPACE_RGB_STUDIO_G22_NONE_P709)
                        : (fullOutput ? DXGI_COLOR_SPACE_YCBCR_FULL_G22_LEFT_P709
                                      : DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P709);
    // The output format is missing from this key because changing it rebuilds the processor, which
    // clears the cache.
    if (!slot.colorCacheValid || slot.cachedInputFormat != inputFormat || slot.cachedInputColorSpace != input ||
        slot.cachedOutputColorSpace != output) {
        BOOL supported = 0;
        const HRESULT hr =
            slot.enumerator1->CheckVideoProcessorFormatConversion(inputFormat, input, slot.outputFormat, output, &supported);
        slot.colorCacheValid = true;
        slot.cachedInputFormat = inputFormat;
        slot.cachedInputColorSpace = input;
        slot.cachedOutputColorSpace = output;
        // A failed query is stored as a refusal too, so equal frames do not ask the driver again.
        slot.cachedColorVerdict = SUCCEEDED(hr) && supported != 0;
    }
    if (!slot.cachedColorVerdict) return refuse("d3d11_color_conversion_unsupported");
    // The colour spaces are set on each successful call, even on a cache hit, because the cache
    // holds only the verdict. The 0 is the index of the input stream.
    slot.videoContext1->VideoProcessorSetStreamColorSpace1(slot.processor, 0, input);
    slot.videoContext1->VideoProcessorSetOutputColorSpace1(slot.processor, output);
    return true;
}
