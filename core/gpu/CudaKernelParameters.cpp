/*
 * Translates FFmpeg's colour space numbers into the kernels' own matrix numbers with one switch,
 * so that a value without a case still gets a usable matrix.
 */
#include "gpu/CudaKernelParameters.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

std::int32_t cudaKernelMatrixForColorSpace(std::int32_t colorSpace) {
    switch (colorSpace) {
        case AVCOL_SPC_RGB:
        case AVCOL_SPC_BT709: return cudaKernelMatrixBt709;
        case AVCOL_SPC_FCC: return cudaKernelMatrixFcc;
        case AVCOL_SPC_SMPTE240M: return cudaKernelMatrixSmpte240m;
        case AVCOL_SPC_BT2020_NCL: return cudaKernelMatrixBt2020;
        case AVCOL_SPC_BT2020_CL: return cudaKernelMatrixBt2020Constant;
        default: return cudaKernelMatrixBt601;
    }
}
