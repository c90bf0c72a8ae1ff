/*
 * Gives the software device its COM-style objects and the internal calls its source files share.
 * Counted supplies reference counting and the live-object tally, and Ref lets one object keep
 * another alive: a view holds its texture or buffer, and a VideoProcessor holds its enumerator.
 * Pixels live in the storage of Texture and Buffer, and views add just a plane, slice or byte
 * range to them. Kernels and the blit take views, reach the storage through them and write in
 * place. An object starts with one reference that belongs to whoever created it.
 */
#pragma once
// Internals of the software Direct3D 11 device, shared by its source files only.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/d3d11/D3D11SoftwareDevice.h"

namespace d3d11sw {

// Counted calls this pair from its constructor and destructor, so the tally stays balanced for
// whatever derives from it.
void objectCreated();
void objectDestroyed();
// S_OK, or the failure injected for this call.
HRESULT injectedResult(D3D11Call call);
void countDroppedCopy();
// The bounds 3 and 8 are not enforced, since array parameters are plain pointers; the caller must
// pass at least that many values.
void recordDispatch(const UINT groups[3], const std::uint32_t constants[8]);
bool dispatchCaptureOn();
void recordDispatchCapture(SoftwareD3D11DispatchCapture capture);
void recordBlt(DXGI_COLOR_SPACE_TYPE input, DXGI_COLOR_SPACE_TYPE output);

// Reference counting and the live-object count of every object of the device.
template <class Interface>
class Counted : public Interface {
public:
    Counted() { objectCreated(); }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    // Clears the result before comparing ids, so a refused query leaves null rather than an old
    // pointer. A successful one adds a reference that the caller has to release.
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (riid == IID_IUnknown || answers(riid)) {
            this->AddRef();
            *object = static_cast<Interface*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    UINT AddRef() override { return ++references_; }
    UINT Release() override {
        // The count is kept in a local because the object may be gone after the next line; reading
        // references_ again would touch freed memory.
        const UINT left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    // Runs after the derived part is destroyed, so when a view held the last reference to its
    // texture, the texture is counted off before the view.
    ~Counted() override { objectDestroyed(); }
    // The interface ids this object answers besides IUnknown.
    virtual bool answers(REFIID) const { return false; }

private:
    // Starts at 1, so creating code hands the new pointer out without another AddRef.
    std::atomic<UINT> references_{1};
};

// A counted reference held by an object of the device.
template <class T>
class Ref {
public:
    Ref() = default;
    // Adds its own reference and does not take over the caller's. Code that wraps a newly created
    // object still has to release the reference it was born with.
    explicit Ref(T* object) : object_(object) {
        if (object_ != nullptr) object_->AddRef();
    }
    Ref(const Ref& other) : Ref(other.object_) {}
    Ref& operator=(const Ref& other) {
        // The copy takes its reference before the old object loses one, so assigning a Ref to
        // itself or to another Ref of the same object never drops the count to zero in between.
        // The old object is released when copy goes out of scope.
        Ref copy(other);
        std::swap(object_, copy.object_);
        return *this;
    }
    ~Ref() {
        if (object_ != nullptr) object_->Release();
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

// Bytes per element of plane 0 (and of the only plane of single-plane formats); 0 when unknown.
UINT bytesPerElement(DXGI_FORMAT format);
bool isPlanarYuv(DXGI_FORMAT format);

class Texture final : public Counted<ID3D11Texture2D> {
public:
    explicit Texture(const D3D11_TEXTURE2D_DESC& desc);
    void GetType(D3D11_RESOURCE_DIMENSION* dimension) override { *dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D; }
    void GetDesc(D3D11_TEXTURE2D_DESC* desc) override { *desc = desc_; }
    const D3D11_TEXTURE2D_DESC& desc() const { return desc_; }
    UINT rowPitch() const { return rowPitch_; }
    // Rows of one subresource: Height, plus Height / 2 chroma rows for NV12 and P010.
    UINT rows() const { return rows_; }
    UINT subresourceCount() const { return desc_.ArraySize * desc_.MipLevels; }
    // Subresources lie back to back and take equal space, mip levels included. With a pitch of
    // 2048 and 1632 rows, index 2 starts at 2 * 2048 * 1632 = 6684672. The index is not checked,
    // so it must be below subresourceCount(). Widening first keeps the product out of 32-bit
    // arithmetic.
    std::uint8_t* subresource(UINT index) { return storage_.data() + std::size_t(index) * rowPitch_ * rows_; }
    // Chroma begins after Height rows of the texture, not of the picture: for a pitch of 2048 and
    // a Height of 1088 that is 2228224 bytes into the subresource.
    std::uint8_t* plane(UINT index, UINT plane) {
        return subresource(index) + (plane == 0 ? 0 : std::size_t(rowPitch_) * desc_.Height);
    }
    std::atomic<int> mapped{0};

protected:
    bool answers(REFIID riid) const override { return riid == IID_ID3D11Texture2D || riid == IID_ID3D11Resource; }

private:
    D3D11_TEXTURE2D_DESC desc_;
    UINT rowPitch_ = 0;
    UINT rows_ = 0;
    std::vector<std::uint8_t> storage_;
};

class Buffer final : public Counted<ID3D11Buffer> {
public:
    explicit Buffer(const D3D11_BUFFER_DESC& desc);
    void GetType(D3D11_RESOURCE_DIMENSION* dimension) override { *dimension = D3D11_RESOURCE_DIMENSION_BUFFER; }
    void GetDesc(D3D11_BUFFER_DESC* desc) override { *desc = desc_; }
    const D3D11_BUFFER_DESC& desc() const { return desc_; }
    std::vector<std::uint8_t> bytes;
    std::atomic<int> mapped{0};

protected:
    bool answers(REFIID riid) const override { return riid == IID_ID3D11Buffer || riid == IID_ID3D11Resource; }

private:
    D3D11_BUFFER_DESC desc_;
};

class ShaderResourceView final : public Counted<ID3D11ShaderResourceView1> {
public:
    ShaderResourceView(Texture* texture, UINT planeSlice, DXGI_FORMAT format)
        : texture(texture), plane(planeSlice), format(format) {}
    void GetResource(ID3D11Resource** resource) override {
        // The caller receives a reference of its own, as COM getters require, and must release it.
        texture->AddRef();
        *resource = texture.get();
    }
    const Ref<Texture> texture;
    const UINT plane;
    const DXGI_FORMAT format;
};

class UnorderedAccessView final : public Counted<ID3D11UnorderedAccessView> {
public:
    // The byte range is stored unchecked, so the creator has to make sure it fits inside the
    // buffer.
    UnorderedAccessView(Buffer* buffer, UINT firstByte, UINT byteCount)
        : buffer(buffer), firstByte(firstByte), byteCount(byteCount) {}
    void GetResource(ID3D11Resource** resource) override {
        buffer->AddRef();
        *resource = buffer.get();
    }
    const Ref<Buffer> buffer;
    const UINT firstByte;
    const UINT byteCount;
};

enum class KernelKind { nv12ToYuv420p, p010ToP010 };

class ComputeShader final : public Counted<ID3D11ComputeShader> {
public:
    ComputeShader(KernelKind kind, std::string bytecode) : kind(kind), bytecode(std::move(bytecode)) {}
    const KernelKind kind;
    const std::string bytecode;  // as handed to CreateComputeShader
};

// Which CPU kernel a shader's bytes stand for; false when they name neither output resource.
bool recogniseComputeShader(const void* bytecode, std::size_t length, KernelKind* kind);

// Runs every thread of the given groups of the kernel (16 x 16 threads per group).
void runComputeKernel(KernelKind kind, const UINT groups[3], const std::uint32_t constants[8],
                      ShaderResourceView* luma, ShaderResourceView* chroma, UnorderedAccessView* output);

class VideoProcessorEnumerator final : public Counted<ID3D11VideoProcessorEnumerator1> {
public:
    explicit VideoProcessorEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc) : content(desc) {}
    HRESULT QueryInterface(REFIID riid, void** object) override;
    HRESULT CheckVideoProcessorFormatConversion(DXGI_FORMAT inputFormat, DXGI_COLOR_SPACE_TYPE inputColorSpace,
                                                DXGI_FORMAT outputFormat, DXGI_COLOR_SPACE_TYPE outputColorSpace,
                                                BOOL* supported) override;
    const D3D11_VIDEO_PROCESSOR_CONTENT_DESC content;

protected:
    // The Enumerator1 id is absent here, so the inherited QueryInterface alone would refuse it;
    // the override above has to deal with that id.
    bool answers(REFIID riid) const override { return riid == IID_ID3D11VideoProcessorEnumerator; }
};

class VideoProcessor final : public Counted<ID3D11VideoProcessor> {
public:
    explicit VideoProcessor(VideoProcessorEnumerator* enumerator) : enumerator(enumerator) {}
    const Ref<VideoProcessorEnumerator> enumerator;
    RECT sourceRect{};
    RECT destinationRect{};
    RECT targetRect{};
    // A rectangle takes effect only with its flag set; otherwise the blit uses the whole texture.
    // The flags are needed because the zeroed default is an empty rectangle, which the blit
    // rejects.
    bool sourceRectSet = false, destinationRectSet = false, targetRectSet = false;
    // These defaults suit a BGRA target. For an NV12 target outputColorSpace must first be set to
    // a YCbCr space, or the blit answers E_INVALIDARG.
    DXGI_COLOR_SPACE_TYPE inputColorSpace = DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P601;
    DXGI_COLOR_SPACE_TYPE outputColorSpace = DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
};

class VideoProcessorInputView final : public Counted<ID3D11VideoProcessorInputView> {
public:
    VideoProcessorInputView(Texture* texture, UINT slice) : texture(texture), slice(slice) {}
    void GetResource(ID3D11Resource** resource) override {
        texture->AddRef();
        *resource = texture.get();
    }
    const Ref<Texture> texture;
    // Used by the blit directly as the subresource index.
    const UINT slice;
};

class VideoProcessorOutputView final : public Counted<ID3D11VideoProcessorOutputView> {
public:
    explicit VideoProcessorOutputView(Texture* texture) : texture(texture) {}
    void GetResource(ID3D11Resource** resource) override {
        texture->AddRef();
        *resource = texture.get();
    }
    const Ref<Texture> texture;
};

// Scales and colour-converts the input view's source rectangle into the output's destination
// rectangle; E_INVALIDARG for formats the processor does not take.
HRESULT runVideoProcessorBlt(VideoProcessor& processor, VideoProcessorOutputView& output,
                             VideoProcessorInputView& input);

}  // namespace d3d11sw
