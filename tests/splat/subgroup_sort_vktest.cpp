// The subgroup sorting shaders, compiled to SPIR-V from the very files the viewer loads, run through a
// small Vulkan compute harness in the order subgroupsort::Plan gives (the order SubgroupSorter runs
// them in GL), against std::stable_sort of the same key/value pairs.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "sort_test_keys.h"
#include "splat/subgroup_sort_plan.h"

namespace
{

using sorttest::KeyPattern;

// Size of the one set layout that the three pipelines share. For the sort stage, slots 0 to 3
// carry keys in, keys out, values in and values out, and slot 4 the histograms.
constexpr uint32_t BINDINGS = 5;
// Fills the TAIL words past the last key and value, so that a shader writing just beyond the count
// changes a word the comparison looks at.
constexpr uint32_t TAIL_SENTINEL = 0xA5A5A5A5u;
constexpr size_t TAIL = 3;

// A zeroed Vulkan info structure of the given type.
template <typename T> T Described(VkStructureType type)
{
    // Value-initialisation leaves pNext null and the flags zero, so callers set just the fields
    // they need.
    T info{};
    info.sType = type;
    return info;
}

// Returns the module as 32-bit words. A file that cannot be opened gives an empty vector, which
// CreateDevice reports as missing; bytes after the last whole word are dropped.
std::vector<uint32_t> ReadSpirv(const std::string& name)
{
    std::ifstream in(std::string(TRIVELMONT_SPIRV_DIR) + "/" + name + ".spv", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint32_t> words(bytes.size() / 4);
    // Copied into words because pCode needs uint32_t alignment, which a char buffer does not
    // promise.
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// One host-visible, coherent storage buffer, mapped for its whole life.
struct Buffer
{
    // The struct has no destructor and its copies share the same Vulkan objects, so one of them
    // must go through VulkanSorter::Release while the device is alive.
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint32_t* words = nullptr;
    VkDeviceSize bytes = 0;
};

// Instance, device, queue and the three sorting pipelines, shared by every test.
class VulkanSorter
{
  public:
    // An empty string when ready, otherwise why not.
    std::string Open()
    {
        auto app = Described<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
        app.pApplicationName = "trivelmont vk_tests";
        // vkGetPhysicalDeviceProperties2 and the subgroup properties are core from Vulkan 1.1, so
        // the instance asks for it and Suits rejects devices below it.
        app.apiVersion = VK_API_VERSION_1_1;
        auto instanceInfo = Described<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
        instanceInfo.pApplicationInfo = &app;
        if (vkCreateInstance(&instanceInfo, nullptr, &instance) != VK_SUCCESS)
        {
            // Kept null so that the destructor does not destroy an instance that was never made.
            instance = VK_NULL_HANDLE;
            return "no Vulkan instance";
        }
        uint32_t count = 0;
        // With a null array the call reports just the count; the second call fills the vector
        // sized from it.
        vkEnumeratePhysicalDevices(instance, &count, nullptr);
        std::vector<VkPhysicalDevice> devices(count);
        vkEnumeratePhysicalDevices(instance, &count, devices.data());
        for (VkPhysicalDevice device : devices)
        {
            // The first suitable device in enumeration order is taken. Suits has by then stored
            // its queue family, which CreateDevice needs.
            if (Suits(device))
            {
                physical = device;
                break;
            }
        }
        if (physical == VK_NULL_HANDLE)
        {
            return "no Vulkan 1.1 device with subgroup basic, ballot and arithmetic operations in compute "
                   "shaders";
        }
        return CreateDevice();
    }

    // Also works after an Open that failed halfway: handles not yet created are still null, and
    // Vulkan's destroy calls ignore VK_NULL_HANDLE. The device goes before the instance it came
    // from. Buffers are not tracked here, so they must be released earlier.
    ~VulkanSorter()
    {
        if (device != VK_NULL_HANDLE)
        {
            vkDeviceWaitIdle(device);
            for (VkPipeline p : pipelines)
            {
                vkDestroyPipeline(device, p, nullptr);
            }
            vkDestroyPipelineLayout(device, pipelineLayout, nullptr);
            vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
            vkDestroyCommandPool(device, commandPool, nullptr);
            vkDestroyDevice(device, nullptr);
        }
        if (instance != VK_NULL_HANDLE)
        {
            vkDestroyInstance(instance, nullptr);
        }
    }

    const std::string& DeviceName() const { return deviceName; }

    // Makes a mapped buffer of the given number of 32-bit words, but at least one, since Vulkan
    // forbids buffers of size zero; this is what lets the empty case have scratch buffers. Nothing
    // is written to the memory here.
    Buffer MakeBuffer(size_t words)
    {
        Buffer b;
        b.bytes = VkDeviceSize(std::max<size_t>(words, 1) * 4);
        auto info = Described<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
        info.size = b.bytes;
        info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        vkCreateBuffer(device, &info, nullptr, &b.buffer);
        VkMemoryRequirements needs;
        vkGetBufferMemoryRequirements(device, b.buffer, &needs);
        auto alloc = Described<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        // The driver may need more than the requested size, so its own figure is allocated.
        alloc.allocationSize = needs.size;
        alloc.memoryTypeIndex = HostVisibleType(needs.memoryTypeBits);
        vkAllocateMemory(device, &alloc, nullptr, &b.memory);
        vkBindBufferMemory(device, b.buffer, b.memory, 0);
        void* mapped = nullptr;
        // Stays mapped until Release. HostVisibleType asks for coherent memory so that writes
        // through this pointer need no explicit flush.
        vkMapMemory(device, b.memory, 0, VK_WHOLE_SIZE, 0, &mapped);
        b.words = static_cast<uint32_t*>(mapped);
        return b;
    }

    // Freeing the memory also ends its mapping. Resetting b to null handles makes a second Release
    // do nothing. The GPU must have finished with the buffer, which Run ensures by waiting on its
    // fence.
    void Release(Buffer& b)
    {
        vkDestroyBuffer(device, b.buffer, nullptr);
        vkFreeMemory(device, b.memory, nullptr);
        b = Buffer();
    }

    // Runs the plan's steps on the buffers (keys, values, their scratch pair and the histograms) in one
    // command buffer and waits for it.
    void Run(const std::vector<subgroupsort::Step>& steps, const Buffer& keys, const Buffer& keyScratch,
             const Buffer& values, const Buffer& valueScratch, const Buffer& histograms)
    {
        // Three stages times two directions make six sets of five storage buffers, 30 descriptors
        // in all.
        VkDescriptorPoolSize poolSize = {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 6 * BINDINGS};
        auto poolInfo = Described<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
        poolInfo.maxSets = 6;
        poolInfo.poolSizeCount = 1;
        poolInfo.pPoolSizes = &poolSize;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool);

        // One set per stage and per direction of the ping-pong; bindings a stage does not use get the
        // histograms, so every descriptor is valid.
        const Buffer* in[2][2] = {{&keys, &values}, {&keyScratch, &valueScratch}};
        // Indexed by the numeric value of subgroupsort::Stage, then by direction, where 1 means
        // reading the scratch pair.
        VkDescriptorSet sets[3][2];
        for (int stage = 0; stage < 3; ++stage)
        {
            for (int from = 0; from < 2; ++from)
            {
                const Buffer* bound[BINDINGS] = {&histograms, &histograms, &histograms, &histograms,
                                                 &histograms};
                // The histogram and sort stages read the keys of the current direction; the scan
                // works on the histograms alone.
                if (stage != int(subgroupsort::Stage::Scan))
                {
                    bound[0] = in[from][0];
                }
                if (stage == int(subgroupsort::Stage::Sort))
                {
                    // The sort writes the pair it does not read: from = 0 goes from keys and
                    // values to the scratch pair, from = 1 comes back. Swapping these would make
                    // the next pass read the data from before this one.
                    bound[1] = in[1 - from][0];
                    bound[2] = in[from][1];
                    bound[3] = in[1 - from][1];
                }
                // Every set is written before recording starts, because updating a set that is
                // already bound would invalidate the command buffer.
                sets[stage][from] = MakeSet(pool, bound);
            }
        }

        auto allocInfo =
            Described<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
        allocInfo.commandPool = commandPool;
        allocInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocInfo.commandBufferCount = 1;
        VkCommandBuffer commands = VK_NULL_HANDLE;
        vkAllocateCommandBuffers(device, &allocInfo, &commands);
        auto begin = Described<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(commands, &begin);
        // An empty plan, as for 0 or 1 keys, records no dispatch: the submission still completes
        // and the buffers stay as they were.
        for (const subgroupsort::Step& step : steps)
        {
            const int stage = int(step.stage);
            vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipelines[stage]);
            // Choosing between ready-made sets is all the ping-pong takes: pass 0 reads the
            // caller's buffers, and pass 3 reads the scratch pair and writes the caller's again.
            vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipelineLayout, 0, 1,
                                    &sets[stage][step.fromScratch ? 1 : 0], 0, nullptr);
            // The bytes go over as they lie in memory, so the layout of Parameters must match the
            // push constant block of the shaders. They are recorded per dispatch, so each step
            // keeps its own shift.
            vkCmdPushConstants(commands, pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                               sizeof(subgroupsort::Parameters), &step.parameters);
            vkCmdDispatch(commands, step.grid.x, step.grid.y, step.grid.z);
            // Each step consumes what the one before wrote: the scan needs the finished
            // histograms, the sort the scanned ones, and the next pass the sorted pair. Without
            // the barrier the dispatches could overlap and read half-written data. A global memory
            // barrier covers all the buffers at once.
            auto barrier = Described<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
            barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
            barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                                 &barrier, 0, nullptr, 0, nullptr);
        }
        vkEndCommandBuffer(commands);

