#pragma once
// The video processor objects of a converter slot: the processor for one input size, output size
// and output format, the input view of the frame's slice, and the colour spaces of the blit.
#include "gpu/D3D11ConversionPlan.h"
#include "gpu/D3D11ConverterPool.h"

// Keeps the slot's processor when device and key are unchanged; otherwise rebuilds every object of
// the slot. E_NOINTERFACE when the device lacks the version-1 video interfaces; any failure leaves
// the slot empty.
HRESULT ensureD3D11VideoProcessor(D3D11ConverterState& slot, ID3D11Device* device, ID3D11DeviceContext* context,
                                  std::int32_t inputWidth, std::int32_t inputHeight, std::int32_t outputWidth,
                                  std::int32_t outputHeight, DXGI_FORMAT outputFormat);
// Keeps the input view while texture and slice are unchanged.
HRESULT ensureD3D11VideoProcessorInputView(D3D11ConverterState& slot, const D3D11ConvertInput& input);
// Sets the stream and output colour spaces for the plan's colour decision, after the enumerator
// confirmed the conversion (its verdict cached per input format and colour spaces). False with the
// reason otherwise.
bool applyD3D11VideoProcessorColorSpaces(D3D11ConverterState& slot, DXGI_FORMAT inputFormat,
                                         const D3D11ColorCheck& color, const char** reason);
