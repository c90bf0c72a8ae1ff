/*
 * Emulates a D3D11 device, its immediate context and its video processing in ordinary memory, with
 * hooks to make chosen calls fail and to observe the work done. createSoftwareD3D11Device hands
 * out a device and its context; the device validates descriptions and creates buffers, textures,
 * views and shaders, which the context then copies, maps, binds and dispatches. Pixel work is
 * passed on to runComputeKernel and runVideoProcessorBlt. Failure injections, captures and the
 * last dispatch and blt sit in one registry behind a mutex, while the plain counters are atomics.
 * A dispatch needs its shader, both input views, output view and constant buffer bound beforehand,
 * and an injection must be set before the call it should hit.
 */
#include "platform/d3d11/D3D11SoftwareDevice.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>

#include "platform/d3d11/D3D11SoftwareObjects.h"

namespace d3d11sw {
namespace {

// The failure plan for one D3D11Call. The first skip calls pass untouched, the next times calls
// get result, and then the plan disarms itself.
struct Injection {
    HRESULT result = S_OK;
    int skip = 0;
    int times = 0;  // 0 with a result set: for ever
    bool armed = false;
};

// State shared by all devices in the process. The mutex guards every field and is not recursive,
// so a function holding it must not call another one that locks it, such as injectedResult.
struct Registry {
    std::mutex mutex;
    Injection injections[static_cast<int>(D3D11Call::Count)];
    SoftwareD3D11Dispatch dispatch;
    SoftwareD3D11Blt blt;
    bool capturing = false;
    std::vector<SoftwareD3D11DispatchCapture> captures;
};

Registry& registry() {
    // Never destroyed: decoding threads may still convert while exit-time destructors run.
    static Registry& instance = *new Registry;
    return instance;
}

// These are atomics outside the registry so that hot paths can count without taking its mutex.
std::atomic<std::int64_t> liveObjects{0};
std::atomic<std::int64_t> createdObjects{0};
std::atomic<std::int64_t> mappedResources{0};
std::atomic<std::int64_t> concurrentContextUse{0};
std::atomic<std::int64_t> droppedCopies{0};

// Rounds up to the next multiple, for example 1920 with alignment 256: 2175 / 256 = 8, times 256 =
// 2048. A value that is already a multiple stays as it is, and 0 stays 0.
UINT alignUp(UINT value, UINT alignment) { return (value + alignment - 1) / alignment * alignment; }

}  // namespace

// The live count goes down again in objectDestroyed while the created count only grows, so a leak
// shows as a live count that does not return to its earlier value.
void objectCreated() {
    ++liveObjects;
    ++createdObjects;
}
void objectDestroyed() { --liveObjects; }
void countDroppedCopy() { ++droppedCopies; }

// Gives the result planned for this call, or S_OK when nothing is planned. Asking uses up a step
// of the plan, so an entry point should ask once per call. The callers below test with FAILED, so
// an injected success code changes nothing for them.
HRESULT injectedResult(D3D11Call call) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    Injection& injection = r.injections[static_cast<int>(call)];
    if (!injection.armed) return S_OK;
    if (injection.skip > 0) {
        --injection.skip;
        return S_OK;
    }
    const HRESULT result = injection.result;
    // With times 0 the first test fails and the plan stays armed. With times 2 the count goes 2,
    // 1, 0 and the second failing call disarms it.
    if (injection.times > 0 && --injection.times == 0) injection.armed = false;
    return result;
}

// Both parameters are really pointers, so the caller must supply at least 3 and 8 elements. The
// count lets a reader tell a repeated identical dispatch from no dispatch.
void recordDispatch(const UINT groups[3], const std::uint32_t constants[8]) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::copy(groups, groups + 3, r.dispatch.groups);
    std::copy(constants, constants + 8, r.dispatch.constants.begin());
    ++r.dispatch.count;
}

bool dispatchCaptureOn() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.capturing;
}

// Takes the capture by value so that its large byte vectors can be moved into the list.
void recordDispatchCapture(SoftwareD3D11DispatchCapture capture) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Checked again because capturing may have been switched off while the kernel ran; without
    // this test a stale capture would turn up after the list was cleared.
    if (r.capturing) r.captures.push_back(std::move(capture));
}

void recordBlt(DXGI_COLOR_SPACE_TYPE input, DXGI_COLOR_SPACE_TYPE output) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.blt.input = input;
    r.blt.output = output;
    ++r.blt.count;
}

// Returns 0 for an unsupported format, which CreateTexture2D relies on to refuse it. For NV12 and
// P010 this is the size of one luma sample; a chroma row holds half as many pairs of twice that
// size, so its byte length equals that of a luma row.
UINT bytesPerElement(DXGI_FORMAT format) {
    switch (format) {
        case DXGI_FORMAT_NV12:
        case DXGI_FORMAT_R8_UNORM: return 1;
        case DXGI_FORMAT_P010:
        case DXGI_FORMAT_R8G8_UNORM:
        case DXGI_FORMAT_R16_UNORM: return 2;
        case DXGI_FORMAT_B8G8R8A8_UNORM:
        case DXGI_FORMAT_R16G16_UNORM:
        case DXGI_FORMAT_R32_TYPELESS: return 4;
        default: return 0;
    }
}

bool isPlanarYuv(DXGI_FORMAT format) { return format == DXGI_FORMAT_NV12 || format == DXGI_FORMAT_P010; }

