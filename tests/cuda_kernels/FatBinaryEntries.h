#pragma once
// The entries of a CUDA fat binary as its headers state them, for the tests that read the kernel
// image or hand a driver a damaged copy of it. No checks: the tests check what they need.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace kerneltest {

template <typename T>
T readAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    T value{};
    if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

struct FatBinaryEntry {
    std::size_t offset = 0;  // of the entry header, from the image's start
    std::uint16_t kind = 0;  // 1 PTX, 2 cubin
    std::uint32_t headerSize = 0;
    std::uint64_t payloadSize = 0;
    std::uint32_t architecture = 0;

    std::size_t payloadOffset() const { return offset + headerSize; }
    std::span<const std::uint8_t> whole(std::span<const std::uint8_t> image) const {
        return image.subspan(offset, headerSize + payloadSize);
    }
    std::span<const std::uint8_t> payload(std::span<const std::uint8_t> image) const {
        return image.subspan(payloadOffset(), payloadSize);
    }
};

inline std::vector<FatBinaryEntry> fatBinaryEntries(std::span<const std::uint8_t> image) {
    std::vector<FatBinaryEntry> entries;
    std::size_t at = readAt<std::uint16_t>(image, 6);
    const std::size_t end = at + readAt<std::uint64_t>(image, 8);
    while (at + 64 <= end && end <= image.size()) {
        FatBinaryEntry entry;
        entry.offset = at;
        entry.kind = readAt<std::uint16_t>(image, at);
        entry.headerSize = readAt<std::uint32_t>(image, at + 4);
        entry.payloadSize = readAt<std::uint64_t>(image, at + 8);
        entry.architecture = readAt<std::uint32_t>(image, at + 28);
        if (entry.headerSize == 0 || at + entry.headerSize + entry.payloadSize > end) break;
        entries.push_back(entry);
        at += entry.headerSize + entry.payloadSize;
    }
    return entries;
}

// A fat binary of the one entry, copied as it is.
inline std::vector<std::uint8_t> singleEntryFatBinary(std::span<const std::uint8_t> image, const FatBinaryEntry& entry) {
    const auto bytes = entry.whole(image);
    std::vector<std::uint8_t> out(image.begin(), image.begin() + 8);
    const std::uint64_t size = bytes.size();
    out.resize(16);
    std::memcpy(out.data() + 8, &size, sizeof size);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

}  // namespace kerneltest
