#pragma once
// Reads an NV12 texture subresource through a staging texture into the request's three planes.
#include "platform/d3d11/D3D11Api.h"

struct FrameRequest;

// E_INVALIDARG for null arguments, odd or non-positive request sizes, missing planes or short rows;
// the HRESULT of a failed Map; E_FAIL when the staging texture is smaller than the request.
HRESULT copyD3D11Nv12ToYuv420p(ID3D11DeviceContext* context, ID3D11Resource* source, UINT subresource,
                               ID3D11Texture2D* staging, const FrameRequest* request);