// Allocates all subresources in one block filled with the sentinel byte, so memory that nobody
// wrote can be told apart from real output. Each mip level gets the full size of level 0, which
// fits because CreateTexture2D admits a single level.
Texture::Texture(const D3D11_TEXTURE2D_DESC& desc) : desc_(desc) {
    rowPitch_ = softwareD3D11RowPitch(desc.Format, desc.Width);
    // The chroma plane adds half the luma rows at the same pitch. NV12 at 1920 x 1080 has pitch
    // 2048 and 1080 + 540 = 1620 rows, or 3317760 bytes per subresource.
    rows_ = desc.Height + (isPlanarYuv(desc.Format) ? desc.Height / 2 : 0);
    storage_.assign(std::size_t(rowPitch_) * rows_ * desc.ArraySize * desc.MipLevels, kD3D11SentinelByte);
}

Buffer::Buffer(const D3D11_BUFFER_DESC& desc) : bytes(desc.ByteWidth, kD3D11SentinelByte), desc_(desc) {}

namespace {

// Marks the immediate context in use by one thread; overlapping calls are counted, since the real
// context is not free-threaded and its users must hold the device lock.
class ContextUse {
public:
    // fetch_add returns the previous number of users, so the first caller sees 0 and an
    // overlapping one sees 1 and is counted. Nothing blocks here. A context method that called
    // another public one on the same thread would be counted as well, so shared work belongs in
    // private helpers.
    explicit ContextUse(std::atomic<int>& users) : users_(users) {
        if (users_.fetch_add(1) != 0) ++concurrentContextUse;
    }
    ~ContextUse() { users_.fetch_sub(1); }

private:
    std::atomic<int>& users_;
};

// Turns an interface pointer into the concrete class behind it. Null, or an object of another
// class, gives null, so callers check type and presence in one test. It takes no reference.
template <class T>
T* as(IUnknown* object) {
    return dynamic_cast<T*>(object);
}

class DeviceContext;

// The video side of the immediate context. Rectangles and colour spaces are stored in the
// VideoProcessor passed in, not here, so several VideoContext objects for the same context can be
// used interchangeably.
class VideoContext final : public Counted<ID3D11VideoContext1> {
public:
    explicit VideoContext(DeviceContext* context);
    // Only the request for the newer interface can be made to fail, which imitates a system that
    // offers ID3D11VideoContext but not ID3D11VideoContext1.
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_ID3D11VideoContext1) {
            const HRESULT injected = injectedResult(D3D11Call::QueryVideoContext1);
            if (FAILED(injected)) {
                if (object != nullptr) *object = nullptr;
                return injected;
            }
        }
        return Counted::QueryInterface(riid, object);
    }
    // Disabling, or passing a null rectangle, clears only the flag and leaves the old rectangle in
    // place, so readers must look at targetRectSet first. The two stream setters below work the
    // same way and ignore streams other than 0.
    void VideoProcessorSetOutputTargetRect(ID3D11VideoProcessor* processor, BOOL enable, const RECT* rect) override {
        if (auto* p = as<VideoProcessor>(processor)) {
            p->targetRectSet = enable != 0 && rect != nullptr;
            if (p->targetRectSet) p->targetRect = *rect;
        }
    }
    void VideoProcessorSetStreamSourceRect(ID3D11VideoProcessor* processor, UINT stream, BOOL enable,
                                           const RECT* rect) override {
        auto* p = as<VideoProcessor>(processor);
        if (p == nullptr || stream != 0) return;
        p->sourceRectSet = enable != 0 && rect != nullptr;
        if (p->sourceRectSet) p->sourceRect = *rect;
    }
    void VideoProcessorSetStreamDestRect(ID3D11VideoProcessor* processor, UINT stream, BOOL enable,
                                         const RECT* rect) override {
        auto* p = as<VideoProcessor>(processor);
        if (p == nullptr || stream != 0) return;
        p->destinationRectSet = enable != 0 && rect != nullptr;
        if (p->destinationRectSet) p->destinationRect = *rect;
    }
    HRESULT VideoProcessorBlt(ID3D11VideoProcessor* processor, ID3D11VideoProcessorOutputView* view, UINT,
                              UINT streamCount, const D3D11_VIDEO_PROCESSOR_STREAM* streams) override;
    void VideoProcessorSetStreamColorSpace1(ID3D11VideoProcessor* processor, UINT stream,
                                            DXGI_COLOR_SPACE_TYPE colorSpace) override {
        if (auto* p = as<VideoProcessor>(processor); p != nullptr && stream == 0) p->inputColorSpace = colorSpace;
    }
    void VideoProcessorSetOutputColorSpace1(ID3D11VideoProcessor* processor,
                                            DXGI_COLOR_SPACE_TYPE colorSpace) override {
        if (auto* p = as<VideoProcessor>(processor)) p->outputColorSpace = colorSpace;
    }

protected:
    bool answers(REFIID riid) const override {
        return riid == IID_ID3D11VideoContext || riid == IID_ID3D11VideoContext1;
    }

private:
    // Gives VideoProcessorBlt access to the users count of the context it came from.
    Ref<DeviceContext> context_;
};

