#pragma once
// The Direct3D 11 converter slots and their process-wide pool of four. A slot keeps the objects of
// its last conversions (video processor, views, staging textures, compute resources) so that a
// stream of equal frames creates nothing after its first; a thread prefers the slot its id hashes
// to, and a fifth converting thread waits until a slot is returned.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/d3d11/D3D11Api.h"

// The objects of one compute conversion and the sizes they were made for.
struct D3D11ComputeResources {
    ID3D11Device3* device = nullptr;
    ID3D11Texture2D* sourceTexture = nullptr;
    ID3D11ShaderResourceView1* lumaView = nullptr;
    ID3D11ShaderResourceView1* chromaView = nullptr;
    ID3D11ComputeShader* shader = nullptr;
    ID3D11Buffer* constantBuffer = nullptr;
    ID3D11Buffer* outputBuffer = nullptr;
    ID3D11UnorderedAccessView* outputView = nullptr;
    ID3D11Buffer* readbackBuffer = nullptr;
    std::int32_t sourceWidth = 0, sourceHeight = 0, outputWidth = 0, outputHeight = 0;

    bool isReady() const;
    bool matches(std::int32_t sourceW, std::int32_t sourceH, std::int32_t outputW, std::int32_t outputH) const;
    void release();
};

inline constexpr int d3d11ComputeP010 = 0;
inline constexpr int d3d11ComputeNv12 = 1;

struct D3D11ConverterState {
    ID3D11Device* device = nullptr;
    ID3D11VideoDevice* videoDevice = nullptr;
    ID3D11VideoContext* videoContext = nullptr;
    ID3D11VideoContext1* videoContext1 = nullptr;
    ID3D11VideoProcessorEnumerator* enumerator = nullptr;
    ID3D11VideoProcessorEnumerator1* enumerator1 = nullptr;
    ID3D11VideoProcessor* processor = nullptr;
    ID3D11Texture2D* outputTexture = nullptr;
    ID3D11VideoProcessorOutputView* outputView = nullptr;
    ID3D11Texture2D* outputStaging = nullptr;
    ID3D11Texture2D* nv12Staging = nullptr;
    ID3D11Texture2D* p010Staging = nullptr;
    D3D11ComputeResources compute[2];  // d3d11ComputeP010, d3d11ComputeNv12
    ID3D11Texture2D* inputTexture = nullptr;
    std::int32_t inputSlice = 0;
    ID3D11VideoProcessorInputView* inputView = nullptr;
    // The processor key.
    std::int32_t inputWidth = 0, inputHeight = 0, outputWidth = 0, outputHeight = 0;
    DXGI_FORMAT outputFormat = DXGI_FORMAT_UNKNOWN;
    std::int32_t nv12StagingWidth = 0, nv12StagingHeight = 0;
    std::int32_t p010StagingWidth = 0, p010StagingHeight = 0;
    // The colour check cache.
    bool colorCacheValid = false;
    DXGI_FORMAT cachedInputFormat = DXGI_FORMAT_UNKNOWN;
    std::int32_t cachedInputColorSpace = -1;
    std::int32_t cachedOutputColorSpace = -1;
    bool cachedColorVerdict = false;
    bool busy = false;
    bool releasePending = false;

    D3D11ConverterState() = default;
    ~D3D11ConverterState();
    D3D11ConverterState(const D3D11ConverterState&) = delete;
    D3D11ConverterState& operator=(const D3D11ConverterState&) = delete;
};

struct D3D11ConverterPool {
    std::mutex mutex;
    std::condition_variable slotReturned;
    std::array<D3D11ConverterState, 4> slots;

    D3D11ConverterPool() = default;
    // Releases every slot under the mutex (a pool of its own; the process pool is never destroyed).
    ~D3D11ConverterPool();
};

struct D3D11ConverterLease {
    D3D11ConverterPool* pool = nullptr;
    std::int32_t slot = -1;
};

// The process-wide pool, built on first use. Its memory stays valid until the process is gone; at
// exit its idle slots are released and busy ones when their lease ends.
D3D11ConverterPool& d3d11ConverterPool();

// The preferred slot of a thread id: the low two bits of its 64-bit FNV-1a hash over the id's four
// bytes, least significant first.
std::int32_t d3d11PreferredSlot(std::uint32_t threadId);

// Marks a slot busy, waiting while all four are; the calling thread's preferred slot first.
D3D11ConverterLease leaseD3D11Converter(D3D11ConverterPool& pool);
// Returns the slot (releasing its objects when the pool asked for it meanwhile) and wakes waiters.
void releaseD3D11ConverterLease(D3D11ConverterLease lease);
// Releases the objects of idle slots now and of busy slots when their lease ends. Wakes nobody.
void releaseD3D11ConverterPool(D3D11ConverterPool& pool);
// Releases every object of the slot and resets its sizes, slice and colour cache; busy and
// releasePending stay.
void releaseD3D11ConverterResources(D3D11ConverterState& slot);
