#pragma once
// The Direct3D 11 converter's HLSL compute shaders compiled by glslang's HLSL front end and run on
// the machine's Vulkan device (Mesa's software device here), on the inputs a software-device
// Dispatch captured, so that the shader text itself is checked against the CPU kernels.
//
// Bindings, as the compile maps the HLSL registers: t0 and t1 are sampled images 0 and 1 (the
// views' formats, the textures' padded sizes), u0 is storage buffer 2 (the raw output view), b0 is
// uniform buffer 3 (ScaleParams).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d11/D3D11SoftwareDevice.h"

namespace spirvtest {

// The HLSL compute shader (entry point "main") compiled to SPIR-V by glslangValidator in the folder;
// empty on failure, with the compiler's messages in log.
std::vector<std::uint32_t> compileHlslCompute(const std::string& hlsl, const std::filesystem::path& folder,
                                              std::string& log);

class ComputeDevice {
public:
    ComputeDevice();
    ~ComputeDevice();
    ComputeDevice(const ComputeDevice&) = delete;
    ComputeDevice& operator=(const ComputeDevice&) = delete;

    // False when no Vulkan device with a compute queue could be opened; failure() says why.
    bool ready() const;
    const std::string& failure() const { return failure_; }

    // Runs the shader over the capture's groups, with its constants and planes and the output view's
    // bytes as they were before the Dispatch; the output bytes afterwards, empty on failure.
    std::vector<std::uint8_t> run(const std::vector<std::uint32_t>& spirv, const SoftwareD3D11DispatchCapture& capture);

private:
    struct Vk;
    std::unique_ptr<Vk> vk_;
    std::string failure_;
};

}  // namespace spirvtest
