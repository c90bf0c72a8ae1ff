# The CUDA kernel image carried in the core library, one CUDA fat binary:
# - where NVIDIA's CUDA toolkit is installed (its nvcc found in /usr/local/cuda/bin, CUDA_PATH or
#   on PATH), nvcc compiles the kernel source in one run into PTX for compute capability 7.5 and a
#   cubin for each architecture of ZELKOR_CUDA_ARCHITECTURES that this nvcc knows, packed by its
#   own fatbinary, uncompressed;
# - else (or with -DZELKOR_CUDA_TOOLKIT=OFF) clang compiles it to PTX with its own CUDA front end
#   (no toolkit headers or libraries), and the PTX is wrapped in a container laid out as
#   NVIDIA's fatbinary lays out a PTX entry.
# Either way the image becomes a byte array in the library's read-only data. Nothing of the
# toolkit is shipped: the image is the compilers' output.
option(ZELKOR_CUDA_TOOLKIT "Build the CUDA kernel image with NVIDIA's CUDA toolkit when it is installed" ON)
set(ZELKOR_CUDA_ARCHITECTURES 75 80 86 87 88 89 90 100 103 107 110 120 121
    CACHE STRING "The GPU architectures the kernel image carries cubins for (with the CUDA toolkit)")

set(zelkor_kernel_dir ${CMAKE_CURRENT_LIST_DIR})
set(zelkor_kernel_out ${CMAKE_CURRENT_BINARY_DIR}/gpu)
set(zelkor_kernel_sources ${zelkor_kernel_dir}/ZelkorKernels.cu ${zelkor_kernel_dir}/ZelkorKernelPlatform.h)
set(zelkor_kernel_image_source ${zelkor_kernel_out}/CudaKernelImageData.cpp)

unset(zelkor_nvcc)
if(ZELKOR_CUDA_TOOLKIT)
  set(hints /usr/local/cuda/bin)
  if(DEFINED ENV{CUDA_PATH})
    list(PREPEND hints $ENV{CUDA_PATH}/bin)
  endif()
  find_program(ZELKOR_NVCC nvcc HINTS ${hints})
  if(ZELKOR_NVCC)
    set(zelkor_nvcc ${ZELKOR_NVCC})
  endif()
endif()

set(cubins "")

if(zelkor_nvcc)
  execute_process(COMMAND ${zelkor_nvcc} --list-gpu-code OUTPUT_VARIABLE known_codes
                  RESULT_VARIABLE listed ERROR_QUIET)
  if(NOT listed EQUAL 0)
    message(FATAL_ERROR "${zelkor_nvcc} --list-gpu-code failed; configure with -DZELKOR_CUDA_TOOLKIT=OFF to build without it")
  endif()
  set(gencode -gencode arch=compute_75,code=compute_75)
  set(unknown "")
  foreach(arch IN LISTS ZELKOR_CUDA_ARCHITECTURES)
    if(known_codes MATCHES "(^|\n)sm_${arch}(\n|$)")
      list(APPEND gencode -gencode arch=compute_${arch},code=sm_${arch})
      list(APPEND cubins ${arch})
    else()
      list(APPEND unknown sm_${arch})
    endif()
  endforeach()
  if(unknown)
    message(STATUS "CUDA kernel image: ${zelkor_nvcc} does not know ${unknown}; no cubin for them")
  endif()
  message(STATUS "CUDA kernel image: PTX 7.5 and cubins ${cubins} by ${zelkor_nvcc}")

  set(zelkor_kernel_fatbin ${zelkor_kernel_out}/ZelkorKernels.fatbin)
  add_custom_command(OUTPUT ${zelkor_kernel_fatbin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${zelkor_kernel_out}
    COMMAND ${zelkor_nvcc} --fatbin --no-compress -O3 -ccbin ${CMAKE_CXX_COMPILER} ${gencode}
            -o ${zelkor_kernel_fatbin} ${zelkor_kernel_dir}/ZelkorKernels.cu
    DEPENDS ${zelkor_kernel_sources}
    COMMENT "Compiling the CUDA kernels with nvcc (PTX and cubins)"
    VERBATIM)
  set(zelkor_pack_input -DFATBIN=${zelkor_kernel_fatbin})
  set(zelkor_pack_depends ${zelkor_kernel_fatbin})
else()
  message(STATUS "CUDA kernel image: PTX 7.5 by clang (no CUDA toolkit)")
  find_program(ZELKOR_CLANG NAMES clang clang-14 REQUIRED)
  set(zelkor_kernel_ptx ${zelkor_kernel_out}/ZelkorKernels.ptx)
  add_custom_command(OUTPUT ${zelkor_kernel_ptx}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${zelkor_kernel_out}
    COMMAND ${ZELKOR_CLANG} -x cuda --cuda-device-only -nocudainc -nocudalib --cuda-gpu-arch=sm_75
            -O2 -Wno-unknown-cuda-version -S -o ${zelkor_kernel_ptx} ${zelkor_kernel_dir}/ZelkorKernels.cu
    DEPENDS ${zelkor_kernel_sources}
    COMMENT "Compiling the CUDA kernels to PTX"
    VERBATIM)
  set(zelkor_pack_input -DPTX=${zelkor_kernel_ptx})
  set(zelkor_pack_depends ${zelkor_kernel_ptx})
endif()

add_custom_command(OUTPUT ${zelkor_kernel_image_source}
  COMMAND ${CMAKE_COMMAND} ${zelkor_pack_input} -DOUTPUT=${zelkor_kernel_image_source}
          -P ${zelkor_kernel_dir}/PackCudaKernelImage.cmake
  DEPENDS ${zelkor_pack_depends} ${zelkor_kernel_dir}/PackCudaKernelImage.cmake
  COMMENT "Packing the CUDA kernel image"
  VERBATIM)

target_sources(zelkor_core PRIVATE ${zelkor_kernel_image_source})
# The cubin architectures the image carries (empty without the toolkit), for the tests.
set_property(GLOBAL PROPERTY ZELKOR_KERNEL_IMAGE_CUBINS "${cubins}")
