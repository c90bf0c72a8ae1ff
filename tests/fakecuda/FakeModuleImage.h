#pragma once
// The fake driver's module loader: reads a module image as a CUDA driver does. An image is one of
//   - a CUDA fat binary: a 16-byte header (u32 magic 0xBA55ED50, u16 version 1, u16 header size,
//     u64 size of the entries behind the header), then entries, each an entry header and a
//     payload; every entry header is checked, then the entry the device runs is chosen: the cubin
//     of the device's major version with the highest minor version not above the device's, else
//     the PTX of the highest architecture not above the device's;
//   - a cubin (an ELF file for the CUDA machine);
//   - a PTX text ending with a zero byte.
// The kernel names come from the chosen entry: the PTX's .entry directives, or the cubin's kernel
// symbols.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fakecuda {

struct ModuleImage {
    int result = 0;                    // a CUresult: 0, or why the driver refuses the image
    std::string chosen;                // what the module was built from, e.g. "ptx 75", "cubin 86"
    std::vector<std::string> kernels;  // the kernel names, in the image's order
};

// Reads at most `available` bytes from `image` (a driver knows no bound: SIZE_MAX), for a device
// of compute capability major.minor as major * 10 + minor (75 for 7.5).
ModuleImage readModuleImage(const std::uint8_t* image, std::size_t available, int computeCapability);

// The bytes a fat binary claims (its header and entries), or 0 when the image is not one.
std::size_t fatBinaryBytes(const std::uint8_t* image);

}  // namespace fakecuda
