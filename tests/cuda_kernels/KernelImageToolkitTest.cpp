// The kernel image read by NVIDIA's own tools, where the CUDA toolkit is installed (skipped where
// it is not): nvlink takes the whole image, links the PTX entry for sm_75 and names its six
// kernels; fatbinary takes every cubin as one for its architecture, whose symbol table (read by
// binutils' readelf) names the six kernels; and fatbinary's own container of the image's PTX text
// has the image's entry layout.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "FatBinaryEntries.h"
#include "gpu/CudaKernelImage.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int status = -1;  // the exit status, or -1 when the program did not exit normally
    std::string output;
};

// Runs a command line through the shell, with standard error joined to the output.
ToolRun run(const std::string& command) {
    ToolRun result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, got);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void writeFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The kernels `readelf -Ws` lists as global functions of a cubin.
std::set<std::string> cubinKernels(const std::string& listing) {
    std::set<std::string> names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" FUNC ") == std::string::npos || line.find(" GLOBAL ") == std::string::npos) continue;
        names.insert(line.substr(line.find_last_of(' ') + 1));
    }
    return names;
}

class KernelImageToolkit : public ::testing::Test {
protected:
    void SetUp() override {
        tools_ = ZELKOR_CUDA_TOOLS_DIR;
        if (tools_.empty() || !fs::exists(tools_ / "nvlink") || !fs::exists(tools_ / "fatbinary"))
            GTEST_SKIP() << "NVIDIA's CUDA toolkit is not installed";
    }
    std::string tool(const char* name) const { return quoted(tools_ / name); }

    fs::path tools_;
    zeltest::TempDir folder_;
};

const std::set<std::string> kSixKernels(std::begin(cudaKernelNames), std::end(cudaKernelNames));

}  // namespace

TEST_F(KernelImageToolkit, NvlinkAndFatbinaryAcceptEveryEntry) {
    const std::span<const std::uint8_t> image = cudaKernelImage();
    const fs::path whole = folder_.path() / "image.fatbin";
    writeFile(whole, image);
    const ToolRun linked = run(tool("nvlink") + " -arch=sm_75 " + quoted(whole) + " -o " +
                           quoted(folder_.path() / "linked.cubin"));
    EXPECT_EQ(linked.status, 0) << linked.output;

    int cubins = 0;
    for (const kerneltest::FatBinaryEntry& entry : kerneltest::fatBinaryEntries(image)) {
        const std::string arch = std::to_string(entry.architecture);
        SCOPED_TRACE((entry.kind == 1 ? "ptx " : "sm_") + arch);
        if (entry.kind == 1) {
            // The PTX entry as it is in the image, alone in a container: nvlink compiles it and
            // lists the kernels it holds as entry points (^name).
            const fs::path single = folder_.path() / "ptx.fatbin";
            writeFile(single, kerneltest::singleEntryFatBinary(image, entry));
            const ToolRun graph = run(tool("nvlink") + " -arch=sm_" + arch + " --dump-callgraph " + quoted(single) +
                                  " -o " + quoted(folder_.path() / "ptx.cubin"));
            ASSERT_EQ(graph.status, 0) << graph.output;
            std::set<std::string> named;
            for (const std::string& kernel : kSixKernels)
                if (graph.output.find("^" + kernel + " ") != std::string::npos) named.insert(kernel);
            EXPECT_EQ(named, kSixKernels) << graph.output;
            continue;
        }
        ++cubins;
        const fs::path cubin = folder_.path() / ("sm_" + arch + ".cubin");
        writeFile(cubin, entry.payload(image));
        const ToolRun packed = run(tool("fatbinary") + " -64 --create=" + quoted(folder_.path() / "repacked.fatbin") +
                               " --image3=kind=elf,sm=" + arch + ",file=" + quoted(cubin));
        EXPECT_EQ(packed.status, 0) << packed.output;
        const ToolRun symbols = run("readelf -Ws " + quoted(cubin));
        ASSERT_EQ(symbols.status, 0) << symbols.output;
        EXPECT_EQ(cubinKernels(symbols.output), kSixKernels) << symbols.output;
    }
    std::printf("nvlink and fatbinary read the PTX entry and %d cubins\n", cubins);
}

// fatbinary wraps the image's PTX text (which it tidies: comments and indentation go, so its
// payload may be shorter) in the same layout: the container header and the entry header agree
// byte for byte but for the two sizes.
TEST_F(KernelImageToolkit, FatbinaryLaysOutThePtxEntryAsTheImageDoes) {
    const std::span<const std::uint8_t> image = cudaKernelImage();
    const auto entries = kerneltest::fatBinaryEntries(image);
    const auto ptx = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.kind == 1; });
    ASSERT_NE(ptx, entries.end());
    const auto payload = ptx->payload(image);
    const std::string text(reinterpret_cast<const char*>(payload.data()));
    const fs::path source = folder_.path() / "kernels.ptx";
    const fs::path made = folder_.path() / "nvidia.fatbin";
    writeFile(source, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    const ToolRun packed = run(tool("fatbinary") + " -64 --compress=false --create=" + quoted(made) +
                           " --image3=kind=ptx,sm=75,file=" + quoted(source));
    ASSERT_EQ(packed.status, 0) << packed.output;

    const std::string nvidia = readFile(made);
    ASSERT_GE(nvidia.size(), 16u + ptx->headerSize);
    std::string ours(reinterpret_cast<const char*>(image.data()), 16);
    ours.append(reinterpret_cast<const char*>(image.data() + ptx->offset), ptx->headerSize);
    std::string theirs = nvidia.substr(0, 16 + ptx->headerSize);
    for (std::string* bytes : {&ours, &theirs}) {
        bytes->replace(8, 8, 8, '\0');        // the container's size
        bytes->replace(16 + 8, 8, 8, '\0');   // the entry's payload size
    }
    EXPECT_EQ(ours, theirs);
}
