/*
 * Turns a module image in memory into the kernel names a device would get from it, or into the
 * CUresult that refuses it. The first four bytes decide the road: a fat binary has its entries
 * parsed, one of them chosen and its payload handed to the PTX or the cubin reader, while a bare
 * cubin or a PTX text goes to its reader directly. Ranges are checked with Bytes::has before
 * Bytes::at or Bytes::slice touches them, since those two check nothing. No state is kept between
 * calls; views point into the caller's memory, and the returned ModuleImage holds its own strings.
 */
#include "FakeModuleImage.h"

#include <cctype>
#include <cstring>
#include <limits>
#include <optional>

namespace fakecuda {

namespace {

constexpr int kImageInvalid = 200;      // CUDA_ERROR_INVALID_IMAGE
constexpr int kNoBinaryForGpu = 209;    // CUDA_ERROR_NO_BINARY_FOR_GPU
constexpr int kInvalidPtx = 218;        // CUDA_ERROR_INVALID_PTX
constexpr int kImageNotSupported = 801;      // CUDA_ERROR_NOT_SUPPORTED

constexpr std::uint8_t kFatBinaryMagicBytes[4] = {0x50, 0xED, 0x55, 0xBA};  // u32 0xBA55ED50
constexpr std::uint8_t kElfMagicBytes[4] = {0x7F, 'E', 'L', 'F'};
constexpr std::uint16_t kKindPtx = 1;
constexpr std::uint16_t kKindCubin = 2;
constexpr std::uint16_t kEntryVersion = 0x0101;
// Also the lowest offset at which a record inside the header may start, because the fixed fields
// lie below it.
constexpr std::size_t kEntryHeaderMinimum = 64;
constexpr std::uint64_t kFlag64Bit = 0x1;
constexpr std::uint64_t kFlagCompressed = 0x8000;

constexpr std::uint16_t kElfMachineCuda = 190;
constexpr std::uint32_t kElfSymbolTable = 2;
constexpr unsigned kElfFunction = 2;
constexpr unsigned kElfCudaEntry = 0x10;  // st_other: the function is a kernel

// Compares byte by byte and stops at the first difference, so a shorter PTX text (its zero byte
// differs from every magic byte) is never read past its end.
bool startsWith(const std::uint8_t* image, const std::uint8_t (&magic)[4]) {
    for (std::size_t i = 0; i < 4; ++i)
        if (image[i] != magic[i]) return false;
    return true;
}

// A bounded view of the image's bytes.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t size() const { return size_; }
    const std::uint8_t* data() const { return data_; }
    // Subtracts instead of adding offset and bytes, whose sum could wrap around. With size_ 100,
    // offset 96 and 8 bytes fail because 8 > 4.
    bool has(std::uint64_t offset, std::uint64_t bytes) const { return offset <= size_ && bytes <= size_ - offset; }
    // The caller must have checked the range with has. memcpy allows any alignment, which the
    // file's offsets do not guarantee; the value is taken in the host's byte order.
    template <typename T>
    T at(std::size_t offset) const {
        T value{};
        std::memcpy(&value, data_ + offset, sizeof(T));
        return value;
    }
    // Shares the memory and does not check the range, so the image must outlive the slice.
    Bytes slice(std::size_t offset, std::size_t bytes) const { return {data_ + offset, bytes}; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// What the choice between entries needs from a header. The architecture is major * 10 + minor,
// like the device's compute capability, and the payload is a view into the image.
struct Entry {
    std::uint16_t kind = 0;
    std::uint32_t architecture = 0;
    bool compressed = false;
    bool wide = false;  // 64-bit addresses
    Bytes payload{nullptr, 0};
};

// A record {u32 offset, u32 length} inside the entry header must point inside it.
bool recordInside(std::uint64_t offset, std::uint64_t length, std::uint64_t headerSize) {
    // With a header of 80 bytes, offset 72 takes a length of up to 8, and offset 60 is refused
    // because it lies in the fixed fields.
    return offset >= kEntryHeaderMinimum && offset <= headerSize && length <= headerSize - offset;
}

// One entry header at the start of `rest`, checked as the driver reads it.
std::optional<Entry> readEntry(const Bytes& rest, std::size_t& consumed) {
    if (!rest.has(0, kEntryHeaderMinimum)) return std::nullopt;  // a truncated entry header
    Entry entry;
    entry.kind = rest.at<std::uint16_t>(0);
    const auto version = rest.at<std::uint16_t>(2);
    const auto headerSize = rest.at<std::uint32_t>(4);
    const auto payloadSize = rest.at<std::uint64_t>(8);
    const auto compressedSize = rest.at<std::uint32_t>(16);
    const auto optionsAt = rest.at<std::uint32_t>(20);
    entry.architecture = rest.at<std::uint32_t>(28);
    const auto identifierAt = rest.at<std::uint32_t>(32);
    const auto identifierLength = rest.at<std::uint32_t>(36);
    const auto flags = rest.at<std::uint64_t>(40);
    if (entry.kind != kKindPtx && entry.kind != kKindCubin) return std::nullopt;
    if (version != kEntryVersion || headerSize < kEntryHeaderMinimum || headerSize % 8 != 0) return std::nullopt;
    // The header must fit before the payload behind it is measured. As the header has at least 64
    // bytes and the payload at least one, an accepted entry moves the caller's loop forward.
    if (!rest.has(0, headerSize) || payloadSize == 0 || !rest.has(headerSize, payloadSize)) return std::nullopt;
    if (identifierLength != 0 && !recordInside(identifierAt, identifierLength, headerSize)) return std::nullopt;
    // The options record: a PTX entry always carries one (the options the PTX is compiled with).
    if (optionsAt == 0) {
        if (entry.kind == kKindPtx) return std::nullopt;
    } else {
        // The record itself is two u32, hence 8 bytes. It has to lie inside the header before its
        // offset and length are read.
        if (!recordInside(optionsAt, 8, headerSize)) return std::nullopt;
        const auto textAt = rest.at<std::uint32_t>(optionsAt);
        const auto textLength = rest.at<std::uint32_t>(optionsAt + 4);
        // The text must follow its record: with the record at 64 in a header of 80 bytes, the text
        // starts at 72 or later and has at most 8 bytes.
        if (!recordInside(textAt, textLength, headerSize) || textAt < optionsAt + 8) return std::nullopt;
    }
    // Either sign is enough: a compressed size or the flag.
    entry.compressed = compressedSize != 0 || (flags & kFlagCompressed) != 0;
    entry.wide = (flags & kFlag64Bit) != 0;
    entry.payload = rest.slice(headerSize, static_cast<std::size_t>(payloadSize));
    // Set only on success; the next entry starts this many bytes further on.
    consumed = headerSize + static_cast<std::size_t>(payloadSize);
    return entry;
}

bool nameCharacter(char c) {
    // The cast is needed because isalnum is undefined for negative char values.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.';
}

// Collects the name behind each ".entry" that stands as a word of its own, in text order.
// ".visible .entry scale(" gives "scale", while ".entry_x" is skipped because no white space
// follows the token.
std::vector<std::string> ptxEntryNames(const std::string& text) {
    std::vector<std::string> names;
    const std::string token = ".entry";
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + token.size())) {
        const bool startsToken = at == 0 || std::isspace(static_cast<unsigned char>(text[at - 1]));
        std::size_t name = at + token.size();
        if (!startsToken || name >= text.size() || !std::isspace(static_cast<unsigned char>(text[name]))) continue;
        while (name < text.size() && std::isspace(static_cast<unsigned char>(text[name]))) ++name;
        std::size_t end = name;
        while (end < text.size() && nameCharacter(text[end])) ++end;
        if (end > name) names.push_back(text.substr(name, end - name));
    }
    return names;
}

// A PTX text: it ends with a zero byte inside its bytes and says its ISA version.
ModuleImage readPtx(const Bytes& bytes, std::uint32_t architecture) {
    ModuleImage module;
    const void* end = std::memchr(bytes.data(), 0, bytes.size());
    if (end == nullptr) {
        module.result = kInvalidPtx;
        return module;
    }
    // The text ends at the first zero byte; payload bytes behind it are ignored.
    const std::string text(reinterpret_cast<const char*>(bytes.data()),
                           static_cast<const std::uint8_t*>(end) - bytes.data());
    if (text.find(".version") == std::string::npos) {
        module.result = kInvalidPtx;
        return module;
    }
    module.chosen = "ptx " + std::to_string(architecture);
    module.kernels = ptxEntryNames(text);
    return module;
}

// A cubin: a little-endian 64-bit ELF file for the CUDA machine, built for the entry's
// architecture (e_flags bits 8-15), whose symbol table names its kernels.
ModuleImage readCubin(const Bytes& elf, std::optional<std::uint32_t> architecture) {
    ModuleImage module;
    // Refused until the end is reached, so each early return below reports an invalid image. Names
    // found before such a return stay in kernels, so result has to be looked at first.
    module.result = kImageInvalid;
    if (!elf.has(0, 64) || std::memcmp(elf.data(), "\x7f" "ELF", 4) != 0) return module;
    if (elf.at<std::uint8_t>(4) != 2 || elf.at<std::uint8_t>(5) != 1) return module;
    if (elf.at<std::uint16_t>(18) != kElfMachineCuda) return module;
    // Flags of 0x5605 give 0x56, which is 86 for compute capability 8.6.
    const std::uint32_t built = (elf.at<std::uint32_t>(48) >> 8) & 0xFF;
    // A bare cubin comes without an expected architecture; readModuleImage compares it with the
    // device afterwards.
    if (architecture && built != *architecture) return module;
    const auto sectionsAt = elf.at<std::uint64_t>(40);
    const auto sectionSize = elf.at<std::uint16_t>(58);
    const auto sectionCount = elf.at<std::uint16_t>(60);
    // The product is formed in 64 bits. Section headers may be larger than the 64 bytes read here,
    // as the file's own size is the step between them.
    if (sectionSize < 64 || !elf.has(sectionsAt, std::uint64_t{sectionSize} * sectionCount)) return module;
    const auto section = [&](std::size_t index) { return static_cast<std::size_t>(sectionsAt) + index * sectionSize; };
    for (std::size_t i = 0; i < sectionCount; ++i) {
        if (elf.at<std::uint32_t>(section(i) + 4) != kElfSymbolTable) continue;
        const auto symbolsAt = elf.at<std::uint64_t>(section(i) + 24);
        const auto symbolsSize = elf.at<std::uint64_t>(section(i) + 32);
        const auto link = elf.at<std::uint32_t>(section(i) + 40);
        const auto symbolSize = elf.at<std::uint64_t>(section(i) + 56);
        // A 64-bit ELF symbol has 24 bytes. link is the index of the section holding the symbols'
        // names, so it must be a valid section before it is followed.
        if (symbolSize < 24 || link >= sectionCount || !elf.has(symbolsAt, symbolsSize)) return module;
        const auto namesAt = elf.at<std::uint64_t>(section(link) + 24);
        const auto namesSize = elf.at<std::uint64_t>(section(link) + 32);
        if (!elf.has(namesAt, namesSize)) return module;
        // An incomplete symbol at the end is left out: 60 bytes of 24-byte symbols give two.
        for (std::uint64_t s = 0; s + symbolSize <= symbolsSize; s += symbolSize) {
            const std::size_t symbol = static_cast<std::size_t>(symbolsAt + s);
            const auto name = elf.at<std::uint32_t>(symbol);
            const auto info = elf.at<std::uint8_t>(symbol + 4);
            const auto other = elf.at<std::uint8_t>(symbol + 5);
            // The low four bits of info are the symbol type, so 0x12, a global function, counts as
            // 2.
            if ((info & 0xF) != kElfFunction || (other & kElfCudaEntry) == 0) continue;
            if (name >= namesSize) return module;
            const char* text = reinterpret_cast<const char*>(elf.data() + namesAt + name);
            const std::size_t length = strnlen(text, static_cast<std::size_t>(namesSize - name));
            // No zero byte was found before the name table ends, so the name is unterminated and
            // the cubin is refused.
            if (length == namesSize - name) return module;
            module.kernels.emplace_back(text, length);
        }
    }
    module.result = 0;
    module.chosen = "cubin " + std::to_string(built);
    return module;
}

ModuleImage readFatBinary(const Bytes& image, int computeCapability) {
    ModuleImage refused;
    refused.result = kImageInvalid;
    if (!image.has(0, 16) || image.at<std::uint16_t>(4) != 1) return refused;
    const auto headerSize = image.at<std::uint16_t>(6);
    const auto entriesSize = image.at<std::uint64_t>(8);
    if (headerSize < 16 || entriesSize < kEntryHeaderMinimum || !image.has(headerSize, entriesSize)) return refused;

    // Every entry header is read and checked before one is chosen.
    std::vector<Entry> entries;
    Bytes rest = image.slice(headerSize, static_cast<std::size_t>(entriesSize));
    // The entries must fill their area exactly: a few bytes left over are read as a truncated
    // header and refuse the whole image.
    while (rest.size() > 0) {
        std::size_t consumed = 0;
        const std::optional<Entry> entry = readEntry(rest, consumed);
        if (!entry) return refused;
        entries.push_back(*entry);
        rest = rest.slice(consumed, rest.size() - consumed);
    }

    const int deviceMajor = computeCapability / 10;
    const Entry* chosen = nullptr;
    for (const Entry& entry : entries) {
        if (entry.kind != kKindCubin || !entry.wide) continue;
        const int major = static_cast<int>(entry.architecture / 10);
        // For a device of 86, cubins for 80 and 86 qualify; 75 has another major version and 89 is
        // too new.
        if (major != deviceMajor || static_cast<int>(entry.architecture) > computeCapability) continue;
        // The strict comparison keeps the first of several entries with the same architecture. The
        // pointer stays valid because entries no longer grows.
        if (chosen == nullptr || entry.architecture > chosen->architecture) chosen = &entry;
    }
    // PTX is considered only when no cubin fits, and its major version may be older: a device of
    // 86 takes PTX 75.
    if (chosen == nullptr) {
        for (const Entry& entry : entries) {
            if (entry.kind != kKindPtx || !entry.wide) continue;
            if (static_cast<int>(entry.architecture) > computeCapability) continue;
            if (chosen == nullptr || entry.architecture > chosen->architecture) chosen = &entry;
        }
    }
    if (chosen == nullptr) {
        refused.result = kNoBinaryForGpu;
        return refused;
    }
    // This fake does not decompress; the project's images are never compressed.
    if (chosen->compressed) {
        refused.result = kImageNotSupported;
        return refused;
    }
    // The reader's result is final; if it refuses the payload, no other entry is tried.
    return chosen->kind == kKindPtx ? readPtx(chosen->payload, chosen->architecture)
                                    : readCubin(chosen->payload, chosen->architecture);
}

}  // namespace

