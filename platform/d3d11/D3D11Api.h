/*
 * Declares the records and abstract interfaces for converting video textures by two routes. On the
 * compute route, texture planes are read through shader resource views, a shader is dispatched on
 * the device context, and the result lands in a buffer behind an unordered access view. On the
 * video route, an enumerator describes the content, a video processor is made from it, rectangles
 * and colour spaces are set, and a blt does the work. Both routes start from a device, and new
 * objects come back through out parameters.
 */
#pragma once
// The Direct3D 11 and DXGI interfaces the GPU converter calls, in their COM shape: reference-counted
// objects reached through QueryInterface, HRESULT results, the descriptor records and the enum
// values the converter passes. Written for this code base; only what the converter uses exists.
// A software device implements them (D3D11SoftwareDevice.h).
#include <cstddef>
#include <cstdint>

using HRESULT = std::int32_t;
using UINT = std::uint32_t;
using BOOL = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
// Failure codes have the top bit set, so the cast to a signed type makes them negative: 0x80004005
// becomes -2147467259. The tests below rely on that sign.
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);

// S_FALSE is 1 and so counts as success; a caller that must tell it from S_OK has to compare the
// value itself.
inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Interface identifiers: this layer's own numbering, compared by value.
struct IID {
    std::uint32_t value;
    friend constexpr bool operator==(IID a, IID b) { return a.value == b.value; }
};
using REFIID = const IID&;
// Each interface needs a number of its own, since two with the same number could not be told apart
// in QueryInterface.
inline constexpr IID IID_IUnknown{1};
inline constexpr IID IID_ID3D11Device{2};
inline constexpr IID IID_ID3D11Device3{3};
inline constexpr IID IID_ID3D11DeviceContext{4};
inline constexpr IID IID_ID3D11VideoDevice{5};
inline constexpr IID IID_ID3D11VideoContext{6};
inline constexpr IID IID_ID3D11VideoContext1{7};
inline constexpr IID IID_ID3D11VideoProcessorEnumerator{8};
inline constexpr IID IID_ID3D11VideoProcessorEnumerator1{9};
inline constexpr IID IID_ID3D11Texture2D{10};
inline constexpr IID IID_ID3D11Buffer{11};
inline constexpr IID IID_ID3D11Resource{12};
inline constexpr IID IID_IDXGIDevice{13};

// The one- and two-component formats also serve as views of single planes: R8 and R8G8 for the
// luma and chroma of NV12, R16 and R16G16 for those of P010.
enum DXGI_FORMAT : std::int32_t {
    DXGI_FORMAT_UNKNOWN = 0,
    DXGI_FORMAT_R16G16_UNORM = 35,
    DXGI_FORMAT_R32_TYPELESS = 39,
    DXGI_FORMAT_R8G8_UNORM = 49,
    DXGI_FORMAT_R16_UNORM = 56,
    DXGI_FORMAT_R8_UNORM = 61,
    DXGI_FORMAT_B8G8R8A8_UNORM = 87,
    // A full-size 8-bit luma plane and a plane of interleaved U and V at half width and height: a
    // 1920 x 1080 picture has 960 x 540 chroma pairs.
    DXGI_FORMAT_NV12 = 103,
    // Laid out as NV12 but with 16-bit samples whose ten significant bits are the upper ones, so
    // the 10-bit value 512 is stored as 32768.
    DXGI_FORMAT_P010 = 104,
};

// FULL uses the whole code range and STUDIO a reduced one, 16 to 235 for 8-bit luma. Mixing them
// up gives washed-out or crushed pictures. P601, P709 and P2020 name the colour standard.
enum DXGI_COLOR_SPACE_TYPE : std::int32_t {
    DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709 = 0,
    DXGI_COLOR_SPACE_RGB_STUDIO_G22_NONE_P709 = 2,
    DXGI_COLOR_SPACE_YCBCR_FULL_G22_NONE_P709_X601 = 5,
    DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P601 = 6,
    DXGI_COLOR_SPACE_YCBCR_FULL_G22_LEFT_P601 = 7,
    DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P709 = 8,
    DXGI_COLOR_SPACE_YCBCR_FULL_G22_LEFT_P709 = 9,
    DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P2020 = 10,
    DXGI_COLOR_SPACE_YCBCR_FULL_G22_LEFT_P2020 = 11,
};

