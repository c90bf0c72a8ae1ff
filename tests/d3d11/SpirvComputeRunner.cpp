/*
 * Compiles an HLSL compute shader to SPIR-V with an external glslangValidator process and replays
 * one captured Direct3D dispatch with it on a Vulkan device. compileHlslCompute yields the words;
 * ComputeDevice picks a device once in its constructor, and each run builds its own buffers,
 * images and pipeline from the capture, submits them, waits and returns the output buffer's bytes.
 * The binding numbers chosen on the compiler's command line must agree with the descriptor layout
 * in run. Failures come back as an empty vector, with the text in log or in failure_, and ready()
 * tells whether construction got as far as a device.
 */
#include "SpirvComputeRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vulkan/vulkan.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/TestSupport.h"

// POSIX leaves this declaration to the program; it passes the test's own environment on to the
// compiler process.
extern char** environ;

namespace spirvtest {
namespace {

// A Vulkan record of that structure type, every other member zero.
template <class T>
T vkInfo(VkStructureType type) {
    // The empty braces zero the whole record, so pNext is null and flags are 0 unless a caller
    // sets them.
    T info{};
    info.sType = type;
    return info;
}

}  // namespace

// Writes the text to a file, runs the compiler on it and reads the result back. The file names in
// the folder are fixed, so calls sharing a folder must run one after another; each replaces the
// files of the one before.
std::vector<std::uint32_t> compileHlslCompute(const std::string& hlsl, const std::filesystem::path& folder,
                                              std::string& log) {
    const std::string compiler = ZELTEST_GLSLANG_VALIDATOR;
    if (compiler.empty()) {
        log = "glslangValidator was not found when the build was configured (Debian package glslang-tools)";
        return {};
    }
    const std::filesystem::path source = folder / "shader.hlsl";
    const std::filesystem::path binary = folder / "shader.spv";
    const std::filesystem::path messages = folder / "glslang.log";
    // Clears the binary of an earlier call, so that words read below can only come from this
    // compile.
    std::filesystem::remove(binary);
    // The temporary stream is closed at the end of this statement, so the whole text is in the
    // file before the compiler starts.
    std::ofstream(source, std::ios::binary) << hlsl;
    // HLSL front end, Vulkan SPIR-V; t registers keep their numbers, u0 (a storage buffer) becomes
    // binding 2 and b0 binding 3.
    std::vector<std::string> args = {compiler, "-D", "-V", "-S", "comp", "-e", "main", "--stb", "0", "--sbb", "2",
                                     "--scb", "3", source.string(), "-o", binary.string()};
    // The pointers refer to the strings in args, which must stay unchanged until the spawn. The
    // closing null pointer marks the end of the list for the new process.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is opened on the log first and standard error then duplicated from it, so
    // both streams share one file and one write position. In the other order standard error would
    // go to the old output.
    posix_spawn_file_actions_addopen(&actions, 1, messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so compiler has to be a usable path. It returns an error
    // number, with 0 for success.
    const int spawned = posix_spawn(&pid, compiler.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The short circuit matters: waitpid runs only when a process was started, and pid is
    // meaningful only then.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid) {
        log = "could not run " + compiler;
        return {};
    }
    // The log is read before the exit status is judged, so a refused shader still hands its
    // messages to the caller. After a successful compile the log may hold text as well.
    log = zeltest::readFileBytes(messages);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    const std::string bytes = zeltest::readFileBytes(binary);
    // SPIR-V is a stream of 32-bit words, so a length that is not a multiple of 4 cannot be a
    // whole module.
    if (bytes.empty() || bytes.size() % 4 != 0) return {};
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
}

namespace {

// Covers the one-channel and two-channel formats in 8 and 16 bits. Any other gives
// VK_FORMAT_UNDEFINED, which run turns into a failure before it creates anything for that plane.
VkFormat vulkanFormat(DXGI_FORMAT format) {
    switch (format) {
        case DXGI_FORMAT_R8_UNORM: return VK_FORMAT_R8_UNORM;
        case DXGI_FORMAT_R8G8_UNORM: return VK_FORMAT_R8G8_UNORM;
        case DXGI_FORMAT_R16_UNORM: return VK_FORMAT_R16_UNORM;
        case DXGI_FORMAT_R16G16_UNORM: return VK_FORMAT_R16G16_UNORM;
        default: return VK_FORMAT_UNDEFINED;
    }
}

// Bytes of one texel, with both channels counted: R16G16 takes 4. Its cases must match those of
// vulkanFormat, since run divides by this value once that function has accepted the format.
std::uint32_t elementBytes(DXGI_FORMAT format) {
    switch (format) {
        case DXGI_FORMAT_R8_UNORM: return 1;
        case DXGI_FORMAT_R8G8_UNORM:
        case DXGI_FORMAT_R16_UNORM: return 2;
        case DXGI_FORMAT_R16G16_UNORM: return 4;
        default: return 0;
    }
}

// Destroys what a run created, last first.
class Cleanup {
public:
    // Running backwards destroys dependants before what they were made from, for example an image
    // view before its image. As a local of run it does this on every return, early failures
    // included.
    ~Cleanup() {
        for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
    }
    void add(std::function<void()> step) { steps_.push_back(std::move(step)); }

private:
    std::vector<std::function<void()>> steps_;
};

}  // namespace

// Owns the instance and the device for the life of the ComputeDevice. Null handles mark what was
// never created, so the destructor also fits a constructor that stopped halfway.
struct ComputeDevice::Vk {
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties properties{};
    VkPhysicalDeviceMemoryProperties memory{};
    std::uint32_t queueFamily = 0;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;

    // The device has to go before the instance it was created from.
    ~Vk() {
        if (device != VK_NULL_HANDLE) vkDestroyDevice(device, nullptr);
        if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
    }

    // A memory type of the allowed ones with all the flags; UINT32_MAX when none.
    std::uint32_t memoryType(std::uint32_t allowed, VkMemoryPropertyFlags flags) const {
        for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i)
            if ((allowed & (1u << i)) && (memory.memoryTypes[i].propertyFlags & flags) == flags) return i;
        return UINT32_MAX;
    }
};

// Creates the instance, chooses a physical device and opens one compute queue on it. Each failure
// writes failure_ and returns with the device handle null, so the object stays valid but not
// ready.
ComputeDevice::ComputeDevice() : vk_(std::make_unique<Vk>()) {
    auto app = vkInfo<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.pApplicationName = "zelkor-shader-tests";
    app.apiVersion = VK_API_VERSION_1_1;
    auto instanceInfo = vkInfo<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    instanceInfo.pApplicationInfo = &app;
    if (VkResult r = vkCreateInstance(&instanceInfo, nullptr, &vk_->instance); r != VK_SUCCESS) {
        failure_ = "vkCreateInstance failed: " + std::to_string(r);
        // The handle is not to be relied on after a failed create; setting it to null keeps the
        // destructor from destroying it.
        vk_->instance = VK_NULL_HANDLE;
        return;
    }
    std::uint32_t count = 0;
    // Asked twice, first for the count and then for the handles, so the vector has the right size.
    vkEnumeratePhysicalDevices(vk_->instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(vk_->instance, &count, devices.data());
    // The first device with a compute queue, a CPU device (Mesa's software device) first.
    for (int pass = 0; pass < 2 && vk_->physical == VK_NULL_HANDLE; ++pass) {
        for (VkPhysicalDevice candidate : devices) {
            VkPhysicalDeviceProperties properties;
            vkGetPhysicalDeviceProperties(candidate, &properties);
            if (pass == 0 && properties.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU) continue;
            std::uint32_t families = 0;
            vkGetPhysicalDeviceQueueFamilyProperties(candidate, &families, nullptr);
            std::vector<VkQueueFamilyProperties> family(families);
            vkGetPhysicalDeviceQueueFamilyProperties(candidate, &families, family.data());
            for (std::uint32_t i = 0; i < families; ++i) {
                // The compute bit is enough for the copies too, because Vulkan queues with compute
                // support also take transfer commands.
                if (family[i].queueFlags & VK_QUEUE_COMPUTE_BIT) {
                    vk_->physical = candidate;
                    vk_->properties = properties;
                    vk_->queueFamily = i;
                    break;
                }
            }
            if (vk_->physical != VK_NULL_HANDLE) break;
        }
    }
    if (vk_->physical == VK_NULL_HANDLE) {
        failure_ = "no Vulkan device with a compute queue";
        return;
    }
    vkGetPhysicalDeviceMemoryProperties(vk_->physical, &vk_->memory);
    // Out-of-range buffer stores are discarded, as Direct3D 11 discards them on a raw view.
    VkPhysicalDeviceFeatures supported{};
    vkGetPhysicalDeviceFeatures(vk_->physical, &supported);
    VkPhysicalDeviceFeatures enabled{};
    // Requested only where supported, because asking for an unsupported feature makes
    // vkCreateDevice fail.
    enabled.robustBufferAccess = supported.robustBufferAccess;
    const float priority = 1.0f;
    auto queueInfo = vkInfo<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    queueInfo.queueFamilyIndex = vk_->queueFamily;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    auto deviceInfo = vkInfo<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    deviceInfo.pEnabledFeatures = &enabled;
    if (VkResult r = vkCreateDevice(vk_->physical, &deviceInfo, nullptr, &vk_->device); r != VK_SUCCESS) {
        failure_ = "vkCreateDevice failed: " + std::to_string(r);
        // Null here is what ready() tests and what keeps the destructor from destroying a device
        // that was not created.
        vk_->device = VK_NULL_HANDLE;
        return;
    }
    // Index 0 is the single queue requested above. The queue belongs to the device and needs no
    // destroy call.
    vkGetDeviceQueue(vk_->device, vk_->queueFamily, 0, &vk_->queue);
}

// Defined here, where Vk is a complete type, because the unique_ptr needs its destructor to delete
// it.
ComputeDevice::~ComputeDevice() = default;

// The device is the last object the constructor creates that can fail, so a non-null handle means
// the queue is there as well.
bool ComputeDevice::ready() const { return vk_->device != VK_NULL_HANDLE; }

namespace {

// A buffer in host-visible, coherent memory, mapped for its life.
struct HostBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
};

}  // namespace

// Returns the output buffer as the shader left it, the same length as outputBefore, or an empty
// vector on failure. Only the instance, device and queue are shared between runs; everything else
// is created here and released on return.
std::vector<std::uint8_t> ComputeDevice::run(const std::vector<std::uint32_t>& spirv,
                                             const SoftwareD3D11DispatchCapture& capture) {
    if (!ready()) return {};
    VkDevice device = vk_->device;
    Cleanup cleanup;
    // Records the failed step with its code and yields the empty vector, so callers can write
    // return fail(...). It captures by reference and is only used inside this call.
    const auto fail = [&](const std::string& what, VkResult r) {
        failure_ = what + " failed: " + std::to_string(r);
        return std::vector<std::uint8_t>();
    };

    // Each handle is registered for cleanup as soon as it exists, so a failure in a later step
    // leaks nothing. The mapping has no step of its own, since freeing the memory unmaps it.
    const auto makeBuffer = [&](VkDeviceSize size, VkBufferUsageFlags usage, HostBuffer& out) -> VkResult {
        auto info = vkInfo<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
        info.size = size;
        info.usage = usage;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        if (VkResult r = vkCreateBuffer(device, &info, nullptr, &out.buffer); r != VK_SUCCESS) return r;
        cleanup.add([device, b = out.buffer] { vkDestroyBuffer(device, b, nullptr); });
        VkMemoryRequirements needs;
        vkGetBufferMemoryRequirements(device, out.buffer, &needs);
        auto allocation = vkInfo<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        // The driver may need more than the requested size, so the allocation follows its answer.
        allocation.allocationSize = needs.size;
        allocation.memoryTypeIndex = vk_->memoryType(
            needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        // No allocation was attempted here; the code only gives the caller something other than
        // VK_SUCCESS to report.
        if (allocation.memoryTypeIndex == UINT32_MAX) return VK_ERROR_FEATURE_NOT_PRESENT;
        if (VkResult r = vkAllocateMemory(device, &allocation, nullptr, &out.memory); r != VK_SUCCESS) return r;
        cleanup.add([device, m = out.memory] { vkFreeMemory(device, m, nullptr); });
        if (VkResult r = vkBindBufferMemory(device, out.buffer, out.memory, 0); r != VK_SUCCESS) return r;
        return vkMapMemory(device, out.memory, 0, VK_WHOLE_SIZE, 0, &out.mapped);
    };

    // The two planes: staging buffers holding the captured rows, copied into sampled images.
    const SoftwareD3D11PlaneImage* planes[2] = {&capture.luma, &capture.chroma};
    HostBuffer staging[2];
    VkImage images[2] = {};
    VkImageView views[2] = {};
    for (int i = 0; i < 2; ++i) {
        const SoftwareD3D11PlaneImage& plane = *planes[i];
        const VkFormat format = vulkanFormat(plane.format);
        // The format test comes first because elementBytes returns 0 for unknown formats and the
        // remainder would divide by zero. The pitch must be a whole number of texels, since the
        // copy below expresses row length in texels.
        if (format == VK_FORMAT_UNDEFINED || plane.bytes.empty() || plane.rowPitch % elementBytes(plane.format) != 0)
            return fail("plane format", VK_ERROR_FORMAT_NOT_SUPPORTED);
        if (VkResult r = makeBuffer(plane.bytes.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, staging[i]); r != VK_SUCCESS)
            return fail("staging buffer", r);
        // Coherent memory needs no flush, and the later submit makes these host writes visible to
        // the copy.
        std::memcpy(staging[i].mapped, plane.bytes.data(), plane.bytes.size());

        auto info = vkInfo<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = format;
        info.extent = {plane.width, plane.height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        // The texel order of optimal tiling is up to the driver, so the rows cannot be written by
        // the host and go through the staging buffer instead.
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        if (VkResult r = vkCreateImage(device, &info, nullptr, &images[i]); r != VK_SUCCESS) return fail("image", r);
        cleanup.add([device, image = images[i]] { vkDestroyImage(device, image, nullptr); });
        VkMemoryRequirements needs;
        vkGetImageMemoryRequirements(device, images[i], &needs);
        auto allocation = vkInfo<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        allocation.allocationSize = needs.size;
        // No flags are required, as the host never maps the image; the first type the image allows
        // will do.
        allocation.memoryTypeIndex = vk_->memoryType(needs.memoryTypeBits, 0);
        VkDeviceMemory memory = VK_NULL_HANDLE;
        if (VkResult r = vkAllocateMemory(device, &allocation, nullptr, &memory); r != VK_SUCCESS)
            return fail("image memory", r);
        cleanup.add([device, memory] { vkFreeMemory(device, memory, nullptr); });
        if (VkResult r = vkBindImageMemory(device, images[i], memory, 0); r != VK_SUCCESS)
            return fail("image bind", r);
        auto viewInfo = vkInfo<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        viewInfo.image = images[i];
        viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        viewInfo.format = format;
        viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        if (VkResult r = vkCreateImageView(device, &viewInfo, nullptr, &views[i]); r != VK_SUCCESS)
            return fail("image view", r);
        cleanup.add([device, view = views[i]] { vkDestroyImageView(device, view, nullptr); });
    }

    HostBuffer output, constants;
    // Checked first because Vulkan does not allow a buffer of size 0.
    if (capture.outputBefore.empty()) return fail("output bytes", VK_ERROR_UNKNOWN);
    if (VkResult r = makeBuffer(capture.outputBefore.size(), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, output); r != VK_SUCCESS)
        return fail("output buffer", r);
    // The buffer starts with the bytes the captured dispatch found, so bytes the shader leaves
    // alone keep the same values as in the capture and do not show up as differences.
    std::memcpy(output.mapped, capture.outputBefore.data(), capture.outputBefore.size());
    if (VkResult r = makeBuffer(sizeof(capture.constants), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, constants);
        r != VK_SUCCESS)
        return fail("constant buffer", r);
    std::memcpy(constants.mapped, capture.constants.data(), sizeof(capture.constants));

    // Descriptors and the pipeline.
    const VkDescriptorSetLayoutBinding bindings[] = {
        {0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {3, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
    };
    // The layout has to match the shader's numbering: textures t0 and t1 stay at 0 and 1 for luma
    // and chroma, --sbb 2 puts u0 at 2 and --scb 3 puts b0 at 3. Changing either side alone breaks
    // the pairing.
    auto layoutInfo = vkInfo<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    layoutInfo.bindingCount = 4;
    layoutInfo.pBindings = bindings;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    if (VkResult r = vkCreateDescriptorSetLayout(device, &layoutInfo, nullptr, &setLayout); r != VK_SUCCESS)
        return fail("descriptor set layout", r);
    cleanup.add([device, setLayout] { vkDestroyDescriptorSetLayout(device, setLayout, nullptr); });
    // Sized for exactly one set: two images, one storage buffer and one uniform buffer, the four
    // bindings of the layout.
    const VkDescriptorPoolSize poolSizes[] = {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 2},
                                              {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1},
                                              {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}};
    auto poolInfo = vkInfo<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 3;
    poolInfo.pPoolSizes = poolSizes;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    if (VkResult r = vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool); r != VK_SUCCESS)
        return fail("descriptor pool", r);
    // The set allocated next has no cleanup step, because destroying the pool frees it.
    cleanup.add([device, pool] { vkDestroyDescriptorPool(device, pool, nullptr); });
    auto setInfo = vkInfo<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    setInfo.descriptorPool = pool;
    setInfo.descriptorSetCount = 1;
    setInfo.pSetLayouts = &setLayout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (VkResult r = vkAllocateDescriptorSets(device, &setInfo, &set); r != VK_SUCCESS)
        return fail("descriptor set", r);
    // Sampled images carry no sampler, hence the null handle. The layout named here must be the
    // one the images are in when the dispatch runs, which the second barrier below sets up.
    const VkDescriptorImageInfo imageInfos[2] = {{VK_NULL_HANDLE, views[0], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
                                                 {VK_NULL_HANDLE, views[1], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
    const VkDescriptorBufferInfo outputInfo{output.buffer, 0, VK_WHOLE_SIZE};
    const VkDescriptorBufferInfo constantsInfo{constants.buffer, 0, VK_WHOLE_SIZE};
    VkWriteDescriptorSet writes[4] = {};
    // The index serves both as binding number and as index into bindings, so the table must stay
    // ordered by binding without gaps.
    for (std::uint32_t i = 0; i < 4; ++i) {
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = set;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = bindings[i].descriptorType;
    }
    writes[0].pImageInfo = &imageInfos[0];
    writes[1].pImageInfo = &imageInfos[1];
    writes[2].pBufferInfo = &outputInfo;
    writes[3].pBufferInfo = &constantsInfo;
    // The set is written before it is bound in the command buffer; changing it after that would
    // invalidate the recording.
    vkUpdateDescriptorSets(device, 4, writes, 0, nullptr);

    auto moduleInfo = vkInfo<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // codeSize counts bytes while pCode points to words, hence the factor 4.
    moduleInfo.codeSize = spirv.size() * 4;
    moduleInfo.pCode = spirv.data();
    VkShaderModule module = VK_NULL_HANDLE;
    if (VkResult r = vkCreateShaderModule(device, &moduleInfo, nullptr, &module); r != VK_SUCCESS)
        return fail("shader module", r);
    cleanup.add([device, module] { vkDestroyShaderModule(device, module, nullptr); });
    auto pipelineLayoutInfo = vkInfo<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    pipelineLayoutInfo.setLayoutCount = 1;
    pipelineLayoutInfo.pSetLayouts = &setLayout;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    if (VkResult r = vkCreatePipelineLayout(device, &pipelineLayoutInfo, nullptr, &pipelineLayout); r != VK_SUCCESS)
        return fail("pipeline layout", r);
    cleanup.add([device, pipelineLayout] { vkDestroyPipelineLayout(device, pipelineLayout, nullptr); });
    auto pipelineInfo = vkInfo<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    pipelineInfo.stage = vkInfo<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipelineInfo.stage.module = module;
    // Must equal the entry point name passed to the compiler with -e.
    pipelineInfo.stage.pName = "main";
    pipelineInfo.layout = pipelineLayout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (VkResult r = vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline);
        r != VK_SUCCESS)
        return fail("compute pipeline", r);
    cleanup.add([device, pipeline] { vkDestroyPipeline(device, pipeline, nullptr); });

    // Record: upload both planes, dispatch, make the output visible to the host.
    auto commandPoolInfo = vkInfo<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // The command buffer can only be submitted to a queue of this family, the one vk_->queue came
    // from.
    commandPoolInfo.queueFamilyIndex = vk_->queueFamily;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    if (VkResult r = vkCreateCommandPool(device, &commandPoolInfo, nullptr, &commandPool); r != VK_SUCCESS)
        return fail("command pool", r);
    cleanup.add([device, commandPool] { vkDestroyCommandPool(device, commandPool, nullptr); });
    auto commandInfo = vkInfo<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    commandInfo.commandPool = commandPool;
    commandInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    commandInfo.commandBufferCount = 1;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    // Freed together with its pool, so it is not registered for cleanup.
    if (VkResult r = vkAllocateCommandBuffers(device, &commandInfo, &commands); r != VK_SUCCESS)
        return fail("command buffer", r);
    auto begin = vkInfo<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(commands, &begin);
    for (int i = 0; i < 2; ++i) {
        auto toCopy = vkInfo<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
        toCopy.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        // An undefined old layout lets the driver drop the previous contents, which is fine
        // because the copy below fills the whole image.
        toCopy.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        toCopy.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        toCopy.srcQueueFamilyIndex = toCopy.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        toCopy.image = images[i];
        toCopy.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                             nullptr, 0, nullptr, 1, &toCopy);
        VkBufferImageCopy region{};
        // Row length is given in texels, not bytes: a pitch of 352 bytes in R8G8 is 176 texels.
        // This skips any padding at the end of the rows. The image height field stays 0, which
        // means the rows follow each other for the full extent.
        region.bufferRowLength = planes[i]->rowPitch / elementBytes(planes[i]->format);
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {planes[i]->width, planes[i]->height, 1};
        vkCmdCopyBufferToImage(commands, staging[i].buffer, images[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        // Starts as a copy of the first barrier to keep the image, range and queue families, and
        // changes only accesses and layouts. Without it the shader could sample before the copy
        // has finished, or in the wrong layout.
        VkImageMemoryBarrier toRead = toCopy;
        toRead.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        toRead.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        toRead.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        toRead.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0,
                             nullptr, 0, nullptr, 1, &toRead);
    }
    vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipelineLayout, 0, 1, &set, 0, nullptr);
    // Uses the group counts of the captured dispatch, so the shader covers the same area as the
    // CPU kernels did.
    vkCmdDispatch(commands, capture.groups[0], capture.groups[1], capture.groups[2]);
    // The fence only tells that the work has finished; this barrier is what makes the shader's
    // writes available to host reads of the mapped memory.
    auto toHost = vkInfo<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
    toHost.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    toHost.srcQueueFamilyIndex = toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.buffer = output.buffer;
    toHost.size = VK_WHOLE_SIZE;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1,
                         &toHost, 0, nullptr);
    // Errors met while recording, such as running out of memory, are reported by this call.
    if (VkResult r = vkEndCommandBuffer(commands); r != VK_SUCCESS) return fail("command recording", r);

    auto fenceInfo = vkInfo<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    VkFence fence = VK_NULL_HANDLE;
    if (VkResult r = vkCreateFence(device, &fenceInfo, nullptr, &fence); r != VK_SUCCESS) return fail("fence", r);
    cleanup.add([device, fence] { vkDestroyFence(device, fence, nullptr); });
    auto submit = vkInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    if (VkResult r = vkQueueSubmit(vk_->queue, 1, &submit, fence); r != VK_SUCCESS) return fail("vkQueueSubmit", r);
    // The timeout is in nanoseconds, so this waits for at most 60 seconds. Running out of time
    // returns VK_TIMEOUT, which counts as a failure here.
    if (VkResult r = vkWaitForFences(device, 1, &fence, VK_TRUE, 60'000'000'000ull); r != VK_SUCCESS)
        return fail("vkWaitForFences", r);
    const auto* bytes = static_cast<const std::uint8_t*>(output.mapped);
    // The bytes are copied into the result before cleanup runs and frees the mapped memory. The
    // length comes from the capture, not from the allocation, which may be larger.
    return std::vector<std::uint8_t>(bytes, bytes + capture.outputBefore.size());
}

}  // namespace spirvtest
