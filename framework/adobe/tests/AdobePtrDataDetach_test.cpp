// Destroying an instance record detaches its analysis object from the engine device, also while
// another holder keeps the object alive.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "arvo/vulkan/IBufferManager.h"
#include "framework/adobe/AdobePtrData.h"
#include "tamsa_ofx/KvTamsaPlugin.h"
#include "velm_manager/VelmManager.h"

namespace {

using zenoth::framework::adobe::AdobePtrData;

// The stand-in engine's count of its engine objects holding a device (a test aid of the stand-in).
constexpr velm::DataType kDevicesInUse = 0x7E570001;

std::uint32_t devicesInUse(velm_manager::VelmManager& probe) {
  std::vector<std::uint8_t> bytes;
  std::uint32_t n = 0;
  if (probe.getData(kDevicesInUse, 0, 0, bytes) == 0 && bytes.size() == sizeof n)
    std::memcpy(&n, bytes.data(), sizeof n);
  return n;
}

TEST(AdobePtrData, DestroyingARecordDetachesItsAnalysisObject) {
  std::shared_ptr<arvo::vulkan::IBufferManager> buffers = arvo::vulkan::createBufferManager("");
  bool ready = false;
  try {
    ready = buffers->setDevice(nullptr);
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no usable Vulkan device (" << e.what() << ")";
  }
  if (!ready) GTEST_SKIP() << "no usable Vulkan device";
  const arvo::vulkan::Device vk = buffers->getDevice();
  const velm::DeviceRecord record{vk.instance, vk.physicalDevice, vk.device};

  const std::string libraries = std::string(VOP_VELM_BUNDLE) + "/Contents/Libraries";
  velm_manager::VelmManager probe(libraries);
  ASSERT_TRUE(probe.hasEngine());
  const std::uint32_t before = devicesInUse(probe);

  auto object = std::make_shared<tamsa_ofx::KvTamsaPlugin>(std::make_shared<velm_manager::VelmManager>(libraries));
  {
    AdobePtrData instance;
    instance.setAnalysisPlugin(object);
    ASSERT_EQ(object->setDevice({velm::kDevicePluginVulkan, 0, &record}), KV_OK);
    EXPECT_GT(devicesInUse(probe), before);
  }
  // The object lives on (held here), detached from the device.
  EXPECT_EQ(object.use_count(), 1);
  EXPECT_EQ(devicesInUse(probe), before);
  EXPECT_EQ(tamsa_ofx::deviceManagerCount(), 0u);
}

}  // namespace
