# Wraps the PTX file PTX in the CUDA fat-binary container and writes it as a C++ byte array into
# OUTPUT (cmake -DPTX=... -DOUTPUT=... -P PackCudaKernelImage.cmake).
#
# Container, little-endian:
#   header (16 bytes): u32 magic 0xBA55ED50, u16 version 1, u16 header size 16,
#                      u64 size of everything after the header
#   one entry per code object; each: a 64-byte entry header, then its payload:
#     u16 kind (1 PTX, 2 cubin), u16 entry version 0x0101, u32 entry header size 64,
#     u64 payload size, u32 0, u32 0, u32 PTX ISA version (major << 16 | minor),
#     u32 architecture (75 for sm_75), u32 0, u32 0, u64 flags (1: 64-bit addresses), u64 0,
#     u64 payload size before compression (0: not compressed)
#   The PTX payload is the text with a terminating zero, padded with zeros to 16 bytes.
# Only the PTX entry is built here (no cubins: they need NVIDIA's assembler); the driver compiles
# the PTX for the device it runs on.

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

file(READ "${PTX}" ptx_hex HEX)
string(LENGTH "${ptx_hex}" ptx_digits)
math(EXPR ptx_bytes "${ptx_digits} / 2")
math(EXPR payload_bytes "(${ptx_bytes} + 1 + 15) / 16 * 16")
math(EXPR padding "${payload_bytes} - ${ptx_bytes}")
set(payload "${ptx_hex}")
foreach(i RANGE 1 ${padding})
  string(APPEND payload "00")
endforeach()

file(STRINGS "${PTX}" version_line REGEX "^\\.version [0-9]+\\.[0-9]+")
string(REGEX MATCH "([0-9]+)\\.([0-9]+)" unused "${version_line}")
math(EXPR ptx_isa "(${CMAKE_MATCH_1} << 16) | ${CMAKE_MATCH_2}")

math(EXPR total_after_header "64 + ${payload_bytes}")
le_hex(0xBA55ED50 4 magic)
le_hex(1 2 version)
le_hex(16 2 header_size)
le_hex(${total_after_header} 8 fat_size)
set(image "${magic}${version}${header_size}${fat_size}")

le_hex(1 2 kind)
le_hex(0x0101 2 entry_version)
le_hex(64 4 entry_header_size)
le_hex(${payload_bytes} 8 entry_payload)
le_hex(0 4 zero4)
le_hex(${ptx_isa} 4 isa)
le_hex(75 4 arch)
le_hex(1 8 flags)
le_hex(0 8 zero8)
string(APPEND image "${kind}${entry_version}${entry_header_size}${entry_payload}${zero4}${zero4}${isa}${arch}")
string(APPEND image "${zero4}${zero4}${flags}${zero8}${zero8}${payload}")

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