struct DXGI_SAMPLE_DESC {
    // A Count of 1 with Quality 0 means no multisampling.
    UINT Count;
    UINT Quality;
};

// right and bottom lie just outside the area: left 0 and right 1920 cover columns 0 to 1919.
struct RECT {
    std::int32_t left, top, right, bottom;
};

enum D3D11_USAGE : std::int32_t {
    D3D11_USAGE_DEFAULT = 0,
    D3D11_USAGE_IMMUTABLE = 1,
    D3D11_USAGE_DYNAMIC = 2,
    // In Direct3D 11 a staging resource is for copies to and from the CPU and cannot be bound to
    // the pipeline, so a result is copied into one before it is mapped for reading.
    D3D11_USAGE_STAGING = 3,
};

// Single bits, combined with OR: a texture that is both shader input and render target has 0x8 |
// 0x20 = 0x28.
enum D3D11_BIND_FLAG : UINT {
    D3D11_BIND_CONSTANT_BUFFER = 0x4,
    D3D11_BIND_SHADER_RESOURCE = 0x8,
    D3D11_BIND_RENDER_TARGET = 0x20,
    D3D11_BIND_UNORDERED_ACCESS = 0x80,
    D3D11_BIND_DECODER = 0x200,
};

// A resource can be mapped only for the kind of access it was created with.
enum D3D11_CPU_ACCESS_FLAG : UINT {
    D3D11_CPU_ACCESS_WRITE = 0x10000,
    D3D11_CPU_ACCESS_READ = 0x20000,
};

enum D3D11_RESOURCE_MISC_FLAG : UINT {
    // Direct3D 11 demands this flag at buffer creation before a raw view of the buffer can be
    // made.
    D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS = 0x20,
};

enum D3D11_MAP : std::int32_t {
    D3D11_MAP_READ = 1,
    D3D11_MAP_WRITE = 2,
    D3D11_MAP_READ_WRITE = 3,
};

enum D3D11_RESOURCE_DIMENSION : std::int32_t {
    D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
    D3D11_RESOURCE_DIMENSION_BUFFER = 1,
    D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
};

struct D3D11_TEXTURE2D_DESC {
    UINT Width;
    UINT Height;
    UINT MipLevels;
    UINT ArraySize;
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
};

struct D3D11_BUFFER_DESC {
    // In bytes. Direct3D 11 wants a multiple of 16 for constant buffers; the kernels' parameter
    // records are eight 32-bit values, 32 bytes.
    UINT ByteWidth;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
    UINT StructureByteStride;
};

struct D3D11_SUBRESOURCE_DATA {
    const void* pSysMem;
    // Bytes from one row to the next; it has no meaning for a buffer.
    UINT SysMemPitch;
    UINT SysMemSlicePitch;
};

struct D3D11_MAPPED_SUBRESOURCE {
    void* pData;
    // Can be larger than the bytes of one row, so rows must be stepped by it: with a pitch of
    // 2048, row 2 starts at byte 4096 even if a row holds only 1920 bytes.
    UINT RowPitch;
    UINT DepthPitch;
};

struct D3D11_BOX {
    // The three near edges come first, then the three far ones, unlike in RECT. The far edges are
    // exclusive, so a box for a 2D texture needs front 0 and back 1; with back 0 it is empty and
    // nothing is copied.
    UINT left, top, front, right, bottom, back;
};

enum D3D11_SRV_DIMENSION : std::int32_t {
    D3D11_SRV_DIMENSION_TEXTURE2D = 4,
};

struct D3D11_TEX2D_SRV1 {
    UINT MostDetailedMip;
    UINT MipLevels;
    // 0 selects the luma plane and 1 the chroma plane of a planar texture.
    UINT PlaneSlice;
};

struct D3D11_SHADER_RESOURCE_VIEW_DESC1 {
    DXGI_FORMAT Format;
    D3D11_SRV_DIMENSION ViewDimension;
    D3D11_TEX2D_SRV1 Texture2D;
};

enum D3D11_UAV_DIMENSION : std::int32_t {
    D3D11_UAV_DIMENSION_BUFFER = 1,
};