        auto fenceInfo = Described<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
        VkFence fence = VK_NULL_HANDLE;
        vkCreateFence(device, &fenceInfo, nullptr, &fence);
        auto submit = Described<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commands;
        vkQueueSubmit(queue, 1, &submit, fence);
        // The command buffer and the descriptor pool may not be freed while the GPU uses them, and
        // the caller reads the buffers as soon as Run returns.
        vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX);
        vkDestroyFence(device, fence, nullptr);
        vkFreeCommandBuffers(device, commandPool, 1, &commands);
        // Destroying the pool also frees the six sets allocated from it.
        vkDestroyDescriptorPool(device, pool, nullptr);
    }

  private:
    // Checks the candidate and, when it passes, also stores queueFamily and deviceName. Open must
    // therefore stop at the first match, since testing further devices could overwrite the values
    // of the chosen one.
    bool Suits(VkPhysicalDevice candidate)
    {
        auto subgroups = Described<VkPhysicalDeviceSubgroupProperties>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES);
        auto properties =
            Described<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
        // The chained structure is filled by the same query.
        properties.pNext = &subgroups;
        vkGetPhysicalDeviceProperties2(candidate, &properties);
        const VkSubgroupFeatureFlags needed = VK_SUBGROUP_FEATURE_BASIC_BIT | VK_SUBGROUP_FEATURE_BALLOT_BIT |
                                              VK_SUBGROUP_FEATURE_ARITHMETIC_BIT;
        // Masking and comparing with needed demands all three operations; a test for nonzero would
        // let through a device with ballot but no arithmetic. The stage check matters as well,
        // because subgroup operations may be supported in other stages than compute.
        if (properties.properties.apiVersion < VK_API_VERSION_1_1 ||
            (subgroups.supportedStages & VK_SHADER_STAGE_COMPUTE_BIT) == 0 ||
            (subgroups.supportedOperations & needed) != needed)
        {
            return false;
        }
        uint32_t count = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(candidate, &count, nullptr);
        std::vector<VkQueueFamilyProperties> families(count);
        vkGetPhysicalDeviceQueueFamilyProperties(candidate, &count, families.data());
        for (uint32_t i = 0; i < count; ++i)
        {
            // Any family with compute will do, since the harness neither draws nor presents.
            if (families[i].queueFlags & VK_QUEUE_COMPUTE_BIT)
            {
                queueFamily = i;
                deviceName = properties.properties.deviceName;
                deviceName += ", subgroup size " + std::to_string(subgroups.subgroupSize);
                return true;
            }
        }
        return false;
    }

    // Builds what Run relies on in order of dependency: device and queue, command pool, set
    // layout, pipeline layout, then the pipelines. Returns an empty string or the reason for
    // failure; what was made up to then stays in the members for the destructor.
    std::string CreateDevice()
    {
        const float priority = 1.0f;
        auto queueInfo = Described<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
        queueInfo.queueFamilyIndex = queueFamily;
        queueInfo.queueCount = 1;
        queueInfo.pQueuePriorities = &priority;
        auto deviceInfo = Described<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
        deviceInfo.queueCreateInfoCount = 1;
        deviceInfo.pQueueCreateInfos = &queueInfo;
        if (vkCreateDevice(physical, &deviceInfo, nullptr, &device) != VK_SUCCESS)
        {
            device = VK_NULL_HANDLE;
            return "the Vulkan device could not be created";
        }
        vkGetDeviceQueue(device, queueFamily, 0, &queue);
        auto poolInfo = Described<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
        // Command buffers of this pool may be submitted only to queues of the same family, so it
        // must match the family of queue.
        poolInfo.queueFamilyIndex = queueFamily;
        vkCreateCommandPool(device, &poolInfo, nullptr, &commandPool);

        VkDescriptorSetLayoutBinding bindings[BINDINGS] = {};
        for (uint32_t i = 0; i < BINDINGS; ++i)
        {
            // Slot i is one storage buffer, just as MakeSet writes it. A shader may use fewer
            // slots than the layout has, which lets one layout serve all stages.
            bindings[i] = {i, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
        }
        auto setInfo =
            Described<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
        setInfo.bindingCount = BINDINGS;
        setInfo.pBindings = bindings;
        vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &setLayout);
        // Must cover the stage, offset and size that Run gives to vkCmdPushConstants.
        VkPushConstantRange range = {VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(subgroupsort::Parameters)};
        auto layoutInfo =
            Described<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
        layoutInfo.setLayoutCount = 1;
        layoutInfo.pSetLayouts = &setLayout;
        layoutInfo.pushConstantRangeCount = 1;
        layoutInfo.pPushConstantRanges = &range;
        vkCreatePipelineLayout(device, &layoutInfo, nullptr, &pipelineLayout);

        // In the order of subgroupsort::Stage.
        const char* names[3] = {"multi_radixsort_histograms", "multi_radixsort_scan", "multi_radixsort"};
        for (int i = 0; i < 3; ++i)
        {
            const std::vector<uint32_t> code = ReadSpirv(names[i]);
            // A module of size zero is not valid in Vulkan, so missing code ends here with a
            // reason, which SetUp turns into a skip.
            if (code.empty())
            {
                return std::string("missing SPIR-V of ") + names[i];
            }
            auto moduleInfo =
                Described<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
            // Vulkan wants the size in bytes, not in words.
            moduleInfo.codeSize = code.size() * 4;
            moduleInfo.pCode = code.data();
            VkShaderModule module = VK_NULL_HANDLE;
            vkCreateShaderModule(device, &moduleInfo, nullptr, &module);
            auto pipelineInfo =
                Described<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
            pipelineInfo.stage = Described<VkPipelineShaderStageCreateInfo>(
                VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
            pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
            pipelineInfo.stage.module = module;
            pipelineInfo.stage.pName = "main";
            pipelineInfo.layout = pipelineLayout;
            const VkResult made =
                vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipelines[i]);
            // A pipeline does not need its module once created, so the module goes at once, before
            // the result is checked, and is freed on failure too.
            vkDestroyShaderModule(device, module, nullptr);
            if (made != VK_SUCCESS)
            {
                return std::string("pipeline of ") + names[i] + " not created";
            }
        }
        return "";
    }

    // Looks for the first memory type that the buffer allows and the CPU can map coherently. Bit i
    // of allowed stands for type i: with allowed = 6 (binary 110), types 1 and 2 are considered
    // and type 0 is passed over.
    uint32_t HostVisibleType(uint32_t allowed) const
    {
        VkPhysicalDeviceMemoryProperties memory;
        vkGetPhysicalDeviceMemoryProperties(physical, &memory);
        const VkMemoryPropertyFlags wanted =
            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
        {
            // Both wanted flags must be present; a type that is host visible but not coherent does
            // not match.
            if ((allowed & (1u << i)) && (memory.memoryTypes[i].propertyFlags & wanted) == wanted)
            {
                return i;
            }
        }
        return 0;
    }

    // Allocates a set and points slot i at the whole of bound[i], so bound must have BINDINGS
    // entries. The set lives as long as pool, which has room for exactly the six that Run makes.
    VkDescriptorSet MakeSet(VkDescriptorPool pool, const Buffer* const* bound)
    {
        auto info = Described<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
        info.descriptorPool = pool;
        info.descriptorSetCount = 1;
        info.pSetLayouts = &setLayout;
        VkDescriptorSet set = VK_NULL_HANDLE;
        vkAllocateDescriptorSets(device, &info, &set);
        // The writes hold pointers into this array, so it must stay in place until
        // vkUpdateDescriptorSets has read them.
        VkDescriptorBufferInfo buffers[BINDINGS];
        VkWriteDescriptorSet writes[BINDINGS];
        for (uint32_t i = 0; i < BINDINGS; ++i)
        {
            buffers[i] = {bound[i]->buffer, 0, VK_WHOLE_SIZE};
            writes[i] = Described<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
            writes[i].dstSet = set;
            writes[i].dstBinding = i;
            writes[i].descriptorCount = 1;
            writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            writes[i].pBufferInfo = &buffers[i];
        }
        vkUpdateDescriptorSets(device, BINDINGS, writes, 0, nullptr);
        return set;
    }

    // The null defaults matter: the destructor uses them to tell what exists.
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t queueFamily = 0;
    std::string deviceName;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    // Indexed by the numeric value of subgroupsort::Stage, as in Run.
    VkPipeline pipelines[3] = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE};
};

