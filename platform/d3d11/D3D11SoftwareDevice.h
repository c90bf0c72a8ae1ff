#pragma once
// A Direct3D 11 device that runs on the CPU, standing in for the GPU driver on this machine.
// It keeps the layouts the converter relies on: planar textures have a padded row pitch, the
// chroma plane of NV12/P010 follows Height luma rows, new resources are filled with a sentinel byte
// so that unwritten pixels show, copies between resources of different sizes are dropped, and
// Dispatch runs exactly the thread groups it is given. The video processor converts colour on the
// CPU; the two compute shaders are recognised by the resource names in their bytes.
//
// Every object counts towards the live-object counter until its last Release; each method can be
// told to fail (injectD3D11Failure). Tests read both.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d11/D3D11Api.h"

// The byte every new resource is filled with.
inline constexpr std::uint8_t kD3D11SentinelByte = 0xCD;

// The adapter the device reports through DXGI: a CPU device, with the ids a Windows software
// adapter reports.
inline constexpr wchar_t kSoftwareD3D11AdapterDescription[] = L"Software Direct3D 11 device (CPU)";
inline constexpr UINT kSoftwareD3D11AdapterVendorId = 0x1414;
inline constexpr UINT kSoftwareD3D11AdapterDeviceId = 0x008c;

// Creates a device and its immediate context, each holding one reference for the caller.
HRESULT createSoftwareD3D11Device(ID3D11Device** device, ID3D11DeviceContext** context);

// Calls that can be made to fail.
enum class D3D11Call : std::int32_t {
    CreateTexture2D,
    CreateBuffer,
    CreateUnorderedAccessView,
    CreateShaderResourceView1,
    CreateComputeShader,
    CreateVideoProcessorEnumerator,
    CreateVideoProcessor,
    CreateVideoProcessorInputView,
    CreateVideoProcessorOutputView,
    CheckVideoProcessorFormatConversion,
    VideoProcessorBlt,
    Map,
    QueryDevice3,
    QueryVideoDevice,
    QueryVideoContext,
    QueryVideoContext1,
    QueryVideoProcessorEnumerator1,
    QueryDxgiDevice,
    GetAdapter,
    GetAdapterDesc,
    Count,
};

// The next call of that kind, after `skip` calls that succeed, answers `result` (for the query
// calls: E_NOINTERFACE and no object), `times` times in a row (0: for ever until cleared).
void injectD3D11Failure(D3D11Call call, HRESULT result, int skip = 0, int times = 1);
void clearD3D11Failures();

struct SoftwareD3D11Counters {
    std::int64_t liveObjects = 0;     // created and not yet released for the last time
    std::int64_t createdObjects = 0;  // every object ever created, views and tear-offs included
    std::int64_t mapped = 0;          // resources mapped and not unmapped
    std::int64_t concurrentContextUse = 0;  // context calls that overlapped another thread's
    std::int64_t droppedCopies = 0;   // copies refused for mismatched resources
};
SoftwareD3D11Counters softwareD3D11Counters();

// What the last Dispatch ran: the group counts and the constant buffer in slot 0.
struct SoftwareD3D11Dispatch {
    UINT groups[3] = {};
    std::array<std::uint32_t, 8> constants{};
    std::int64_t count = 0;  // Dispatch calls so far
};
SoftwareD3D11Dispatch lastSoftwareD3D11Dispatch();

// One plane as a shader resource view shows it: width x height elements of the view's format, rows
// rowPitch bytes apart (the texture's padded pitch).
struct SoftwareD3D11PlaneImage {
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    UINT width = 0, height = 0, rowPitch = 0;
    std::vector<std::uint8_t> bytes;  // height rows
};
// Everything one Dispatch read and wrote: the shader's bytes, the groups, the constants, both input
// planes and the bytes of the output view before and after the kernels ran.
struct SoftwareD3D11DispatchCapture {
    std::string shader;
    UINT groups[3] = {};
    std::array<std::uint32_t, 8> constants{};
    SoftwareD3D11PlaneImage luma, chroma;
    std::vector<std::uint8_t> outputBefore, outputAfter;
};
// While on, every Dispatch with its resources bound is captured; turning it off drops the captures.
void captureSoftwareD3D11Dispatches(bool on);
// The captures since the last call, oldest first.
std::vector<SoftwareD3D11DispatchCapture> takeSoftwareD3D11DispatchCaptures();

// The stream and output colour spaces the last VideoProcessorBlt converted with.
struct SoftwareD3D11Blt {
    DXGI_COLOR_SPACE_TYPE input = DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P601;
    DXGI_COLOR_SPACE_TYPE output = DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
    std::int64_t count = 0;
};
SoftwareD3D11Blt lastSoftwareD3D11Blt();

// Bytes per row of one plane of a texture of that format and width, as Map reports it: the packed
// row rounded up to 256 bytes.
UINT softwareD3D11RowPitch(DXGI_FORMAT format, UINT width);