enum D3D11_BUFFER_UAV_FLAG : UINT {
    D3D11_BUFFER_UAV_FLAG_RAW = 0x1,
};

struct D3D11_BUFFER_UAV {
    UINT FirstElement;
    // For a raw view an element is a 4-byte word: a 1920 x 1080 output at 4:2:0 with 8 bits has
    // 3110400 bytes, so 777600 elements.
    UINT NumElements;
    UINT Flags;
};

struct D3D11_UNORDERED_ACCESS_VIEW_DESC {
    DXGI_FORMAT Format;
    D3D11_UAV_DIMENSION ViewDimension;
    D3D11_BUFFER_UAV Buffer;
};

// The adapter a device runs on. Description holds UTF-16 code units, NUL-terminated, as the
// project's wide strings do.
struct LUID {
    std::uint32_t LowPart;
    std::int32_t HighPart;
};

struct DXGI_ADAPTER_DESC {
    // wchar_t has four bytes on Linux, yet each element holds one UTF-16 unit, so a character
    // above U+FFFF takes two elements.
    wchar_t Description[128];
    UINT VendorId;
    UINT DeviceId;
    UINT SubSysId;
    UINT Revision;
    std::size_t DedicatedVideoMemory;
    std::size_t DedicatedSystemMemory;
    std::size_t SharedSystemMemory;
    LUID AdapterLuid;
};

// Video processing records.
struct DXGI_RATIONAL {
    UINT Numerator;
    UINT Denominator;
};

enum D3D11_VIDEO_FRAME_FORMAT : std::int32_t {
    D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE = 0,
};

enum D3D11_VIDEO_USAGE : std::int32_t {
    D3D11_VIDEO_USAGE_PLAYBACK_NORMAL = 0,
};

struct D3D11_VIDEO_PROCESSOR_CONTENT_DESC {
    D3D11_VIDEO_FRAME_FORMAT InputFrameFormat;
    DXGI_RATIONAL InputFrameRate;
    UINT InputWidth;
    UINT InputHeight;
    DXGI_RATIONAL OutputFrameRate;
    UINT OutputWidth;
    UINT OutputHeight;
    D3D11_VIDEO_USAGE Usage;
};

enum D3D11_VPIV_DIMENSION : std::int32_t {
    D3D11_VPIV_DIMENSION_TEXTURE2D = 1,
};

struct D3D11_TEX2D_VPIV {
    UINT MipSlice;
    // Selects one picture of a texture array, so each slice that is used as input needs a view of
    // its own.
    UINT ArraySlice;
};

struct D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC {
    // 0 means that the format of the texture itself applies.
    UINT FourCC;
    D3D11_VPIV_DIMENSION ViewDimension;
    D3D11_TEX2D_VPIV Texture2D;
};

enum D3D11_VPOV_DIMENSION : std::int32_t {
    D3D11_VPOV_DIMENSION_TEXTURE2D = 1,
};

struct D3D11_TEX2D_VPOV {
    UINT MipSlice;
};

struct D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC {
    D3D11_VPOV_DIMENSION ViewDimension;
    D3D11_TEX2D_VPOV Texture2D;
};

// Declared ahead because the stream record below holds pointers to it.
struct ID3D11VideoProcessorInputView;

struct D3D11_VIDEO_PROCESSOR_STREAM {
    BOOL Enable;
    UINT OutputIndex;
    UINT InputFrameOrField;
    // PastFrames and FutureFrames give the lengths of the matching pointer arrays; with 0 the
    // arrays are not needed. The members ending in Right serve stereo pictures.
    UINT PastFrames;
    UINT FutureFrames;
    ID3D11VideoProcessorInputView** ppPastSurfaces;
    ID3D11VideoProcessorInputView* pInputSurface;
    ID3D11VideoProcessorInputView** ppFutureSurfaces;
    ID3D11VideoProcessorInputView** ppPastSurfacesRight;
    ID3D11VideoProcessorInputView* pInputSurfaceRight;
    ID3D11VideoProcessorInputView** ppFutureSurfacesRight;
};