// One sorter is opened for the whole suite and its error text kept; SetUp turns a non-empty text
// into a skip, so test bodies can rely on a working device.
class SubgroupSortVk : public testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        vulkan = new VulkanSorter();
        // The sorter is kept even when Open fails, and TearDownTestSuite deletes it either way.
        unavailable = vulkan->Open();
    }

    static void TearDownTestSuite()
    {
        delete vulkan;
        vulkan = nullptr;
    }

    void SetUp() override
    {
        if (!unavailable.empty())
        {
            GTEST_SKIP() << "subgroup sorting shaders not run: " << unavailable;
        }
    }

    struct SortCase
    {
        const char* name;
        size_t count;
        KeyPattern pattern;
    };

    // Sorts the case's keys with iota values through the shaders as the plan for the grid limit says,
    // and compares keys and values with std::stable_sort; elements past the count must stay as they were.
    static void ExpectSortsLikeStableSort(const SortCase& c,
                                          const std::array<uint32_t, 3>& limits = {65535, 65535, 65535})
    {
        SCOPED_TRACE(c.name);
        // The last argument depends on the count alone (1025 gives 7176), so a case asks for its
        // keys with the same arguments in every run.
        const std::vector<uint32_t> keys = sorttest::MakeKeys(c.pattern, c.count, uint32_t(c.count) * 7 + 1);
        // Just the caller's pair gets the extra tail; the scratch buffers are sized to the count.
        Buffer keyBuffer = vulkan->MakeBuffer(c.count + TAIL);
        Buffer valueBuffer = vulkan->MakeBuffer(c.count + TAIL);
        Buffer keyScratch = vulkan->MakeBuffer(c.count);
        Buffer valueScratch = vulkan->MakeBuffer(c.count);
        Buffer histograms = vulkan->MakeBuffer(subgroupsort::HistogramWords(uint32_t(c.count)));
        std::copy(keys.begin(), keys.end(), keyBuffer.words);
        // Each value is the original index of its key, which is what exposes a loss of stability:
        // for keys {5, 5} the values must end as {0, 1}, while {1, 0} would leave the keys looking
        // right.
        std::iota(valueBuffer.words, valueBuffer.words + c.count, 0u);
        std::fill(keyBuffer.words + c.count, keyBuffer.words + c.count + TAIL, TAIL_SENTINEL);
        std::fill(valueBuffer.words + c.count, valueBuffer.words + c.count + TAIL, TAIL_SENTINEL);

        // The default of 65535 per axis is the smallest maximum Vulkan lets a device have, so it
        // needs no query. The plan ends in the caller's pair, hence the comparison of keyBuffer
        // and valueBuffer.
        vulkan->Run(subgroupsort::Plan(uint32_t(c.count), limits), keyBuffer, keyScratch, valueBuffer,
                    valueScratch, histograms);

        const sorttest::SortedBuffers expected = sorttest::ExpectedBuffers(keys, TAIL, TAIL_SENTINEL);
        // Comparing inside EXPECT_TRUE keeps a failure to one line instead of printing the
        // vectors.
        EXPECT_TRUE(std::vector<uint32_t>(keyBuffer.words, keyBuffer.words + c.count + TAIL) == expected.keys)
            << "keys differ";
        EXPECT_TRUE(std::vector<uint32_t>(valueBuffer.words, valueBuffer.words + c.count + TAIL) ==
                    expected.values)
            << "values do not follow their keys";
        // EXPECT does not return on a mismatch, so the buffers are released after a failure too;
        // an ASSERT above would leak them.
        for (Buffer* b : {&keyBuffer, &valueBuffer, &keyScratch, &valueScratch, &histograms})
        {
            vulkan->Release(*b);
        }
    }

    // gtest builds a new fixture object for each test, so what the tests share has to be static.
    static VulkanSorter* vulkan;
    static std::string unavailable;
};

