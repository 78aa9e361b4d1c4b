// Instance, physical device and logical device of the buffer manager, and the support checks.
#include <cstring>

#include "arvo/vulkan/BufferManager.h"
#include "arvo/vulkan/ObjectCount.h"
#include "kv/KvLoadedLibraries.h"

namespace arvo::vulkan {
namespace {

constexpr const char* kPortabilityEnumeration = "VK_KHR_portability_enumeration";

}  // namespace

// Appends the name when the offered list has it and tells whether it did. An extension that is not
// offered is left out without an error, so a caller that depends on one must look at the result.
// The list keeps the pointer itself, so the name must outlive the create call; the callers here
// pass literals.
bool addExtension(const char* name, const std::vector<vk::ExtensionProperties>& offered,
                  std::vector<const char*>& enabled) {
  const std::size_t length = std::strlen(name);
  bool found = false;
  for (const auto& record : offered) {
    const char* offeredName = record.extensionName;
    // The lengths are compared first, so a longer name with the same start does not match:
    // VK_KHR_external_memory_fd has 25 characters and is passed over when VK_KHR_external_memory,
    // with 22, is looked for.
    if (strnlen(offeredName, VK_MAX_EXTENSION_NAME_SIZE) == length && std::memcmp(offeredName, name, length) == 0) {
      enabled.push_back(name);
      found = true;
    }
  }
  return found;
}

std::optional<std::uint32_t> findGraphicsFamily(const vk::PhysicalDevice& device) {
  const auto families = device.getQueueFamilyProperties();
  for (std::uint32_t i = 0; i < families.size(); ++i) {
    if (families[i].queueFlags & vk::QueueFlagBits::eGraphics) {
      return i;
    }
  }
  return std::nullopt;
}

// These nine flags are requested by createLogicalDevice and tested by hasRequiredFeatures. A flag
// added here must be added there too, or isSupported would accept a device on which the creation
// then fails.
FeatureChain requiredFeatures() {
  FeatureChain chain;
  auto& core = chain.get<vk::PhysicalDeviceFeatures2>().features;
  core.shaderStorageImageWriteWithoutFormat = VK_TRUE;
  core.shaderInt64 = VK_TRUE;
  core.shaderInt16 = VK_TRUE;
  auto& v11 = chain.get<vk::PhysicalDeviceVulkan11Features>();
  v11.storageBuffer16BitAccess = VK_TRUE;
  v11.uniformAndStorageBuffer16BitAccess = VK_TRUE;
  v11.variablePointersStorageBuffer = VK_TRUE;
  auto& v12 = chain.get<vk::PhysicalDeviceVulkan12Features>();
  v12.storageBuffer8BitAccess = VK_TRUE;
  v12.shaderInt8 = VK_TRUE;
  v12.scalarBlockLayout = VK_TRUE;
  return chain;
}

bool hasRequiredFeatures(const FeatureChain& offered) {
  const auto& core = offered.get<vk::PhysicalDeviceFeatures2>().features;
  const auto& v11 = offered.get<vk::PhysicalDeviceVulkan11Features>();
  const auto& v12 = offered.get<vk::PhysicalDeviceVulkan12Features>();
  return core.shaderStorageImageWriteWithoutFormat && core.shaderInt64 && core.shaderInt16 &&
         v11.storageBuffer16BitAccess && v11.uniformAndStorageBuffer16BitAccess && v11.variablePointersStorageBuffer &&
         v12.storageBuffer8BitAccess && v12.shaderInt8 && v12.scalarBlockLayout;
}

// The portability flag may be set only when its extension is enabled, so it is derived from the
// list that goes into the same create record.
vk::InstanceCreateFlags instanceFlagsFor(const std::vector<const char*>& enabledExtensions) {
  for (const char* name : enabledExtensions) {
    if (std::strcmp(name, kPortabilityEnumeration) == 0) {
      return BufferManager::getInstansFlag();
    }
  }
  return {};
}

vk::InstanceCreateFlags BufferManager::getInstansFlag() { return vk::InstanceCreateFlagBits::eEnumeratePortabilityKHR; }

void BufferManager::addExtentionsInstance(const std::vector<vk::ExtensionProperties>& offered,
                                          std::vector<const char*>& enabled) {
  addExtension(kPortabilityEnumeration, offered, enabled);
}

// A device that offers the portability subset must have it enabled, which is why it is asked for
// on every platform.
void BufferManager::addExtentionsDevice(const std::vector<vk::ExtensionProperties>& offered,
                                        std::vector<const char*>& enabled) {
  addExtension("VK_KHR_portability_subset", offered, enabled);
#ifdef __APPLE__
  addExtension("VK_EXT_metal_objects", offered, enabled);
#endif
}

// The new instance is made first and swapped in only once it exists. A failed creation arrives as
// an exception from Vulkan-Hpp and leaves this method before the held instance is replaced.
bool BufferManager::createInstance() {
  const auto offered = vk::enumerateInstanceExtensionProperties();
  std::vector<const char*> enabled;
  addExtension("VK_KHR_external_memory_capabilities", offered, enabled);
  addExtension("VK_KHR_external_semaphore_capabilities", offered, enabled);
  addExtentionsInstance(offered, enabled);

  resetDevice();  // never destroys the host's objects
  const vk::ApplicationInfo application("plugin", VK_MAKE_VERSION(1, 0, 0), "", 0, VK_API_VERSION_1_2);
  const vk::InstanceCreateInfo info(instanceFlagsFor(enabled), &application, {}, enabled);
  vk::UniqueInstance created = vk::createInstanceUnique(info);
  countVulkanObject();

  if (created.get() != instance_.get()) {
    // Whatever was made on the previous instance goes with it.
    releaseDeviceObjects();
    // The device must go before its instance, which the move assignment below destroys. The
    // physical device handle and the family index belong to the old instance as well, so they are
    // cleared for selectPhysicalDevice to fill.
    device_.reset();
    queue_ = nullptr;
    physicalDevice_ = nullptr;
    queueFamilyIndex_.reset();
    instance_ = std::move(created);
  }
  return static_cast<bool>(instance_.get());
}

// Takes the first device, in the loader's order, that has a graphics family, and stores the device
// and the family index together so that they match. Needs the instance from createInstance.
bool BufferManager::selectPhysicalDevice() {
  const auto candidates = instance_->enumeratePhysicalDevices();
  // Mesa's CPU driver (lavapipe) sets up once per load and never frees that; the loader unloads it
  // with each instance, so every instance would leave it behind: the driver is kept loaded.
  kvKeepLibrariesLoaded("/libvulkan_lvp.so");
  for (const auto& candidate : candidates) {
    if (const auto family = findGraphicsFamily(candidate)) {
      physicalDevice_ = candidate;
      queueFamilyIndex_ = *family;
      break;
    }
  }
  return static_cast<bool>(physicalDevice_);
}

bool BufferManager::createLogicalDevice() {
  const std::uint32_t family = queueFamilyIndex_.value();
  const float priority = 1.0f;
  const vk::DeviceQueueCreateInfo queueInfo({}, family, 1, &priority);

  const auto offered = physicalDevice_.enumerateDeviceExtensionProperties();
  std::vector<const char*> enabled;
  addExtension("VK_KHR_external_memory", offered, enabled);
  addExtension("VK_KHR_external_semaphore", offered, enabled);
  addExtension("VK_KHR_shader_non_semantic_info", offered, enabled);
  addExtension("VK_KHR_storage_buffer_storage_class", offered, enabled);
  const bool hostImport = addExtension("VK_EXT_external_memory_host", offered, enabled);
  addExtentionsDevice(offered, enabled);

  // The core features go in the create record itself, the 1.1 and 1.2 groups in its chain.
  FeatureChain features = requiredFeatures();
  const vk::PhysicalDeviceFeatures core = features.get<vk::PhysicalDeviceFeatures2>().features;
  auto& v11 = features.get<vk::PhysicalDeviceVulkan11Features>();
  vk::DeviceCreateInfo info({}, queueInfo, {}, enabled, &core);
  // The chain starts at the 1.1 group and skips the head, because Vulkan does not allow
  // PhysicalDeviceFeatures2 in the chain while the record also points at core features.
  info.pNext = &v11;

  vk::UniqueDevice created;
  try {
    created = physicalDevice_.createDeviceUnique(info);
  } catch (const vk::SystemError&) {
    // A device that lacks a requested feature ends up here, so the caller sees false instead of an
    // exception.
    return false;
  }
  if (!created) {
    return false;
  }
  countVulkanObject();
  // Objects made on the old device are released while it still exists; the move assignment then
  // destroys it.
  if (created.get() != device_.get()) {
    releaseDeviceObjects();
    device_ = std::move(created);
  }
  queue_ = device_->getQueue(family, 0);
  enableHostImport(hostImport);
  return true;
}

bool BufferManager::createVulkan() { return createInstance() && selectPhysicalDevice() && createLogicalDevice(); }

namespace {

// Runs a check on the given device, or on the one a fresh manager would choose.
template <class Check>
bool checkDevice(VkPhysicalDevice device, Check&& check) {
  if (device != VK_NULL_HANDLE) {
    return check(vk::PhysicalDevice(device));
  }
  // The physical device handle is valid only as long as the probe's instance, so the check has to
  // run before the probe leaves scope.
  BufferManager probe("");
  if (!probe.createInstance() || !probe.selectPhysicalDevice()) {
    return false;
  }
  return check(probe.physicalDevice());
}

}  // namespace

bool isSupportedVersion(VkPhysicalDevice device) {
  // Vulkan packs a version with the major number highest and the patch lowest, so a plain
  // comparison orders them: 1.1.300 is 4198700 and fails against 1.2.0, which is 4202496.
  return checkDevice(
      device, [](vk::PhysicalDevice physical) { return physical.getProperties().apiVersion >= VK_API_VERSION_1_2; });
}

bool isSupported(VkPhysicalDevice device) {
  return checkDevice(device, [](vk::PhysicalDevice physical) {
    return hasRequiredFeatures(physical.getFeatures2<vk::PhysicalDeviceFeatures2, vk::PhysicalDeviceVulkan11Features,
                                                     vk::PhysicalDeviceVulkan12Features>());
  });
}

}  // namespace arvo::vulkan