// The immediate context. Work is done synchronously inside each call, so results are in memory
// when the call returns. Its void methods cannot report errors, so refused copies and updates show
// up only in the dropped copy counter.
class DeviceContext final : public Counted<ID3D11DeviceContext> {
public:
    // A request for ID3D11VideoContext creates a new VideoContext each time, so two queries give
    // different pointers. Other interfaces go to the base class.
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_ID3D11VideoContext) {
            if (object == nullptr) return E_POINTER;
            *object = nullptr;
            const HRESULT injected = injectedResult(D3D11Call::QueryVideoContext);
            if (FAILED(injected)) return injected;
            *object = static_cast<ID3D11VideoContext*>(new VideoContext(this));
            return S_OK;
        }
        return Counted::QueryInterface(riid, object);
    }

    // Copies between textures only; a buffer on either side fails the cast and is counted as
    // dropped, as is a non-zero z.
    void CopySubresourceRegion(ID3D11Resource* destination, UINT destinationSubresource, UINT x, UINT y, UINT z,
                               ID3D11Resource* source, UINT sourceSubresource, const D3D11_BOX* box) override {
        ContextUse use(users_);
        auto* to = as<Texture>(destination);
        auto* from = as<Texture>(source);
        if (to == nullptr || from == nullptr || z != 0 || !copyRegion(*to, destinationSubresource, x, y, *from,
                                                                      sourceSubresource, box))
            countDroppedCopy();
    }

    // Requires two different resources of the same kind and shape. Textures that differ in size,
    // format, array size or mip count fall through to the dropped counter, and so do buffers of
    // unequal length.
    void CopyResource(ID3D11Resource* destination, ID3D11Resource* source) override {
        ContextUse use(users_);
        if (auto *to = as<Texture>(destination), *from = as<Texture>(source); to != nullptr && from != nullptr) {
            const auto &a = to->desc(), &b = from->desc();
            if (a.Width == b.Width && a.Height == b.Height && a.Format == b.Format && a.ArraySize == b.ArraySize &&
                a.MipLevels == b.MipLevels && to != from) {
                // One block copy per subresource works because equal format and width give both
                // textures the same row pitch; padding and chroma rows are copied along.
                for (UINT i = 0; i < a.ArraySize * a.MipLevels; ++i)
                    std::memcpy(to->subresource(i), from->subresource(i), std::size_t(to->rowPitch()) * to->rows());
                return;
            }
        } else if (auto *toBuffer = as<Buffer>(destination), *fromBuffer = as<Buffer>(source);
                   toBuffer != nullptr && fromBuffer != nullptr && toBuffer != fromBuffer &&
                   toBuffer->bytes.size() == fromBuffer->bytes.size()) {
            toBuffer->bytes = fromBuffer->bytes;
            return;
        }
        countDroppedCopy();
    }

    // Returns a pointer straight into the resource's own storage, so writes take effect at once.
    // The output is cleared first, leaving a null pData after a failure. An injected failure is
    // looked up before the resource is checked, so even a call with a bad resource uses up a step
    // of the plan.
    HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT,
                D3D11_MAPPED_SUBRESOURCE* mapped) override {
        ContextUse use(users_);
        if (mapped == nullptr) return E_INVALIDARG;
        *mapped = {};
        const HRESULT injected = injectedResult(D3D11Call::Map);
        if (FAILED(injected)) return injected;
        const UINT needed = mapType == D3D11_MAP_READ ? UINT(D3D11_CPU_ACCESS_READ) : UINT(D3D11_CPU_ACCESS_WRITE);
        if (auto* texture = as<Texture>(resource)) {
            const auto& desc = texture->desc();
            // The exchange has to stay last: it sets the mapped flag, and only a call that passed
            // the other tests may do that. The flag belongs to the whole texture, so a second
            // subresource cannot be mapped until Unmap.
            if (desc.Usage != D3D11_USAGE_STAGING || !(desc.CPUAccessFlags & needed) ||
                subresource >= texture->subresourceCount() || texture->mapped.exchange(1) != 0)
                return E_INVALIDARG;
            mapped->pData = texture->subresource(subresource);
            mapped->RowPitch = texture->rowPitch();
            mapped->DepthPitch = texture->rowPitch() * texture->rows();
        } else if (auto* buffer = as<Buffer>(resource)) {
            const auto& desc = buffer->desc();
            if (desc.Usage != D3D11_USAGE_STAGING || !(desc.CPUAccessFlags & needed) || subresource != 0 ||
                buffer->mapped.exchange(1) != 0)
                return E_INVALIDARG;
            mapped->pData = buffer->bytes.data();
            mapped->RowPitch = desc.ByteWidth;
            mapped->DepthPitch = desc.ByteWidth;
        } else {
            return E_INVALIDARG;
        }
        ++mappedResources;
        return S_OK;
    }

    void Unmap(ID3D11Resource* resource, UINT) override {
        ContextUse use(users_);
        std::atomic<int>* flag = nullptr;
        if (auto* texture = as<Texture>(resource)) flag = &texture->mapped;
        else if (auto* buffer = as<Buffer>(resource)) flag = &buffer->mapped;
        // Exchanging the flag tells whether the resource was mapped at all, so an extra Unmap does
        // not push the counter below its true value.
        if (flag != nullptr && flag->exchange(0) != 0) --mappedResources;
    }

    // Writes to default-usage buffers only. The source pointer is the data for the first byte of
    // the box, not for the start of the buffer.
    void UpdateSubresource(ID3D11Resource* destination, UINT subresource, const D3D11_BOX* box, const void* data,
                           UINT, UINT) override {
        ContextUse use(users_);
        auto* buffer = as<Buffer>(destination);
        if (buffer == nullptr || subresource != 0 || data == nullptr || buffer->desc().Usage != D3D11_USAGE_DEFAULT) {
            countDroppedCopy();
            return;
        }
        // Constant buffers take whole updates only.
        if (box != nullptr && (buffer->desc().BindFlags & D3D11_BIND_CONSTANT_BUFFER)) {
            countDroppedCopy();
            return;
        }
        const UINT first = box != nullptr ? box->left : 0;
        // The end is clamped to the buffer: a box from 16 to 64 on a 48-byte buffer writes 32
        // bytes. If the start is not below the clamped end, nothing is written and nothing is
        // counted as dropped.
        const UINT last = box != nullptr ? std::min<UINT>(box->right, buffer->bytes.size()) : buffer->bytes.size();
        if (first < last) std::memcpy(buffer->bytes.data() + first, data, last - first);
    }

    void CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const*, UINT) override {
        ContextUse use(users_);
        shader_ = Ref<ComputeShader>(as<ComputeShader>(shader));
    }
    // Keeps slots 0 and 1, the luma and chroma inputs of Dispatch, and ignores higher ones. A null
    // array or a view of another class empties the slots it covers.
    void CSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) override {
        ContextUse use(users_);
        for (UINT i = 0; i < count && start + i < 2; ++i)
            views_[start + i] = Ref<ShaderResourceView>(views != nullptr ? as<ShaderResourceView>(views[i]) : nullptr);
    }
    // Only slot 0 exists here, so a call that starts at a higher slot leaves the binding as it
    // was. CSSetConstantBuffers follows the same rule.
    void CSSetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView* const* views,
                                   const UINT*) override {
        ContextUse use(users_);
        if (start == 0 && count >= 1)
            uav_ = Ref<UnorderedAccessView>(views != nullptr ? as<UnorderedAccessView>(views[0]) : nullptr);
    }
    void CSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) override {
        ContextUse use(users_);
        if (start == 0 && count >= 1) constants_ = Ref<Buffer>(buffers != nullptr ? as<Buffer>(buffers[0]) : nullptr);
    }

    // Records the call, checks the bindings and runs the kernel on the calling thread. Recording
    // comes first, so a dispatch that does nothing for lack of a binding still appears in the last
    // dispatch and its count.
    void Dispatch(UINT groupsX, UINT groupsY, UINT groupsZ) override {
        ContextUse use(users_);
        const UINT groups[3] = {groupsX, groupsY, groupsZ};
        // The kernel takes the first 32 bytes of the constant buffer as eight 32-bit values. With
        // no buffer, or a shorter one, they stay zero.
        std::uint32_t constants[8] = {};
        if (constants_ && constants_->bytes.size() >= sizeof(constants))
            std::memcpy(constants, constants_->bytes.data(), sizeof(constants));
        recordDispatch(groups, constants);
        // A dispatch without its resources bound does nothing, as on a device.
        if (!shader_ || !views_[0] || !views_[1] || !uav_ || !constants_) return;
        // Read once, so that the before and after parts belong to the same decision even if
        // capturing is toggled meanwhile.
        const bool capturing = dispatchCaptureOn();
        SoftwareD3D11DispatchCapture capture;
        if (capturing) {
            capture.shader = shader_->bytecode;
            std::copy(groups, groups + 3, capture.groups);
            std::copy(constants, constants + 8, capture.constants.begin());
            capture.luma = planeImage(*views_[0]);
            capture.chroma = planeImage(*views_[1]);
            // Must be taken before the kernel runs, since the kernel writes into this same buffer.
            capture.outputBefore = outputBytes(*uav_);
        }
        runComputeKernel(shader_->kind, groups, constants, views_[0].get(), views_[1].get(), uav_.get());
        if (capturing) {
            capture.outputAfter = outputBytes(*uav_);
            recordDispatchCapture(std::move(capture));
        }
    }

    // Lets VideoContext enter the same use count, so that a blt overlapping a copy or dispatch is
    // noticed.
    std::atomic<int>& users() { return users_; }

