// The CUDA kernel image carried in the core library, read back: the fat-binary container's header
// and entry, and the PTX naming the converter's six kernels in order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gpu/CudaKernelImage.h"

namespace {

template <typename T>
T readAt(std::span<const std::uint8_t> image, std::size_t offset) {
    T value{};
    std::memcpy(&value, image.data() + offset, sizeof(T));
    return value;
}

}  // namespace

TEST(CudaKernelImage, ContainerHeaderAndPtxEntryReadBack) {
    const std::span<const std::uint8_t> image = cudaKernelImage();
    ASSERT_GT(image.size(), 16u + 64u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.data()) % 16, 0u);

    EXPECT_EQ(readAt<std::uint32_t>(image, 0), cudaFatBinaryMagic);
    EXPECT_EQ(readAt<std::uint16_t>(image, 4), 1);
    EXPECT_EQ(readAt<std::uint16_t>(image, 6), 16);
    EXPECT_EQ(readAt<std::uint64_t>(image, 8), image.size() - 16);

    // One entry: PTX for sm_75, filling the rest of the image.
    const std::size_t entry = 16;
    EXPECT_EQ(readAt<std::uint16_t>(image, entry + 0), 1);  // PTX
    EXPECT_EQ(readAt<std::uint16_t>(image, entry + 2), 0x0101);
    const auto entryHeader = readAt<std::uint32_t>(image, entry + 4);
    const auto payloadSize = readAt<std::uint64_t>(image, entry + 8);
    EXPECT_EQ(entryHeader, 64u);
    EXPECT_EQ(entry + entryHeader + payloadSize, image.size());
    EXPECT_EQ(payloadSize % 16, 0u);
    EXPECT_EQ(readAt<std::uint32_t>(image, entry + 28), 75u);
    EXPECT_EQ(readAt<std::uint64_t>(image, entry + 40) & 1, 1u);  // 64-bit addresses

    const char* ptx = reinterpret_cast<const char*>(image.data() + entry + entryHeader);
    const std::size_t ptxLength = strnlen(ptx, payloadSize);
    ASSERT_LT(ptxLength, payloadSize) << "the PTX text ends with a zero byte";
    const std::string text(ptx, ptxLength);
    const auto isa = readAt<std::uint32_t>(image, entry + 24);
    EXPECT_NE(text.find(".version " + std::to_string(isa >> 16) + "." + std::to_string(isa & 0xFFFF)),
              std::string::npos);
    EXPECT_NE(text.find(".target sm_75"), std::string::npos);
    EXPECT_NE(text.find(".address_size 64"), std::string::npos);

    // The six kernels, in the image's order, and no other entry.
    std::size_t from = 0;
    for (const char* name : cudaKernelNames) {
        const std::size_t at = text.find(std::string(".entry ") + name + "(", from);
        ASSERT_NE(at, std::string::npos) << name << " missing or out of order";
        from = at + 1;
    }
    std::size_t entries = 0;
    for (std::size_t at = text.find(".entry "); at != std::string::npos; at = text.find(".entry ", at + 1)) ++entries;
    EXPECT_EQ(entries, 6u);
    std::printf("kernel image: %zu bytes (PTX %zu bytes)\n", image.size(), ptxLength);
}
