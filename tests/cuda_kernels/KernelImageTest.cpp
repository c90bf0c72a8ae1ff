// The CUDA kernel image carried in the core library, read back: the fat-binary container's header,
// one PTX entry for compute capability 7.5 laid out as NVIDIA's fatbinary lays it out, one cubin per
// architecture the build compiled (none without NVIDIA's toolkit), and the PTX naming the
// converter's six kernels in order.
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>

#include "FatBinaryEntries.h"
#include "gpu/CudaKernelImage.h"

using kerneltest::readAt;

namespace {

// The cubin architectures the build put in the image ("75,80,..."; empty without the toolkit).
std::vector<std::uint32_t> builtCubins() {
    std::vector<std::uint32_t> out;
    std::stringstream list(ZELKOR_KERNEL_IMAGE_CUBINS);
    for (std::string item; std::getline(list, item, ',');)
        if (!item.empty()) out.push_back(static_cast<std::uint32_t>(std::stoul(item)));
    return out;
}

// The parameter types of each kernel, as PTX declares them, in cudaKernelNames' order.
constexpr const char* kernelParameters[6] = {
    "u64 u64 u32 u32 u64 u32 u32 u32 u32 u32 u32 ", "u64 u64 u32 u32 u64 u32 u32 u32 u32 u32 u32 ",
    "u64 u64 u32 u32 u64 u32 u32 u32 u32 u32 u32 ", "u64 u64 u32 u32 u64 u32 u32 u32 u32 u32 u32 ",
    "u64 u32 u64 u32 u64 u32 u32 u32 ",             "u64 u64 u32 u32 u64 u64 u32 u32 u32 u32 u32 u32 ",
};

}  // namespace

TEST(CudaKernelImage, ContainerHoldsThePtxAndTheBuiltCubins) {
    const std::span<const std::uint8_t> image = cudaKernelImage();
    ASSERT_GT(image.size(), 16u + 80u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.data()) % 16, 0u);

    EXPECT_EQ(readAt<std::uint32_t>(image, 0), cudaFatBinaryMagic);
    EXPECT_EQ(readAt<std::uint16_t>(image, 4), 1);
    EXPECT_EQ(readAt<std::uint16_t>(image, 6), 16);
    EXPECT_EQ(readAt<std::uint64_t>(image, 8), image.size() - 16);

    // The entries fill the image exactly, each header at a multiple of 8.
    const auto entries = kerneltest::fatBinaryEntries(image);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().offset + entries.back().headerSize + entries.back().payloadSize, image.size());

    std::vector<std::uint32_t> cubins;
    const kerneltest::FatBinaryEntry* ptx = nullptr;
    std::string listing;
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.offset);
        EXPECT_EQ(entry.offset % 8, 0u);
        EXPECT_EQ(readAt<std::uint16_t>(image, entry.offset + 2), 0x0101);
        EXPECT_EQ(readAt<std::uint32_t>(image, entry.offset + 16), 0u) << "not compressed";
        EXPECT_EQ(readAt<std::uint64_t>(image, entry.offset + 40) & 0x8001, 1u) << "64-bit, not compressed";
        listing += (entry.kind == 1 ? " ptx " : " sm_") + std::to_string(entry.architecture) + " " +
                   std::to_string(entry.headerSize + entry.payloadSize);
        if (entry.kind == 1) {
            EXPECT_EQ(ptx, nullptr) << "one PTX entry";
            ptx = &entry;
        } else {
            ASSERT_EQ(entry.kind, 2);
            const auto elf = entry.payload(image);
            EXPECT_EQ(std::string(elf.begin(), elf.begin() + 4), "\x7f" "ELF");
            EXPECT_EQ(readAt<std::uint16_t>(elf, 18), 190) << "an ELF file for the CUDA machine";
            EXPECT_EQ((readAt<std::uint32_t>(elf, 48) >> 8) & 0xFF, entry.architecture);
            cubins.push_back(entry.architecture);
        }
    }
    EXPECT_EQ(cubins, builtCubins());
    ASSERT_NE(ptx, nullptr);

    // The PTX entry as NVIDIA's fatbinary lays it out: an 80-byte header whose options record (at
    // 64) names an empty options text at 72, and the text ending with a zero byte, padded to 8.
    EXPECT_EQ(ptx->architecture, 75u);
    EXPECT_EQ(ptx->headerSize, 80u);
    EXPECT_EQ(ptx->payloadSize % 8, 0u);
    EXPECT_EQ(readAt<std::uint32_t>(image, ptx->offset + 20), 64u);
    EXPECT_EQ(readAt<std::uint64_t>(image, ptx->offset + 32), 0u) << "no identifier";
    EXPECT_EQ(readAt<std::uint64_t>(image, ptx->offset + 40), 0x11u);
    EXPECT_EQ(readAt<std::uint32_t>(image, ptx->offset + 64), 72u);
    EXPECT_EQ(readAt<std::uint32_t>(image, ptx->offset + 68), 0u);
    EXPECT_EQ(readAt<std::uint64_t>(image, ptx->offset + 72), 0u);

    const auto payload = ptx->payload(image);
    const char* text = reinterpret_cast<const char*>(payload.data());
    const std::size_t textLength = strnlen(text, payload.size());
    ASSERT_LT(textLength, payload.size()) << "the PTX text ends with a zero byte";
    EXPECT_LT(payload.size() - textLength, 9u) << "padded to 8 bytes, no more";
    const std::string ptxText(text, textLength);
    const auto minor = readAt<std::uint16_t>(image, ptx->offset + 24);
    const auto major = readAt<std::uint16_t>(image, ptx->offset + 26);
    EXPECT_NE(ptxText.find(".version " + std::to_string(major) + "." + std::to_string(minor)), std::string::npos);
    EXPECT_NE(ptxText.find(".target sm_75"), std::string::npos);
    EXPECT_NE(ptxText.find(".address_size 64"), std::string::npos);

    // The six kernels, in the image's order, each with its parameters (64-bit pointers, 32-bit
    // ints) in the launch order, and no other entry.
    std::size_t from = 0;
    for (std::size_t k = 0; k < std::size(cudaKernelNames); ++k) {
        const std::string name = cudaKernelNames[k];
        const std::size_t at = ptxText.find(".entry " + name + "(", from);
        ASSERT_NE(at, std::string::npos) << name << " missing or out of order";
        from = at + 1;
        const std::size_t end = ptxText.find(')', at);
        ASSERT_NE(end, std::string::npos);
        std::string parameters;
        const std::string declaration = ptxText.substr(at, end - at);
        for (std::size_t p = declaration.find(".param ."); p != std::string::npos;
             p = declaration.find(".param .", p + 1))
            parameters += declaration.substr(p + 8, 3) + " ";
        EXPECT_EQ(parameters, kernelParameters[k]) << name;
    }
    std::size_t kernels = 0;
    for (std::size_t at = ptxText.find(".entry "); at != std::string::npos; at = ptxText.find(".entry ", at + 1))
        ++kernels;
    EXPECT_EQ(kernels, 6u);
    std::printf("kernel image: %zu bytes, %zu entries:%s\n", image.size(), entries.size(), listing.c_str());
}
