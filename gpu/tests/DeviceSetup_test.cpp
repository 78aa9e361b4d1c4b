// Vulkan set-up: extension matching, instance flags, device choice and the support checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "GpuTestSupport.h"
#include "arvo/vulkan/ObjectCount.h"

using namespace arvo::vulkan;

namespace {

// Under the validation run the layer must really be there: a missing layer would pass silently.
class ValidationLayerPresent : public ::testing::Environment {
 public:
  void SetUp() override {
    // The check applies only when the variable is exactly "1". Unset or any other value returns
    // before any Vulkan call, so an ordinary run does not need the layer installed.
    const char* wanted = std::getenv("VOP_VULKAN_VALIDATION");
    if (wanted == nullptr || std::string(wanted) != "1") {
      return;
    }
    bool found = false;
    // Layers can be listed without an instance, so this works before any test has created one. The
    // name is a fixed-size character array; turning it into a string compares the text up to its
    // terminator.
    for (const auto& layer : vk::enumerateInstanceLayerProperties()) {
      found = found || std::string(layer.layerName.data()) == "VK_LAYER_KHRONOS_validation";
    }
    ASSERT_TRUE(found) << "VK_LAYER_KHRONOS_validation is not installed (Debian: vulkan-validationlayers)";
    // Being installed is not enough: the loader turns on the layers named in this variable, so the
    // name must appear there too. A substring search is used because the variable may list several
    // layers.
    const char* layers = std::getenv("VK_INSTANCE_LAYERS");
    ASSERT_TRUE(layers != nullptr && std::strstr(layers, "VK_LAYER_KHRONOS_validation") != nullptr);
  }
};
// Registration happens during static initialisation, so SetUp runs before the first test.
// GoogleTest takes ownership of the object and deletes it; the variable exists only to make the
// call happen.
const auto* const g_validation = ::testing::AddGlobalTestEnvironment(new ValidationLayerPresent);

vk::ExtensionProperties extension(const char* name) {
  vk::ExtensionProperties record;
  // At most one character less than the array's size is copied. The record starts zeroed, so even
  // a name of the longest length stays terminated.
  std::strncpy(record.extensionName.data(), name, VK_MAX_EXTENSION_NAME_SIZE - 1);
  return record;
}

}  // namespace

TEST(AddExtension, EnablesOnlyExactlyOfferedNames) {
  // One offered name is a prefix of the other, so a comparison that stopped at the shorter length
  // would confuse the two.
  const std::vector<vk::ExtensionProperties> offered{extension("VK_KHR_external_memory"),
                                                     extension("VK_KHR_external_memory_fd")};
  struct Case {
    const char* name;
    bool found;
  } cases[] = {
      {"VK_KHR_external_memory", true},
      {"VK_KHR_external_memory_fd", true},
      {"VK_KHR_external", false},             // a prefix of an offered name
      {"VK_KHR_external_memory_fdx", false},  // longer than any offered name
      {"VK_EXT_metal_objects", false},
  };
  for (const auto& c : cases) {
    // Each case starts with an empty list, so its size shows whether this one call appended the
    // name. A name that is not offered must leave the list untouched as well as return false.
    std::vector<const char*> enabled;
    EXPECT_EQ(addExtension(c.name, offered, enabled), c.found) << c.name;
    ASSERT_EQ(enabled.size(), c.found ? 1u : 0u) << c.name;
    if (c.found) {
      EXPECT_STREQ(enabled[0], c.name);
    }
  }
}

TEST(InstanceFlags, PortabilityFlagOnlyWithItsExtension) {
  EXPECT_EQ(instanceFlagsFor({}), vk::InstanceCreateFlags{});
  EXPECT_EQ(instanceFlagsFor({"VK_KHR_external_memory_capabilities"}), vk::InstanceCreateFlags{});
  EXPECT_EQ(instanceFlagsFor({"VK_KHR_external_memory_capabilities", "VK_KHR_portability_enumeration"}),
            vk::InstanceCreateFlags{vk::InstanceCreateFlagBits::eEnumeratePortabilityKHR});
  // This variant takes no extension list and yields the portability bit, whose numeric value in
  // the Vulkan headers is 1.
  EXPECT_EQ(static_cast<VkInstanceCreateFlags>(BufferManager::getInstansFlag()), 1u);
}

