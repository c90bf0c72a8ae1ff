# Writes the CUDA kernel image as a C++ byte array into OUTPUT, from one of:
#   -DFATBIN=file  a fat binary that NVIDIA's nvcc made (PTX and cubins): carried as it is;
#   -DPTX=file     a PTX text (clang's): wrapped in a fat-binary container of one PTX entry.
# (cmake -DPTX=... -DOUTPUT=... -P PackCudaKernelImage.cmake)
#
# The container, little-endian, laid out as NVIDIA's fatbinary lays out an uncompressed PTX entry:
#   header (16 bytes): u32 magic 0xBA55ED50, u16 version 1, u16 header size 16,
#                      u64 size of everything after the header
#   the entry header (80 bytes):
#     0  u16 kind 1 (PTX)          2  u16 entry version 0x0101    4  u32 entry header size 80
#     8  u64 payload size         16  u32 compressed size 0      20  u32 options record at 64
#     24 u16 PTX ISA minor, u16 major                             28  u32 architecture 75
#     32 u32 identifier offset 0, u32 identifier length 0 (none)
#     40 u64 flags 0x11 (1: 64-bit addresses, 0x10: Linux host)   48  u64 0
#     56 u64 size before compression 0 (not compressed)
#     64 the options record: u32 offset of the options text 72, u32 its length 0,
#        then the empty text: its terminating zero padded with zeros to 8 bytes
#   then the payload: the PTX text, a terminating zero, padded with zeros to a multiple of 8 bytes.
# The driver compiles the PTX for the device it runs on.

function(le_hex value bytes out)
  math(EXPR hex "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${hex}" 2 -1 hex)
  math(EXPR digits "${bytes} * 2")
  string(LENGTH "${hex}" length)
  while(length LESS digits)
    string(PREPEND hex "0")
    string(LENGTH "${hex}" length)
  endwhile()
  set(result "")
  math(EXPR last "${bytes} - 1")
  foreach(i RANGE 0 ${last})
    math(EXPR at "(${bytes} - 1 - ${i}) * 2")
    string(SUBSTRING "${hex}" ${at} 2 byte)
    string(APPEND result "${byte}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(zeros bytes out)
  string(REPEAT "00" ${bytes} result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(pack_ptx ptx out)
  file(READ "${ptx}" ptx_hex HEX)
  string(LENGTH "${ptx_hex}" ptx_digits)
  math(EXPR ptx_bytes "${ptx_digits} / 2")
  math(EXPR payload_bytes "(${ptx_bytes} + 1 + 7) / 8 * 8")
  math(EXPR padding "${payload_bytes} - ${ptx_bytes}")
  zeros(${padding} tail)
  set(payload "${ptx_hex}${tail}")

  file(STRINGS "${ptx}" version_line REGEX "^\\.version [0-9]+\\.[0-9]+")
  if(NOT version_line MATCHES "([0-9]+)\\.([0-9]+)")
    message(FATAL_ERROR "${ptx} has no .version line")
  endif()
  set(isa_major ${CMAKE_MATCH_1})
  set(isa_minor ${CMAKE_MATCH_2})

  set(entry_header_bytes 80)
  math(EXPR after_header "${entry_header_bytes} + ${payload_bytes}")
  le_hex(0xBA55ED50 4 magic)
  le_hex(1 2 version)
  le_hex(16 2 header_size)
  le_hex(${after_header} 8 fat_size)
  set(image "${magic}${version}${header_size}${fat_size}")

  le_hex(1 2 kind)
  le_hex(0x0101 2 entry_version)
  le_hex(${entry_header_bytes} 4 entry_header_size)
  le_hex(${payload_bytes} 8 entry_payload)
  le_hex(0 4 compressed_size)
  le_hex(64 4 options_at)
  le_hex(${isa_minor} 2 minor)
  le_hex(${isa_major} 2 major)
  le_hex(75 4 arch)
  zeros(8 identifier)
  le_hex(0x11 8 flags)
  zeros(8 reserved)
  zeros(8 uncompressed_size)
  le_hex(72 4 options_text_at)
  le_hex(0 4 options_length)
  zeros(8 options_text)
  string(APPEND image "${kind}${entry_version}${entry_header_size}${entry_payload}${compressed_size}${options_at}")
  string(APPEND image "${minor}${major}${arch}${identifier}${flags}${reserved}${uncompressed_size}")
  string(APPEND image "${options_text_at}${options_length}${options_text}${payload}")
  set(${out} "${image}" PARENT_SCOPE)
endfunction()

if(DEFINED FATBIN)
  file(READ "${FATBIN}" image HEX)
  if(NOT image MATCHES "^50ed55ba")
    message(FATAL_ERROR "${FATBIN} is not a CUDA fat binary")
  endif()
elseif(DEFINED PTX)
  pack_ptx("${PTX}" image)
else()
  message(FATAL_ERROR "PackCudaKernelImage.cmake needs -DFATBIN=... or -DPTX=...")
endif()

string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${image}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from the CUDA kernel source at build time; do not edit.
#include \"gpu/CudaKernelImage.h\"

namespace {
alignas(16) const std::uint8_t kernelImage[] = {
    ${bytes}
};
}  // namespace

std::span<const std::uint8_t> cudaKernelImage() { return {kernelImage, sizeof kernelImage}; }
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
