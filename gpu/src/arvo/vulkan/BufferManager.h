// The buffer manager: its own Vulkan instance and device (or the host's, adopted), the input and
// output frame buffers, and the copies between host frames and Vulkan.
#pragma once

#include <vulkan/vulkan.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arvo/vulkan/IBufferManager.h"
#include "arvo/vulkan/SharedBuffer.h"

namespace arvo::vulkan {

// Appends `name` to `enabled` when `offered` holds an extension of exactly that name.
bool addExtension(const char* name, const std::vector<vk::ExtensionProperties>& offered,
                  std::vector<const char*>& enabled);
// Index of the device's first queue family with graphics (and so transfer) work.
std::optional<std::uint32_t> findGraphicsFamily(const vk::PhysicalDevice& device);

// The device features the frame path switches on; a device must have all of them.
using FeatureChain = vk::StructureChain<vk::PhysicalDeviceFeatures2, vk::PhysicalDeviceVulkan11Features,
                                        vk::PhysicalDeviceVulkan12Features>;
FeatureChain requiredFeatures();
bool hasRequiredFeatures(const FeatureChain& offered);

// Instance creation flags for the extensions that will be enabled: the portability flag goes only
// with its extension.
vk::InstanceCreateFlags instanceFlagsFor(const std::vector<const char*>& enabledExtensions);

// Layout in which the host's Vulkan images are handed to the frame path and left by it. Storage-
// image use by the engine and the compositors needs it, and copies accept it as it is.
inline constexpr vk::ImageLayout kHostImageLayout = vk::ImageLayout::eGeneral;

class BufferManager final : public IBufferManager {
 public:
  explicit BufferManager(std::string libraryPath);
  ~BufferManager() override;
  BufferManager(const BufferManager&) = delete;
  BufferManager& operator=(const BufferManager&) = delete;

  bool setDevice(const Device* device) override;
  Device getDevice() override;
  void setCommandQueuee(void* queue) override;
  zenoth::core::FrameData createBufferInput(const zenoth::core::FrameData& frame) override;
  zenoth::core::FrameData createBufferOutput(const zenoth::core::FrameData& frame) override;
  bool copyToVulkan() override;
  bool copyFromVulkan() override;
  bool copyVulkan() override;
  PFN_vkGetInstanceProcAddr getVkGetInstanceProcAddr() override;
  // Where the device imports host memory and both host frames are packed and apart: one copy on
  // the device from the host's input frame into its output frame, each imported for this frame
  // only. Otherwise through the frame buffers.
  bool passThrough() override;

  // Set-up of the manager's own objects.
  bool createInstance();
  bool selectPhysicalDevice();
  bool createLogicalDevice();
  bool createVulkan();
  static vk::InstanceCreateFlags getInstansFlag();
  static void addExtentionsInstance(const std::vector<vk::ExtensionProperties>& offered,
                                    std::vector<const char*>& enabled);
  static void addExtentionsDevice(const std::vector<vk::ExtensionProperties>& offered,
                                  std::vector<const char*>& enabled);

  std::unique_ptr<SharedBuffer> createBuffer(const zenoth::core::FrameData& frame);
  bool copyVulkan(VkBuffer source, VkBuffer destination, std::uint64_t size);
  bool copyVulkanImage(VkImage source, VkImage destination, VkExtent3D extent);
  static std::uint64_t getEffectiveLineSize(const zenoth::core::FrameData& frame);
  void resetDevice();

  const std::string& libraryPath() const { return libraryPath_; }
  bool adopted() const { return adopted_; }
  vk::Instance instance() const { return instance_.get(); }
  vk::PhysicalDevice physicalDevice() const { return physicalDevice_; }
  vk::Device device() const { return device_.get(); }
  // The memory beneath one of the two frame buffers the GPU work uses; false for other buffers.
  bool frameMemory(VkBuffer buffer, SharedBuffer::Memory& memory) const;
  SharedBuffer* inputBuffer() const { return input_.get(); }
  SharedBuffer* outputBuffer() const { return output_.get(); }
  const zenoth::core::FrameData& inputFrame() const { return inputFrame_; }
  const zenoth::core::FrameData& outputFrame() const { return outputFrame_; }
  // Host memory import: the pointer alignment the device asks for, 0 when it cannot import.
  std::uint64_t hostImportAlignment() const { return hostImportAlignment_; }
  // Whether the last pass-through went between the imported host frames.
  bool lastPassThroughImported() const { return lastPassThroughImported_; }

 private:
  zenoth::core::FrameData createBufferSlot(const zenoth::core::FrameData& host, std::unique_ptr<SharedBuffer>& slot,
                                           zenoth::core::FrameData& recorded);
  // Everything made on the current device: the frame buffers and the copy command objects.
  // Released before that device is destroyed or let go.
  void releaseDeviceObjects();
  template <class Record>
  bool submitCopy(Record&& record);
  // Host memory seen by the device: the aligned pages around a host range as one buffer, and where
  // the range starts in it. The buffer goes before its memory.
  struct HostImport {
    vk::UniqueDeviceMemory memory;
    vk::UniqueBuffer buffer;
    vk::DeviceSize offset = 0;
  };
  bool importHost(const void* data, std::uint64_t size, HostImport& imported);
  bool passThroughImported();
  // Host memory import of the manager's own device (an adopted device's extensions are unknown).
  void enableHostImport(bool extensionEnabled);

  std::string libraryPath_;
  PFN_vkGetInstanceProcAddr getInstanceProcAddr_ = nullptr;
  bool adopted_ = false;
  vk::UniqueInstance instance_;
  vk::PhysicalDevice physicalDevice_;
  vk::UniqueDevice device_;
  vk::Queue queue_;
  std::optional<std::uint32_t> queueFamilyIndex_;
  zenoth::core::FrameData inputFrame_;
  zenoth::core::FrameData outputFrame_;
  std::unique_ptr<SharedBuffer> input_;
  std::unique_ptr<SharedBuffer> output_;
  void* commandQueue_ = nullptr;
  // Reused by every copy on the current device.
  vk::UniqueCommandPool copyPool_;
  vk::UniqueCommandBuffer copyCommands_;
  std::uint64_t hostImportAlignment_ = 0;
  PFN_vkGetMemoryHostPointerPropertiesEXT hostPointerProperties_ = nullptr;
  bool lastPassThroughImported_ = false;
};

}  // namespace arvo::vulkan