TEST(DeviceExtensions, PlatformAddsPortabilitySubsetButNoMetalExport) {
  const std::vector<vk::ExtensionProperties> offered{extension("VK_KHR_portability_subset"),
                                                     extension("VK_EXT_metal_objects")};
  std::vector<const char*> enabled;
  // Both extensions are offered on every platform here, so the length of the result depends on the
  // build alone: two names on Apple systems, and only the portability subset elsewhere. The call
  // is static and needs no device.
  BufferManager::addExtentionsDevice(offered, enabled);
#ifdef __APPLE__
  EXPECT_EQ(enabled.size(), 2u);
#else
  ASSERT_EQ(enabled.size(), 1u);
  EXPECT_STREQ(enabled[0], "VK_KHR_portability_subset");
#endif
}

TEST(RequiredFeatures, CheckAsksExactlyWhatDeviceCreationEnables) {
  // The two ends of the check: the chain used for device creation must satisfy it, and a default
  // chain, with every feature false, must not.
  EXPECT_TRUE(hasRequiredFeatures(requiredFeatures()));
  EXPECT_FALSE(hasRequiredFeatures(FeatureChain{}));

  // Reading storage images without a format is never enabled, so a device need not have it ...
  FeatureChain readMissing = requiredFeatures();
  readMissing.get<vk::PhysicalDeviceFeatures2>().features.shaderStorageImageReadWithoutFormat = VK_FALSE;
  EXPECT_TRUE(hasRequiredFeatures(readMissing));
  // ... while every enabled feature is required.
  auto without = [](auto&& clear) {
    // Every call starts from a fresh, complete chain and clears one feature, so a false answer can
    // only come from that feature. Reusing one chain would let an earlier cleared flag hide a
    // feature the check ignores.
    FeatureChain chain = requiredFeatures();
    clear(chain);
    return hasRequiredFeatures(chain);
  };
  EXPECT_FALSE(without([](FeatureChain& c) {
    c.get<vk::PhysicalDeviceFeatures2>().features.shaderStorageImageWriteWithoutFormat = VK_FALSE;
  }));
  EXPECT_FALSE(without([](FeatureChain& c) { c.get<vk::PhysicalDeviceFeatures2>().features.shaderInt64 = VK_FALSE; }));
  EXPECT_FALSE(without([](FeatureChain& c) { c.get<vk::PhysicalDeviceFeatures2>().features.shaderInt16 = VK_FALSE; }));
  EXPECT_FALSE(without(
      [](FeatureChain& c) { c.get<vk::PhysicalDeviceVulkan11Features>().storageBuffer16BitAccess = VK_FALSE; }));
  EXPECT_FALSE(without([](FeatureChain& c) {
    c.get<vk::PhysicalDeviceVulkan11Features>().uniformAndStorageBuffer16BitAccess = VK_FALSE;
  }));
  EXPECT_FALSE(without(
      [](FeatureChain& c) { c.get<vk::PhysicalDeviceVulkan11Features>().variablePointersStorageBuffer = VK_FALSE; }));
  EXPECT_FALSE(
      without([](FeatureChain& c) { c.get<vk::PhysicalDeviceVulkan12Features>().storageBuffer8BitAccess = VK_FALSE; }));
  EXPECT_FALSE(without([](FeatureChain& c) { c.get<vk::PhysicalDeviceVulkan12Features>().shaderInt8 = VK_FALSE; }));
  EXPECT_FALSE(
      without([](FeatureChain& c) { c.get<vk::PhysicalDeviceVulkan12Features>().scalarBlockLayout = VK_FALSE; }));
}

