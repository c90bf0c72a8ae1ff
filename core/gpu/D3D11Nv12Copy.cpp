/*
 * Copies an NV12 image from the GPU into separate Y, U and V planes in CPU memory. The request is
 * checked in full before any GPU work, then the source goes to the staging texture, which is
 * mapped, read row by row and unmapped.
 */
#include "gpu/D3D11Nv12Copy.h"

#include <cstring>

#include "engine/state/FrameRequest.h"

HRESULT copyD3D11Nv12ToYuv420p(ID3D11DeviceContext* context, ID3D11Resource* source, UINT subresource,
                               ID3D11Texture2D* staging, const FrameRequest* request) {
    if (context == nullptr || source == nullptr || staging == nullptr || request == nullptr) return E_INVALIDARG;
    const std::int32_t width = request->width, height = request->height;
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) return E_INVALIDARG;
    for (int i = 0; i < 3; ++i)
        if (request->planes[i] == nullptr) return E_INVALIDARG;
    if (request->rowBytes[0] < width || request->rowBytes[1] < width / 2 || request->rowBytes[2] < width / 2)
        return E_INVALIDARG;
    // The null box copies the whole subresource, so the staging texture has to suit the source and
    // not just the request.
    context->CopySubresourceRegion(staging, 0, 0, 0, 0, source, subresource, nullptr);
    D3D11_MAPPED_SUBRESOURCE mapped;
    // Without the do-not-wait flag, Map blocks until the copy has finished.
    if (const HRESULT hr = context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped); FAILED(hr)) return hr;
    D3D11_TEXTURE2D_DESC desc;
    staging->GetDesc(&desc);
    if (mapped.pData == nullptr || mapped.RowPitch < UINT(width) || desc.Height < UINT(height)) {
        context->Unmap(staging, 0);
        return E_FAIL;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(mapped.pData);
    for (std::int32_t row = 0; row < height; ++row)
        std::memcpy(request->planes[0] + std::int64_t(row) * request->rowBytes[0],
                    bytes + std::size_t(row) * mapped.RowPitch, std::size_t(width));
    // Chroma follows the full texture height, not the requested one: with 1088 rows and a pitch of
    // 2048 it starts at byte 2,228,224, even for a 1080-row request.
    const std::uint8_t* chroma = bytes + std::size_t(desc.Height) * mapped.RowPitch;
    for (std::int32_t row = 0; row < height / 2; ++row) {
        const std::uint8_t* pairs = chroma + std::size_t(row) * mapped.RowPitch;
        std::uint8_t* u = request->planes[1] + std::int64_t(row) * request->rowBytes[1];
        std::uint8_t* v = request->planes[2] + std::int64_t(row) * request->rowBytes[2];
        for (std::int32_t x = 0; x < width / 2; ++x) {
            u[x] = pairs[2 * x];
            v[x] = pairs[2 * x + 1];
        }
    }
    context->Unmap(staging, 0);
    return S_OK;
}
