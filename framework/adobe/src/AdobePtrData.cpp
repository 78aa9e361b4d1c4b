#include "framework/adobe/AdobePtrData.h"

#include "kv/KvCommon.h"
#include "arvo/vulkan/AnalyzeMessageImage.h"
#include "arvo/vulkan/IBufferManager.h"
#include "arvo/vulkan/MessageBitmaps.h"
#include "tamsa_ofx/KvTamsaPlugin.h"

namespace zenoth::framework::adobe {

namespace {

// Serialises taking and giving back uses of the GPU frame path's process-wide objects, whose use
// counts take no lock of their own.
std::mutex g_gpuUseMutex;

}  // namespace

AdobePtrData::~AdobePtrData() {
  // Give the shared references back in this order: message compositor, analysis object (detached
  // from its GPU device), buffer manager.
  std::lock_guard lock(m_mutex);
  {
    std::lock_guard gpuLock(g_gpuUseMutex);
    arvo::vulkan::releaseAnalyzeMessageImage(messageImage);
  }
  if (analysisPlugin) analysisPlugin->setDevice(velm::Device{velm::kDeviceNone, 0, nullptr});
  analysisPlugin.reset();
  std::lock_guard gpuLock(g_gpuUseMutex);
  arvo::vulkan::releaseBufferManager(bufferManager);
}

std::shared_ptr<arvo::vulkan::AnalyzeMessageImage> AdobePtrData::ensureMessageImage() {
  std::lock_guard lock(m_mutex);
  if (!messageImage) {
    std::lock_guard gpuLock(g_gpuUseMutex);
    arvo::vulkan::embedMessageBitmaps();  // this effect shows the messages: its bitmaps are in the table
    messageImage = arvo::vulkan::getAnalyzeMessageImage();
  }
  return messageImage;
}

std::shared_ptr<arvo::vulkan::IBufferManager> AdobePtrData::ensureBufferManager(const std::string& vulkanFolder) {
  std::lock_guard lock(m_mutex);
  if (!bufferManager) {
    std::lock_guard gpuLock(g_gpuUseMutex);
    bufferManager = arvo::vulkan::getBufferManager(vulkanFolder);
  }
  return bufferManager;
}

std::shared_ptr<arvo::vulkan::IBufferManager> AdobePtrData::getBufferManager() const {
  std::lock_guard lock(m_mutex);
  return bufferManager;
}

std::shared_ptr<arvo::vulkan::AnalyzeMessageImage> AdobePtrData::getMessageImage() const {
  std::lock_guard lock(m_mutex);
  return messageImage;
}

std::shared_ptr<tamsa_ofx::KvTamsaPlugin> AdobePtrData::getAnalysisPlugin() const {
  std::lock_guard lock(m_mutex);
  return analysisPlugin;
}

void AdobePtrData::setAnalysisPlugin(std::shared_ptr<tamsa_ofx::KvTamsaPlugin> plugin) {
  std::lock_guard lock(m_mutex);
  analysisPlugin = std::move(plugin);
}

}  // namespace zenoth::framework::adobe