// Interfaces. Objects are destroyed by their last Release, never by delete.
struct IUnknown {
    // On success the object gains a reference that the caller must give back with Release.
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual UINT AddRef() = 0;
    virtual UINT Release() = 0;

protected:
    // Protected, so that a delete through an interface pointer does not compile.
    virtual ~IUnknown() = default;
};

struct ID3D11DeviceChild : IUnknown {};

struct ID3D11Resource : ID3D11DeviceChild {
    // Lets code that holds only the base interface find out whether it has a buffer or a texture.
    virtual void GetType(D3D11_RESOURCE_DIMENSION* dimension) = 0;
};

struct ID3D11Texture2D : ID3D11Resource {
    virtual void GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;
};

struct ID3D11Buffer : ID3D11Resource {
    virtual void GetDesc(D3D11_BUFFER_DESC* desc) = 0;
};

struct ID3D11View : ID3D11DeviceChild {
    // Adds a reference to the resource, which the caller must release.
    virtual void GetResource(ID3D11Resource** resource) = 0;
};

// These interfaces add no calls, but being distinct types they let the compiler reject, say, an
// unordered access view where a shader resource view is expected.
struct ID3D11ShaderResourceView : ID3D11View {};
struct ID3D11ShaderResourceView1 : ID3D11ShaderResourceView {};
struct ID3D11UnorderedAccessView : ID3D11View {};
struct ID3D11ComputeShader : ID3D11DeviceChild {};
struct ID3D11ClassInstance : ID3D11DeviceChild {};
struct ID3D11ClassLinkage : ID3D11DeviceChild {};

struct IDXGIObject : IUnknown {};

struct IDXGIAdapter : IDXGIObject {
    virtual HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) = 0;
};

// Reached from a device through QueryInterface(IID_IDXGIDevice).
struct IDXGIDevice : IDXGIObject {
    virtual HRESULT GetAdapter(IDXGIAdapter** adapter) = 0;
};

struct ID3D11DeviceContext;

// Only part of the system's methods are declared, so the virtual tables differ from those of
// Windows, and a real Direct3D object cannot be called through these types.
struct ID3D11Device : IUnknown {
    virtual HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                 ID3D11Buffer** buffer) = 0;
    virtual HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                    ID3D11Texture2D** texture) = 0;
    virtual HRESULT CreateUnorderedAccessView(ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                              ID3D11UnorderedAccessView** view) = 0;
    // recogniseComputeShader picks the kernel by searching the bytecode for the names
    // outputYUV420P and outputP010, and answers false if it finds neither or both.
    virtual HRESULT CreateComputeShader(const void* bytecode, std::size_t length, ID3D11ClassLinkage* linkage,
                                        ID3D11ComputeShader** shader) = 0;
    virtual void GetImmediateContext(ID3D11DeviceContext** context) = 0;
};

struct ID3D11Device1 : ID3D11Device {};
struct ID3D11Device2 : ID3D11Device1 {};
struct ID3D11Device3 : ID3D11Device2 {
    // The plane to view can be chosen only through this newer call, as its description carries
    // PlaneSlice.
    virtual HRESULT CreateShaderResourceView1(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC1* desc,
                                              ID3D11ShaderResourceView1** view) = 0;
};

struct ID3D11DeviceContext : ID3D11DeviceChild {
    // A subresource index is mip + slice * MipLevels, so with one mip level it equals the array
    // slice.
    virtual void CopySubresourceRegion(ID3D11Resource* destination, UINT destinationSubresource, UINT x, UINT y, UINT z,
                                       ID3D11Resource* source, UINT sourceSubresource, const D3D11_BOX* sourceBox) = 0;
    virtual void CopyResource(ID3D11Resource* destination, ID3D11Resource* source) = 0;
    // mapped is filled only on success, and its pointer must not be used after the matching Unmap.
    virtual HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                        D3D11_MAPPED_SUBRESOURCE* mapped) = 0;
    virtual void Unmap(ID3D11Resource* resource, UINT subresource) = 0;
    virtual void UpdateSubresource(ID3D11Resource* destination, UINT subresource, const D3D11_BOX* box,
                                   const void* data, UINT rowPitch, UINT depthPitch) = 0;
    virtual void CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const* instances, UINT instanceCount) = 0;
    virtual void CSSetShaderResources(UINT startSlot, UINT count, ID3D11ShaderResourceView* const* views) = 0;
    // initialCounts matters only for views with a hidden counter; raw views have none.
    virtual void CSSetUnorderedAccessViews(UINT startSlot, UINT count, ID3D11UnorderedAccessView* const* views,
                                           const UINT* initialCounts) = 0;
    virtual void CSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers) = 0;
    // Counts groups, not threads. With 16 x 16 threads per group and four output samples per
    // thread, a 1920 x 1080 NV12 output needs 480 x 1080 threads, so 30 x 68 groups; the surplus
    // threads write nothing.
    virtual void Dispatch(UINT groupsX, UINT groupsY, UINT groupsZ) = 0;
};