TEST(SupportChecks, MachineDeviceIsSupportedAndChecksLeaveNothingBehind) {
  // Both with a null device (a probe manager of their own) and with the chosen device.
  EXPECT_TRUE(isSupportedVersion(VK_NULL_HANDLE)) << gputest::kNoDevice;
  EXPECT_TRUE(isSupported(VK_NULL_HANDLE)) << gputest::kNoDevice;

  // The physical device handle belongs to this manager's instance, so the manager has to stay
  // alive until both checks have run.
  auto manager = gputest::readyManager();
  ASSERT_TRUE(manager);
  const Device device = manager->getDevice();
  EXPECT_TRUE(isSupportedVersion(device.physicalDevice));
  EXPECT_TRUE(isSupported(device.physicalDevice));
}

TEST(DeviceSetup, ChoosesGraphicsFamilyAndCreatesDeviceWithItsQueue) {
  // The set-up is taken step by step here: instance, then physical device, then logical device.
  // Before that, asking for the record or the logical device throws the standard exception for
  // reading an empty optional, rather than returning null handles.
  BufferManager manager("");
  EXPECT_THROW(manager.getDevice(), std::bad_optional_access);
  EXPECT_THROW(manager.createLogicalDevice(), std::bad_optional_access);

  ASSERT_TRUE(manager.createInstance()) << gputest::kNoDevice;
  ASSERT_TRUE(manager.selectPhysicalDevice()) << gputest::kNoDevice;
  // The family is looked up separately from the manager's own set-up. Comparing it with the record
  // further down shows that the logical device was created on the family this function finds.
  const auto family = findGraphicsFamily(manager.physicalDevice());
  ASSERT_TRUE(family.has_value());
  const auto families = manager.physicalDevice().getQueueFamilyProperties();
  EXPECT_TRUE(families[*family].queueFlags & vk::QueueFlagBits::eGraphics);

  ASSERT_TRUE(manager.createLogicalDevice());
  const Device record = manager.getDevice();
  EXPECT_EQ(record.queueFamilyIndex, *family);
  EXPECT_NE(record.device, VK_NULL_HANDLE);
  EXPECT_NE(record.queue, VK_NULL_HANDLE);
  EXPECT_EQ(record.instance, static_cast<VkInstance>(manager.instance()));
}

TEST(DeviceSetup, SecondSetDeviceWithoutRecordCreatesNothing) {
  auto manager = gputest::readyManager();
  ASSERT_TRUE(manager);
  const Device first = manager->getDevice();
  // The count is taken once the manager is ready, so an equal count after the second call shows
  // that no further counted object was made. The handle comparisons below also rule out a swapped
  // instance or device.
  const auto created = vulkanObjectsCreated();
  EXPECT_TRUE(manager->setDevice(nullptr));
  EXPECT_EQ(vulkanObjectsCreated(), created);
  const Device second = manager->getDevice();
  EXPECT_EQ(second.instance, first.instance);
  EXPECT_EQ(second.device, first.device);
  EXPECT_EQ(manager->getVkGetInstanceProcAddr(), nullptr);
}

TEST(DeviceSetup, PartialSetUpIsNotReportedAsReady) {
  // An instance without a device (the set-up stopped part-way) is not a usable manager.
  BufferManager manager("");
  ASSERT_TRUE(manager.createInstance()) << gputest::kNoDevice;
  // A well-formed frame: 2 pixels of 4 bytes give rows of 8 bytes, and 2 rows give 16, the size of
  // the vector. The refusal below therefore comes from the missing device and not from the frame.
  zenoth::core::FrameData host;
  host.memoryType = zenoth::core::MEMORY_TYPE_HOST;
  std::vector<std::uint8_t> pixels(16);
  host.data = pixels.data();
  host.colorType = zenoth::core::COLOR_TYPE_BGRA_8U;
  host.width = 2;
  host.height = 2;
  host.rowBytes = 8;
  host.size = 16;
  EXPECT_TRUE(manager.createBufferInput(host).empty());  // no device: nothing touched
  EXPECT_FALSE(manager.copyToVulkan());

  // setDevice without a record finishes the set-up instead of answering true at once.
  ASSERT_TRUE(manager.setDevice(nullptr));
  EXPECT_TRUE(manager.device());
  // The same frame that was refused above is accepted now; only the device has been added in
  // between.
  EXPECT_FALSE(manager.createBufferInput(host).empty());
}
