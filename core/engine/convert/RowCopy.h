#pragma once
// Copies a plane's rows between buffers whose strides differ (a stride may be negative: bottom-up).
#include <cstddef>
#include <cstdint>
#include <cstring>

inline void copyRows(std::uint8_t* destination, std::int64_t destinationStride, const std::uint8_t* source,
                     std::int64_t sourceStride, std::size_t rowLength, std::int32_t rows) {
    for (std::int32_t row = 0; row < rows; ++row)
        std::memcpy(destination + row * destinationStride, source + row * sourceStride, rowLength);
}
