#pragma once
// The log line naming the graphics adapter a new D3D11VA device runs on.
#include <string>

struct AVBufferRef;

// Logs the adapter of the device context's ID3D11Device (through its DXGI device) at info level,
// or, when the adapter cannot be read, a warning with the failing HRESULT. requestedVendorId is the
// vendor id the device was asked for, empty when none.
void logSelectedD3D11Adapter(const AVBufferRef* device, const std::string& requestedVendorId);