private:
    // Copies one plane of subresource 0 with its row padding, so the image must be read with
    // rowPitch. For NV12 at 1920 x 1080, plane 1 gives 960 x 540 two-byte texels: 1920 bytes of
    // content in rows of 2048.
    static SoftwareD3D11PlaneImage planeImage(ShaderResourceView& view) {
        Texture& texture = *view.texture;
        SoftwareD3D11PlaneImage image;
        image.format = view.format;
        image.width = view.plane == 0 ? texture.desc().Width : texture.desc().Width / 2;
        image.height = view.plane == 0 ? texture.desc().Height : texture.desc().Height / 2;
        image.rowPitch = texture.rowPitch();
        const std::uint8_t* first = texture.plane(0, view.plane);
        image.bytes.assign(first, first + std::size_t(image.rowPitch) * image.height);
        return image;
    }
    // Copies only the byte range the view covers, not the whole buffer.
    static std::vector<std::uint8_t> outputBytes(UnorderedAccessView& view) {
        const std::uint8_t* first = view.buffer->bytes.data() + view.firstByte;
        return std::vector<std::uint8_t>(first, first + view.byteCount);
    }

    // Returns false without touching the destination if the request is refused. A null box means
    // the whole source subresource.
    static bool copyRegion(Texture& to, UINT toIndex, UINT x, UINT y, Texture& from, UINT fromIndex,
                           const D3D11_BOX* box) {
        const auto &a = to.desc(), &b = from.desc();
        // Copying a subresource onto itself is refused even where the regions would not overlap;
        // two different subresources of one texture are allowed.
        if (a.Format != b.Format || toIndex >= to.subresourceCount() || fromIndex >= from.subresourceCount() ||
            (&to == &from && toIndex == fromIndex))
            return false;
        const D3D11_BOX whole{0, 0, 0, b.Width, b.Height, 1};
        const D3D11_BOX& region = box != nullptr ? *box : whole;
        if (region.right > b.Width || region.bottom > b.Height || region.left >= region.right ||
            region.top >= region.bottom)
            return false;
        const UINT width = region.right - region.left, height = region.bottom - region.top;
        if (x + width > a.Width || y + height > a.Height) return false;
        // Planar formats copy whole 2 x 2 blocks.
        const bool planar = isPlanarYuv(a.Format);
        // Or-ing the values leaves the lowest bit set if at least one is odd, so a single test
        // covers position and size.
        if (planar && ((x | y | region.left | region.top | width | height) & 1)) return false;
        const UINT element = bytesPerElement(a.Format);
        // Rows are copied one by one because the textures may differ in width and so in pitch.
        for (UINT row = 0; row < height; ++row)
            std::memcpy(to.plane(toIndex, 0) + std::size_t(y + row) * to.rowPitch() + std::size_t(x) * element,
                        from.plane(fromIndex, 0) + std::size_t(region.top + row) * from.rowPitch() +
                            std::size_t(region.left) * element,
                        std::size_t(width) * element);
        if (planar) {
            // Chroma has half the rows, but the horizontal byte offset and length stay the same: x
            // / 2 pairs of two samples take x * element bytes. A 4 x 2 NV12 copy to (2, 2) writes
            // one chroma row of 4 bytes at row 1, byte 2.
            for (UINT row = 0; row < height / 2; ++row)
                std::memcpy(to.plane(toIndex, 1) + std::size_t(y / 2 + row) * to.rowPitch() + std::size_t(x) * element,
                            from.plane(fromIndex, 1) + std::size_t(region.top / 2 + row) * from.rowPitch() +
                                std::size_t(region.left) * element,
                            std::size_t(width) * element);
        }
        return true;
    }

    std::atomic<int> users_{0};
    Ref<ComputeShader> shader_;
    Ref<ShaderResourceView> views_[2];
    Ref<UnorderedAccessView> uav_;
    Ref<Buffer> constants_;
};

