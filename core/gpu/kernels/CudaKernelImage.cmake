# The CUDA kernel image carried in the core library: clang compiles the kernel source to PTX at
# build time (no CUDA toolkit: its own CUDA front end, without the toolkit's headers and
# libraries), and the PTX is wrapped in a fat-binary container that the driver loads.
find_program(ZELKOR_CLANG NAMES clang clang-14 REQUIRED)

set(zelkor_kernel_dir ${CMAKE_CURRENT_LIST_DIR})
set(zelkor_kernel_out ${CMAKE_CURRENT_BINARY_DIR}/gpu)
set(zelkor_kernel_ptx ${zelkor_kernel_out}/ZelkorKernels.ptx)
set(zelkor_kernel_image_source ${zelkor_kernel_out}/CudaKernelImageData.cpp)

add_custom_command(OUTPUT ${zelkor_kernel_ptx}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${zelkor_kernel_out}
  COMMAND ${ZELKOR_CLANG} -x cuda --cuda-device-only -nocudainc -nocudalib --cuda-gpu-arch=sm_75
          -O2 -Wno-unknown-cuda-version -S -o ${zelkor_kernel_ptx} ${zelkor_kernel_dir}/ZelkorKernels.cu
  DEPENDS ${zelkor_kernel_dir}/ZelkorKernels.cu ${zelkor_kernel_dir}/ZelkorKernelPlatform.h
  COMMENT "Compiling the CUDA kernels to PTX"
  VERBATIM)

add_custom_command(OUTPUT ${zelkor_kernel_image_source}
  COMMAND ${CMAKE_COMMAND} -DPTX=${zelkor_kernel_ptx} -DOUTPUT=${zelkor_kernel_image_source}
          -P ${zelkor_kernel_dir}/PackCudaKernelImage.cmake
  DEPENDS ${zelkor_kernel_ptx} ${zelkor_kernel_dir}/PackCudaKernelImage.cmake
  COMMENT "Packing the CUDA kernel image"
  VERBATIM)

target_sources(zelkor_core PRIVATE ${zelkor_kernel_image_source})