// Takes no bound: once the magic matches, the first 16 bytes must be readable. The sum is what the
// header claims, for example 16 + 200 = 216, without the checks readFatBinary makes.
std::size_t fatBinaryBytes(const std::uint8_t* image) {
    if (!startsWith(image, kFatBinaryMagicBytes)) return 0;
    std::uint16_t headerSize = 0;
    std::uint64_t entriesSize = 0;
    std::memcpy(&headerSize, image + 6, sizeof headerSize);
    std::memcpy(&entriesSize, image + 8, sizeof entriesSize);
    return headerSize + static_cast<std::size_t>(entriesSize);
}

ModuleImage readModuleImage(const std::uint8_t* image, std::size_t available, int computeCapability) {
    const Bytes bytes(image, available);
    ModuleImage module;
    if (available >= 4 && startsWith(image, kFatBinaryMagicBytes)) {
        module = readFatBinary(bytes, computeCapability);
    } else if (available >= 4 && startsWith(image, kElfMagicBytes)) {
        module = readCubin(bytes, std::nullopt);
        // Skips the six characters of "cubin " to get the architecture back as a number.
        const int built = module.result == 0 ? std::stoi(module.chosen.substr(6)) : 0;
        if (module.result == 0 && (built / 10 != computeCapability / 10 || built > computeCapability)) {
            // Starts afresh so that the refused module carries neither kernel names nor a chosen
            // label.
            module = {};
            module.result = kNoBinaryForGpu;
        }
    } else {
        // A PTX text: a driver reads up to its terminating zero.
        const std::size_t length = strnlen(reinterpret_cast<const char*>(image), available);
        // Includes the terminating zero, which readPtx looks for. If none lies within available,
        // the length stays as it is and readPtx refuses the text.
        module = readPtx(Bytes(image, length < available ? length + 1 : length), 0);
        // A bare text names no entry architecture, so the label made from the placeholder 0 is
        // replaced.
        if (module.result == 0) module.chosen = "ptx";
    }
    // A module without kernels is of no use to anything that loads one here.
    if (module.result == 0 && module.kernels.empty()) module.result = kImageInvalid;
    return module;
}

}  // namespace fakecuda