VulkanSorter* SubgroupSortVk::vulkan = nullptr;
std::string SubgroupSortVk::unavailable;

// Counts sit around the 1024-key workgroup: 1023 falls one short, 1024 fills it and 1025 opens a
// second. Counts 0 and 1 have empty plans and check that nothing is touched. Equal and few
// distinct keys crowd into the same digits, where lost stability would show in the values, and
// 0xFFFFFFFF puts every key at digit 255 in all four passes.
TEST_F(SubgroupSortVk, MatchesStableSortAcrossCountsAndKeyPatterns)
{
    std::printf("device: %s\n", vulkan->DeviceName().c_str());
    // 1048583 keys fill 1024 workgroups and leave 7 keys for one more.
    const size_t big = (size_t(1) << 20) + 7;
    const SortCase cases[] = {
        {"empty", 0, KeyPattern::Random},
        {"one key", 1, KeyPattern::Random},
        {"two keys", 2, KeyPattern::Reversed},
        {"one short of a subgroup chunk", 255, KeyPattern::Random},
        {"one short of a workgroup", 1023, KeyPattern::Random},
        {"one workgroup", 1024, KeyPattern::FewDistinct},
        {"second workgroup holds one key", 1025, KeyPattern::Random},
        {"3000 all equal", 3000, KeyPattern::AllEqual},
        {"3000 of 0xFFFFFFFF", 3000, KeyPattern::AllOnes},
        {"3000 few distinct", 3000, KeyPattern::FewDistinct},
        {"3000 sorted", 3000, KeyPattern::Sorted},
        {"3000 reversed", 3000, KeyPattern::Reversed},
        {"65539 random", 65539, KeyPattern::Random},
        {"65539 few distinct", 65539, KeyPattern::FewDistinct},
        {"2^20+7 random", big, KeyPattern::Random},
        {"2^20+7 reversed", big, KeyPattern::Reversed},
    };
    for (const SortCase& c : cases)
    {
        ExpectSortsLikeStableSort(c);
    }
}

// The limits go to the plan, not the device, so dispatches with rows and layers are tried with few
// keys; at 65535 per axis a second row would take over 67 million. Both grids have spare groups,
// 32 and 36 for the 30 needed, so the shaders must cope with groups that have no keys.
TEST_F(SubgroupSortVk, SortsWhenTheWorkgroupsNeedAGridOfRowsOrLayers)
{
    // 30 workgroups as 4 x 8, the last row partly beyond the keys, and as 3 x 3 x 4.
    for (const std::array<uint32_t, 3>& limits : {std::array<uint32_t, 3>{4, 65535, 65535}, {3, 3, 65535}})
    {
        SCOPED_TRACE(testing::Message()
                     << "limits " << limits[0] << " x " << limits[1] << " x " << limits[2]);
        // 30715 keys leave 1019 in the 30th workgroup, so a partly filled group occurs along with
        // the empty ones.
        ExpectSortsLikeStableSort({"random", 30 * 1024 - 5, KeyPattern::Random}, limits);
        ExpectSortsLikeStableSort({"few distinct", 30 * 1024 - 5, KeyPattern::FewDistinct}, limits);
    }
}

} // namespace
