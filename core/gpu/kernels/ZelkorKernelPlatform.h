#pragma once
// What the kernel source needs from its compiler, in its three builds:
// - the device build with NVIDIA's nvcc (PTX and cubins): kernels are __global__ entries and the
//   thread position comes from CUDA's built-in index variables;
// - the device build with clang (CUDA to PTX, no CUDA toolkit headers): kernels are __global__
//   entries and the thread position comes from the PTX special registers;
// - the host build (the C++ compiler, for the tests' fake driver): kernels are plain functions and
//   the thread position is a pair of loop variables that the launcher sets before each call.
// nvcc defines __CUDACC__ in every pass it runs; clang defines __CUDA__, and __CUDA_ARCH__ only in
// its device pass.
#if defined(__CUDACC__) && !defined(__clang__)

#define ZK_KERNEL extern "C" __global__
#define ZK_DEVICE static __device__ inline

ZK_DEVICE int zkThreadX() { return static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); }
ZK_DEVICE int zkThreadY() { return static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y); }

#elif defined(__CUDA__) && defined(__CUDA_ARCH__)

#define ZK_KERNEL extern "C" __attribute__((global))
#define ZK_DEVICE static __attribute__((device)) inline

ZK_DEVICE int zkThreadX() {
    return static_cast<int>(__nvvm_read_ptx_sreg_ctaid_x() * __nvvm_read_ptx_sreg_ntid_x() +
                            __nvvm_read_ptx_sreg_tid_x());
}
ZK_DEVICE int zkThreadY() {
    return static_cast<int>(__nvvm_read_ptx_sreg_ctaid_y() * __nvvm_read_ptx_sreg_ntid_y() +
                            __nvvm_read_ptx_sreg_tid_y());
}

#else

struct ZkThreadPosition {
    int x = 0;
    int y = 0;
};
// The position of the thread the launcher is running now, on the launching thread.
inline thread_local ZkThreadPosition zkThreadPosition;

#define ZK_KERNEL extern "C"
#define ZK_DEVICE static inline

ZK_DEVICE int zkThreadX() { return zkThreadPosition.x; }
ZK_DEVICE int zkThreadY() { return zkThreadPosition.y; }

#endif
