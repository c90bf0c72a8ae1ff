#pragma once
// What the kernel source needs from its compiler, in both of its builds:
// - the device build (clang, CUDA to PTX, no CUDA toolkit headers): kernels are __global__
//   entries and the thread position comes from the PTX special registers;
// - the host build (the C++ compiler, for the tests' fake driver): kernels are plain functions and
//   the thread position is a pair of loop variables that the launcher sets before each call.
#if defined(__CUDA__) && defined(__CUDA_ARCH__)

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