struct ID3D11VideoProcessorEnumerator : ID3D11DeviceChild {};
struct ID3D11VideoProcessorEnumerator1 : ID3D11VideoProcessorEnumerator {
    // The HRESULT tells whether the question could be answered and supported holds the answer, so
    // both must be tested.
    virtual HRESULT CheckVideoProcessorFormatConversion(DXGI_FORMAT inputFormat, DXGI_COLOR_SPACE_TYPE inputColorSpace,
                                                        DXGI_FORMAT outputFormat,
                                                        DXGI_COLOR_SPACE_TYPE outputColorSpace,
                                                        BOOL* supported) = 0;
};
struct ID3D11VideoProcessor : ID3D11DeviceChild {};
struct ID3D11VideoProcessorInputView : ID3D11View {};
struct ID3D11VideoProcessorOutputView : ID3D11View {};

struct ID3D11VideoDevice : IUnknown {
    virtual HRESULT CreateVideoProcessor(ID3D11VideoProcessorEnumerator* enumerator, UINT rateConversionIndex,
                                         ID3D11VideoProcessor** processor) = 0;
    virtual HRESULT CreateVideoProcessorInputView(ID3D11Resource* resource, ID3D11VideoProcessorEnumerator* enumerator,
                                                  const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* desc,
                                                  ID3D11VideoProcessorInputView** view) = 0;
    virtual HRESULT CreateVideoProcessorOutputView(ID3D11Resource* resource,
                                                   ID3D11VideoProcessorEnumerator* enumerator,
                                                   const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* desc,
                                                   ID3D11VideoProcessorOutputView** view) = 0;
    virtual HRESULT CreateVideoProcessorEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc,
                                                   ID3D11VideoProcessorEnumerator** enumerator) = 0;
};

struct ID3D11VideoContext : ID3D11DeviceChild {
    virtual void VideoProcessorSetOutputTargetRect(ID3D11VideoProcessor* processor, BOOL enable, const RECT* rect) = 0;
    // Source and destination rectangles together set the scaling: 3840 x 2160 drawn into 1920 x
    // 1080 halves the picture. With enable 0 the rectangle is not applied.
    virtual void VideoProcessorSetStreamSourceRect(ID3D11VideoProcessor* processor, UINT stream, BOOL enable,
                                                   const RECT* rect) = 0;
    virtual void VideoProcessorSetStreamDestRect(ID3D11VideoProcessor* processor, UINT stream, BOOL enable,
                                                 const RECT* rect) = 0;
    // The setters return nothing, so this is the only call of the interface that can report a
    // failure.
    virtual HRESULT VideoProcessorBlt(ID3D11VideoProcessor* processor, ID3D11VideoProcessorOutputView* view,
                                      UINT outputFrame, UINT streamCount,
                                      const D3D11_VIDEO_PROCESSOR_STREAM* streams) = 0;
};

struct ID3D11VideoContext1 : ID3D11VideoContext {
    // The input's colour space is set per stream, the output's once per processor; the conversion
    // follows from the two.
    virtual void VideoProcessorSetStreamColorSpace1(ID3D11VideoProcessor* processor, UINT stream,
                                                    DXGI_COLOR_SPACE_TYPE colorSpace) = 0;
    virtual void VideoProcessorSetOutputColorSpace1(ID3D11VideoProcessor* processor,
                                                    DXGI_COLOR_SPACE_TYPE colorSpace) = 0;
};