VideoContext::VideoContext(DeviceContext* context) : context_(context) {}

// Accepts exactly one enabled stream. The class checks here give runVideoProcessorBlt concrete,
// non-null objects. An injected failure comes before these checks, so it also hits calls with bad
// arguments.
HRESULT VideoContext::VideoProcessorBlt(ID3D11VideoProcessor* processor, ID3D11VideoProcessorOutputView* view, UINT,
                                       UINT streamCount, const D3D11_VIDEO_PROCESSOR_STREAM* streams) {
    ContextUse use(context_->users());
    const HRESULT injected = injectedResult(D3D11Call::VideoProcessorBlt);
    if (FAILED(injected)) return injected;
    auto* p = as<VideoProcessor>(processor);
    auto* output = as<VideoProcessorOutputView>(view);
    if (p == nullptr || output == nullptr || streamCount != 1 || streams == nullptr || !streams[0].Enable)
        return E_INVALIDARG;
    auto* input = as<VideoProcessorInputView>(streams[0].pInputSurface);
    if (input == nullptr) return E_INVALIDARG;
    return runVideoProcessorBlt(*p, *output, *input);
}

// Creates the video processing objects. Each method clears its output, checks the arguments and
// only then asks for an injected failure, so an invalid call does not use up a step of the plan
// and a failed one leaves a null pointer.
class VideoDevice final : public Counted<ID3D11VideoDevice> {
public:
    HRESULT CreateVideoProcessor(ID3D11VideoProcessorEnumerator* enumerator, UINT rateIndex,
                                 ID3D11VideoProcessor** processor) override {
        if (processor == nullptr) return E_INVALIDARG;
        *processor = nullptr;
        auto* e = as<VideoProcessorEnumerator>(enumerator);
        if (e == nullptr || rateIndex != 0) return E_INVALIDARG;
        if (const HRESULT hr = injectedResult(D3D11Call::CreateVideoProcessor); FAILED(hr)) return hr;
        *processor = new VideoProcessor(e);
        return S_OK;
    }
    // An input view selects one array slice of an NV12 or P010 texture, which suits decoders that
    // keep their frames in one texture array.
    HRESULT CreateVideoProcessorInputView(ID3D11Resource* resource, ID3D11VideoProcessorEnumerator* enumerator,
                                          const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* desc,
                                          ID3D11VideoProcessorInputView** view) override {
        if (view == nullptr) return E_INVALIDARG;
        *view = nullptr;
        auto* texture = as<Texture>(resource);
        if (texture == nullptr || as<VideoProcessorEnumerator>(enumerator) == nullptr || desc == nullptr ||
            desc->ViewDimension != D3D11_VPIV_DIMENSION_TEXTURE2D || desc->Texture2D.MipSlice != 0 ||
            desc->Texture2D.ArraySlice >= texture->desc().ArraySize || !isPlanarYuv(texture->desc().Format))
            return E_INVALIDARG;
        if (const HRESULT hr = injectedResult(D3D11Call::CreateVideoProcessorInputView); FAILED(hr)) return hr;
        *view = new VideoProcessorInputView(texture, desc->Texture2D.ArraySlice);
        return S_OK;
    }
    // The target must have been created with the render target flag, as D3D11 demands of video
    // processor outputs.
    HRESULT CreateVideoProcessorOutputView(ID3D11Resource* resource, ID3D11VideoProcessorEnumerator* enumerator,
                                           const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* desc,
                                           ID3D11VideoProcessorOutputView** view) override {
        if (view == nullptr) return E_INVALIDARG;
        *view = nullptr;
        auto* texture = as<Texture>(resource);
        if (texture == nullptr || as<VideoProcessorEnumerator>(enumerator) == nullptr || desc == nullptr ||
            desc->ViewDimension != D3D11_VPOV_DIMENSION_TEXTURE2D || desc->Texture2D.MipSlice != 0 ||
            !(texture->desc().BindFlags & D3D11_BIND_RENDER_TARGET))
            return E_INVALIDARG;
        if (const HRESULT hr = injectedResult(D3D11Call::CreateVideoProcessorOutputView); FAILED(hr)) return hr;
        *view = new VideoProcessorOutputView(texture);
        return S_OK;
    }
    // Zero sizes are refused here, so an enumerator made by this method has non-zero input and
    // output dimensions.
    HRESULT CreateVideoProcessorEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc,
                                           ID3D11VideoProcessorEnumerator** enumerator) override {
        if (enumerator == nullptr) return E_INVALIDARG;
        *enumerator = nullptr;
        if (desc == nullptr || desc->InputWidth == 0 || desc->InputHeight == 0 || desc->OutputWidth == 0 ||
            desc->OutputHeight == 0)
            return E_INVALIDARG;
        if (const HRESULT hr = injectedResult(D3D11Call::CreateVideoProcessorEnumerator); FAILED(hr)) return hr;
        *enumerator = new VideoProcessorEnumerator(*desc);
        return S_OK;
    }

