#pragma once
// Holds the lock of FFmpeg's D3D11VA device context, which the decoder shares, while the converter
// uses the device context; unlocks on every exit.
#include "platform/d3d11/D3D11VAContext.h"

class D3D11DeviceLockGuard {
public:
    // Takes the lock when the context has both callbacks.
    explicit D3D11DeviceLockGuard(AVD3D11VADeviceContext* device)
        : device_(device), locked_(device != nullptr && device->lock != nullptr && device->unlock != nullptr) {
        if (locked_) device_->lock(device_->lock_ctx);
    }
    // Adopts a lock the caller already holds (locked true) or not.
    D3D11DeviceLockGuard(AVD3D11VADeviceContext* device, bool locked) : device_(device), locked_(locked) {}
    ~D3D11DeviceLockGuard() {
        if (locked_) device_->unlock(device_->lock_ctx);
    }
    D3D11DeviceLockGuard(const D3D11DeviceLockGuard&) = delete;
    D3D11DeviceLockGuard& operator=(const D3D11DeviceLockGuard&) = delete;

private:
    AVD3D11VADeviceContext* device_;
    bool locked_;
};
