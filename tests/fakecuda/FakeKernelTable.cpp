// The CPU build of the converter's kernels: the kernel source compiled by the host compiler
// (its platform header turns the thread position into the launcher's loop variables), and the
// table the fake driver launches them through.
#include "FakeKernelTable.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <tuple>
#include <utility>

#include "gpu/kernels/ZelkorKernels.cu"

namespace {

template <typename... Args, std::size_t... I>
void runGrid(void (*kernel)(Args...), const FakeCudaLaunchShape& shape, void** params, std::index_sequence<I...>) {
    // Each parameter is read from the driver's array once, as the device would receive it.
    std::tuple<Args...> values;
    ((std::memcpy(&std::get<I>(values), params[I], sizeof(Args))), ...);
    for (unsigned gz = 0; gz < shape.gridZ; ++gz)
        for (unsigned gy = 0; gy < shape.gridY; ++gy)
            for (unsigned gx = 0; gx < shape.gridX; ++gx)
                for (unsigned bz = 0; bz < shape.blockZ; ++bz)
                    for (unsigned by = 0; by < shape.blockY; ++by)
                        for (unsigned bx = 0; bx < shape.blockX; ++bx) {
                            zkThreadPosition.x = static_cast<int>(gx * shape.blockX + bx);
                            zkThreadPosition.y = static_cast<int>(gy * shape.blockY + by);
                            kernel(std::get<I>(values)...);
                        }
}

template <typename... Args>
void runKernel(void (*kernel)(Args...), const FakeCudaLaunchShape& shape, void** params) {
    runGrid(kernel, shape, params, std::index_sequence_for<Args...>{});
}

template <auto Kernel>
void launch(const FakeCudaLaunchShape& shape, void** params) {
    runKernel(Kernel, shape, params);
}

const FakeCudaKernel kKernels[] = {
    {"zelkor_nv12_to_bgra", launch<zelkor_nv12_to_bgra>},
    {"zelkor_nv12_to_argb", launch<zelkor_nv12_to_argb>},
    {"zelkor_p010_to_bgra", launch<zelkor_p010_to_bgra>},
    {"zelkor_p010_to_argb", launch<zelkor_p010_to_argb>},
    {"zelkor_nv12_to_yuv420p_uv", launch<zelkor_nv12_to_yuv420p_uv>},
    {"zelkor_yuv420_scale", launch<zelkor_yuv420_scale>},
};

}  // namespace

const FakeCudaKernel* findFakeCudaKernel(const char* name) {
    if (name == nullptr) return nullptr;
    for (const FakeCudaKernel& kernel : kKernels)
        if (std::strcmp(kernel.name, name) == 0) return &kernel;
    return nullptr;
}

const FakeCudaKernel* fakeCudaKernels(std::int32_t& count) {
    count = static_cast<std::int32_t>(std::size(kKernels));
    return kKernels;
}