protected:
    bool answers(REFIID riid) const override { return riid == IID_ID3D11VideoDevice; }
};

// Describes a made-up adapter with fixed identifiers, by which callers can recognise the software
// device.
class Adapter final : public Counted<IDXGIAdapter> {
public:
    HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) override {
        if (desc == nullptr) return E_INVALIDARG;
        if (const HRESULT hr = injectedResult(D3D11Call::GetAdapterDesc); FAILED(hr)) return hr;
        *desc = DXGI_ADAPTER_DESC{};
        // Copies the constant array in full, so it must fit into the 128 characters of
        // Description. The structure was zeroed just before, which leaves zeros after the text.
        std::copy(std::begin(kSoftwareD3D11AdapterDescription), std::end(kSoftwareD3D11AdapterDescription),
                  desc->Description);
        desc->VendorId = kSoftwareD3D11AdapterVendorId;
        desc->DeviceId = kSoftwareD3D11AdapterDeviceId;
        // Reports 1 GiB of shared memory; the dedicated memory fields stay zero.
        desc->SharedSystemMemory = std::size_t(1) << 30;
        return S_OK;
    }
};

// Exists to lead from the device to its adapter, the usual DXGI route to the adapter description.
// GetAdapter creates a new Adapter per call.
class DxgiDevice final : public Counted<IDXGIDevice> {
public:
    HRESULT GetAdapter(IDXGIAdapter** adapter) override {
        if (adapter == nullptr) return E_INVALIDARG;
        *adapter = nullptr;
        if (const HRESULT hr = injectedResult(D3D11Call::GetAdapter); FAILED(hr)) return hr;
        *adapter = new Adapter;
        return S_OK;
    }

protected:
    bool answers(REFIID riid) const override { return riid == IID_IDXGIDevice; }
};

// Creates resources, views and shaders and owns one reference to the single immediate context. The
// Create methods check arguments before asking for an injected failure, so skip counts only calls
// that would otherwise have succeeded.
class Device final : public Counted<ID3D11Device3> {
public:
    Device() : context_(new DeviceContext) {}
    // Drops only the device's own reference; a caller that still holds the context keeps it alive
    // beyond the device.
    ~Device() override { context_->Release(); }

