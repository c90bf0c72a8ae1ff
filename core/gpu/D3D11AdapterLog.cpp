/*
 * Reports which graphics adapter a D3D11VA device ended up on. It walks from FFmpeg's device
 * record to the DXGI device and its adapter, reads the description, and logs either that or the
 * HRESULT of the step that failed.
 */
#include "gpu/D3D11AdapterLog.h"

#include "Utils/TextConversions.h"
#include "foundation/Logger.h"
#include "platform/d3d11/D3D11VAContext.h"

namespace {

// Releases a COM object when it goes.
template <class T>
struct Released {
    // Public so that its address can be passed as a COM out-parameter, which arrives holding a
    // reference this struct then owns.
    T* object = nullptr;
    ~Released() {
        if (object != nullptr) object->Release();
    }
};

// S_OK with the adapter's description, or the HRESULT of the call that failed.
HRESULT readAdapterDesc(const AVBufferRef* device, DXGI_ADAPTER_DESC& desc) {
    // The ID3D11Device is only borrowed from the record and is not released here; the two
    // interfaces obtained below are.
    const AVD3D11VADeviceContext* record = d3d11vaDeviceRecord(device);
    if (record == nullptr || record->device == nullptr) return E_POINTER;
    Released<IDXGIDevice> dxgiDevice;
    HRESULT hr = record->device->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void**>(&dxgiDevice.object));
    if (FAILED(hr)) return hr;
    // A success code with a null pointer is turned into an error, so the caller needs only the
    // FAILED test.
    if (dxgiDevice.object == nullptr) return E_NOINTERFACE;
    Released<IDXGIAdapter> adapter;
    if (FAILED(hr = dxgiDevice.object->GetAdapter(&adapter.object))) return hr;
    if (adapter.object == nullptr) return E_FAIL;
    return adapter.object->GetDesc(&desc);
}

}  // namespace

void logSelectedD3D11Adapter(const AVBufferRef* device, const std::string& requestedVendorId) {
    const std::string requested = requestedVendorId.empty() ? "none" : requestedVendorId;
    DXGI_ADAPTER_DESC desc{};
    const HRESULT hr = readAdapterDesc(device, desc);
    if (FAILED(hr)) {
        ZEL_LOG_FN(zlog::warning, "logSelectedD3D11Adapter",
                   "[GPU] backend=d3d11va selected_adapter=unavailable requested_vendor_id={} hresult=0x{:08x}",
                   requested, static_cast<std::uint32_t>(hr));
        return;
    }
    // Description is a fixed-size array, and the conversion below reads up to a terminator, so one
    // is forced into the last element.
    desc.Description[std::size(desc.Description) - 1] = L'\0';
    ZEL_LOG_FN(zlog::info, "logSelectedD3D11Adapter",
               "[GPU] backend=d3d11va selected_adapter=\"{}\" vendor_id=0x{:04x} device_id=0x{:04x} requested_vendor_id={}",
               wideCStringToUtf8(desc.Description), desc.VendorId, desc.DeviceId, requested);
}