    // The video and DXGI devices are separate objects made anew for each query, so they return
    // early. ID3D11Device3 is this object itself: after the injection check it goes on to the base
    // class.
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (riid == IID_ID3D11Device3) {
            if (const HRESULT hr = injectedResult(D3D11Call::QueryDevice3); FAILED(hr)) return hr;
        } else if (riid == IID_ID3D11VideoDevice) {
            if (const HRESULT hr = injectedResult(D3D11Call::QueryVideoDevice); FAILED(hr)) return hr;
            *object = static_cast<ID3D11VideoDevice*>(new VideoDevice);
            return S_OK;
        } else if (riid == IID_IDXGIDevice) {
            if (const HRESULT hr = injectedResult(D3D11Call::QueryDxgiDevice); FAILED(hr)) return hr;
            *object = static_cast<IDXGIDevice*>(new DxgiDevice);
            return S_OK;
        }
        return Counted::QueryInterface(riid, object);
    }

    // Without initial data the buffer keeps its sentinel bytes. With it, the caller must supply
    // ByteWidth bytes.
    HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                         ID3D11Buffer** buffer) override {
        if (buffer == nullptr) return E_INVALIDARG;
        *buffer = nullptr;
        if (desc == nullptr || desc->ByteWidth == 0) return E_INVALIDARG;
        const bool staging = desc->Usage == D3D11_USAGE_STAGING;
        // The first test demands that a buffer is either staging or has bind flags, never both and
        // never neither. A default buffer without bind flags gives false != true and is refused.
        // Staging also needs some CPU access, or it could never be mapped.
        if (staging != (desc->BindFlags == 0) || (staging && desc->CPUAccessFlags == 0)) return E_INVALIDARG;
        // D3D11 sizes constant buffers in 16-byte registers, so 48 bytes pass and 40 do not.
        if ((desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) && desc->ByteWidth % 16 != 0) return E_INVALIDARG;
        if ((desc->MiscFlags & D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS) && desc->ByteWidth % 4 != 0)
            return E_INVALIDARG;
        if (const HRESULT hr = injectedResult(D3D11Call::CreateBuffer); FAILED(hr)) return hr;
        auto* created = new Buffer(*desc);
        if (initialData != nullptr && initialData->pSysMem != nullptr)
            std::memcpy(created->bytes.data(), initialData->pSysMem, desc->ByteWidth);
        *buffer = created;
        return S_OK;
    }

    // Supports a single mip level, no multisampling and the formats known to bytesPerElement.
    // Initial data is not used, so a new texture holds sentinel bytes.
    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA*,
                            ID3D11Texture2D** texture) override {
        if (texture == nullptr) return E_INVALIDARG;
        *texture = nullptr;
        if (desc == nullptr || desc->Width == 0 || desc->Height == 0 || desc->MipLevels != 1 || desc->ArraySize == 0 ||
            desc->SampleDesc.Count != 1 || bytesPerElement(desc->Format) == 0)
            return E_INVALIDARG;
        // Chroma is stored per 2 x 2 block, so odd sizes would break the halving done in Texture
        // and copyRegion.
        if (isPlanarYuv(desc->Format) && ((desc->Width | desc->Height) & 1)) return E_INVALIDARG;
        const bool staging = desc->Usage == D3D11_USAGE_STAGING;
        if (staging != (desc->BindFlags == 0) || (staging && desc->CPUAccessFlags == 0)) return E_INVALIDARG;
        if (const HRESULT hr = injectedResult(D3D11Call::CreateTexture2D); FAILED(hr)) return hr;
        *texture = new Texture(*desc);
        return S_OK;
    }

    // Offers raw buffer views only. The buffer must have been created for unordered access and
    // with raw views allowed.
    HRESULT CreateUnorderedAccessView(ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                      ID3D11UnorderedAccessView** view) override {
        if (view == nullptr) return E_INVALIDARG;
        *view = nullptr;
        auto* buffer = as<Buffer>(resource);
        if (buffer == nullptr || desc == nullptr || desc->ViewDimension != D3D11_UAV_DIMENSION_BUFFER ||
            !(buffer->desc().BindFlags & D3D11_BIND_UNORDERED_ACCESS))
            return E_INVALIDARG;
        const bool raw = (desc->Buffer.Flags & D3D11_BUFFER_UAV_FLAG_RAW) != 0;
        if (!raw || desc->Format != DXGI_FORMAT_R32_TYPELESS ||
            !(buffer->desc().MiscFlags & D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS))
            return E_INVALIDARG;
        // Raw views count in 4-byte elements: first element 4 with 8 elements covers bytes 16 to
        // 48. The 64-bit type matters because 0x40000000 elements times 4 would wrap to 0 in 32
        // bits and pass as a small range. Once checked against the buffer size, both values fit in
        // UINT again.
        const std::uint64_t first = std::uint64_t(desc->Buffer.FirstElement) * 4;
        const std::uint64_t count = std::uint64_t(desc->Buffer.NumElements) * 4;
        if (count == 0 || first + count > buffer->bytes.size()) return E_INVALIDARG;
        if (const HRESULT hr = injectedResult(D3D11Call::CreateUnorderedAccessView); FAILED(hr)) return hr;
        *view = new UnorderedAccessView(buffer, UINT(first), UINT(count));
        return S_OK;
    }

    // Bytecode is not executed; it has to be recognised as one of the known kernels, and the kind
    // found selects what Dispatch runs. The bytes are copied into the shader so that captures can
    // include them after the caller has freed its own.
    HRESULT CreateComputeShader(const void* bytecode, std::size_t length, ID3D11ClassLinkage*,
                                ID3D11ComputeShader** shader) override {
        if (shader == nullptr) return E_INVALIDARG;
        *shader = nullptr;
        KernelKind kind;
        if (bytecode == nullptr || !recogniseComputeShader(bytecode, length, &kind)) return E_INVALIDARG;
        if (const HRESULT hr = injectedResult(D3D11Call::CreateComputeShader); FAILED(hr)) return hr;
        *shader = new ComputeShader(kind, std::string(static_cast<const char*>(bytecode), length));
        return S_OK;
    }

    // Adds a reference for the caller, who must release it. The output pointer must not be null.
    void GetImmediateContext(ID3D11DeviceContext** context) override {
        context_->AddRef();
        *context = context_;
    }

    // A view covers one plane, so reading an NV12 or P010 texture takes two views, one for luma
    // and one for chroma.
    HRESULT CreateShaderResourceView1(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC1* desc,
                                      ID3D11ShaderResourceView1** view) override {
        if (view == nullptr) return E_INVALIDARG;
        *view = nullptr;
        auto* texture = as<Texture>(resource);
        if (texture == nullptr || desc == nullptr || desc->ViewDimension != D3D11_SRV_DIMENSION_TEXTURE2D ||
            !(texture->desc().BindFlags & D3D11_BIND_SHADER_RESOURCE) || desc->Texture2D.MostDetailedMip != 0)
            return E_INVALIDARG;
        // The plane's view format must match the texture's plane layout.
        const DXGI_FORMAT format = texture->desc().Format;
        const UINT plane = desc->Texture2D.PlaneSlice;
        DXGI_FORMAT expected = DXGI_FORMAT_UNKNOWN;
        if (format == DXGI_FORMAT_NV12) expected = plane == 0 ? DXGI_FORMAT_R8_UNORM : DXGI_FORMAT_R8G8_UNORM;
        else if (format == DXGI_FORMAT_P010) expected = plane == 0 ? DXGI_FORMAT_R16_UNORM : DXGI_FORMAT_R16G16_UNORM;
        // The plane is tested separately because the choice above gives every non-zero plane the
        // chroma format, so plane 2 would otherwise pass.
        if (plane > 1 || desc->Format != expected) return E_INVALIDARG;
        if (const HRESULT hr = injectedResult(D3D11Call::CreateShaderResourceView1); FAILED(hr)) return hr;
        *view = new ShaderResourceView(texture, plane, desc->Format);
        return S_OK;
    }

protected:
    bool answers(REFIID riid) const override {
        return riid == IID_ID3D11Device || riid == IID_ID3D11Device3;
    }

private:
    // A plain pointer that carries the reference from construction and is released in the
    // destructor.
    DeviceContext* context_;
};

}  // namespace

// Lets a test withhold the newer enumerator interface while the older one still works.
HRESULT VideoProcessorEnumerator::QueryInterface(REFIID riid, void** object) {
    if (riid == IID_ID3D11VideoProcessorEnumerator1) {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (const HRESULT hr = injectedResult(D3D11Call::QueryVideoProcessorEnumerator1); FAILED(hr)) return hr;
        // Needed because this hands out the same object again, unlike the queries that return a
        // new one. It follows the injection check so that a failed query leaves the reference
        // count unchanged.
        AddRef();
        *object = static_cast<ID3D11VideoProcessorEnumerator1*>(this);
        return S_OK;
    }
    return Counted::QueryInterface(riid, object);
}

}  // namespace d3d11sw

// Hands the caller one reference to the device and one to its context, and both must be released.
// Each call makes an independent device, but injections, counters and captures are shared among
// them.
HRESULT createSoftwareD3D11Device(ID3D11Device** device, ID3D11DeviceContext** context) {
    if (device == nullptr || context == nullptr) return E_INVALIDARG;
    auto* created = new d3d11sw::Device;
    created->GetImmediateContext(context);
    *device = created;
    return S_OK;
}

// Replaces an earlier plan for the same call, including its remaining counts. With skip 1 and
// times 2 the first call passes, the second and third fail and the fourth passes. The call value
// indexes the array directly, so it must be a real call and not Count.
void injectD3D11Failure(D3D11Call call, HRESULT result, int skip, int times) {
    auto& r = d3d11sw::registry();
    std::lock_guard lock(r.mutex);
    r.injections[static_cast<int>(call)] = {result, skip, times, true};
}

// Resets the plans to their unarmed defaults but leaves counters, captures and the last dispatch
// and blt alone.
void clearD3D11Failures() {
    auto& r = d3d11sw::registry();
    std::lock_guard lock(r.mutex);
    for (auto& injection : r.injections) injection = {};
}

// Each counter is loaded on its own, so the values form a consistent set only while no other
// thread is using a device. They run for the whole process; compare readings from before and after
// the work of interest.
SoftwareD3D11Counters softwareD3D11Counters() {
    using namespace d3d11sw;
    return {liveObjects.load(), createdObjects.load(), mappedResources.load(), concurrentContextUse.load(),
            droppedCopies.load()};
}

// Returns a copy taken under the lock. Its count is not reset, so callers should look at the
// difference between two readings.
SoftwareD3D11Dispatch lastSoftwareD3D11Dispatch() {
    auto& r = d3d11sw::registry();
    std::lock_guard lock(r.mutex);
    return r.dispatch;
}

// Switching off discards the captures gathered so far, so take them first. Switching on again
// keeps what is already there.
void captureSoftwareD3D11Dispatches(bool on) {
    auto& r = d3d11sw::registry();
    std::lock_guard lock(r.mutex);
    r.capturing = on;
    if (!on) r.captures.clear();
}

// Moves the list out and leaves an empty one behind, so each capture is delivered once and
// capturing goes on if it was on.
std::vector<SoftwareD3D11DispatchCapture> takeSoftwareD3D11DispatchCaptures() {
    auto& r = d3d11sw::registry();
    std::lock_guard lock(r.mutex);
    return std::exchange(r.captures, {});
}

SoftwareD3D11Blt lastSoftwareD3D11Blt() {
    auto& r = d3d11sw::registry();
    std::lock_guard lock(r.mutex);
    return r.blt;
}

// Bytes per row, padded to a multiple of 256. A BGRA row of 100 pixels needs 400 bytes and gets
// 512. Texture uses the same function, so code outside can compute the pitch without mapping; an
// unsupported format gives 0.
UINT softwareD3D11RowPitch(DXGI_FORMAT format, UINT width) {
    return d3d11sw::alignUp(width * d3d11sw::bytesPerElement(format), 256);
}
