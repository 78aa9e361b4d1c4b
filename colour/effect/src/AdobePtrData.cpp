/*
 * Creates one effect instance's GPU and metadata objects on first request and hands out the same
 * shared pointer afterwards. The record's own mutex guards its members, while gpuUseMutex orders
 * the taking and returning of process-wide GPU objects across all records. The record's mutex is
 * taken first wherever both are held, and new code must keep that order to avoid a deadlock.
 */
#include "colour/effect/AdobePtrData.h"

#include "kv/KvCommon.h"
#include "arvo/colour/PavroReader.h"
#include "arvo/vulkan/AnalyzeMessageImage.h"
#include "arvo/vulkan/IBufferManager.h"
#include "arvo/vulkan/Pavro.h"

namespace zenoth::framework::adobe {

namespace {

// Serialises taking and giving back uses of the GPU frame path's process-wide objects.
std::mutex& gpuUseMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// The pass is dropped while the buffer manager is still held, and the reader goes last.
AdobePtrData::~AdobePtrData() {
  std::lock_guard lock(m_mutex);
  {
    std::lock_guard gpuLock(gpuUseMutex());
    arvo::vulkan::releaseAnalyzeMessageImage(m_messageImage);
  }
  m_pass.reset();
  {
    std::lock_guard gpuLock(gpuUseMutex());
    arvo::vulkan::releaseBufferManager(m_bufferManager);
  }
  m_reader.reset();
}

std::shared_ptr<arvo::vulkan::IBufferManager> AdobePtrData::bufferManager() {
  std::lock_guard lock(m_mutex);
  if (!m_bufferManager) {
    std::lock_guard gpuLock(gpuUseMutex());
    // The Vulkan loader of the system: no folder of its own.
    m_bufferManager = arvo::vulkan::getBufferManager(std::string());
  }
  return m_bufferManager;
}

std::shared_ptr<arvo::vulkan::Pavro> AdobePtrData::exposurePass() {
  std::lock_guard lock(m_mutex);
  if (!m_pass) m_pass = arvo::vulkan::createPavro();
  return m_pass;
}

std::shared_ptr<arvo::vulkan::AnalyzeMessageImage> AdobePtrData::messageImage() {
  std::lock_guard lock(m_mutex);
  if (!m_messageImage) {
    std::lock_guard gpuLock(gpuUseMutex());
    m_messageImage = arvo::vulkan::getAnalyzeMessageImage();
  }
  return m_messageImage;
}

std::shared_ptr<arvo::metadata::PavroReader> AdobePtrData::reader(const std::string& clipPath) {
  std::lock_guard lock(m_mutex);
  if (!m_reader) {
    auto made = arvo::metadata::createPavroReaderPtr();
    // A reader that fails to initialise is not kept, so null is returned and the next call tries
    // again. Once one is kept, clipPath is ignored.
    if (made->initialize(clipPath)) m_reader = std::move(made);
  }
  return m_reader;
}

// Stores the new pair and tells whether it differs: after 800 and 800, passing 800 and 400 gives
// true, and repeating it gives false.
bool AdobePtrData::exchangeRenderedSummary(std::uint32_t ei, std::uint32_t iso) {
  std::lock_guard lock(m_mutex);
  const bool differs = ei != m_summaryEI || iso != m_summaryISO;
  m_summaryEI = ei;
  m_summaryISO = iso;
  return differs;
}

}  // namespace zenoth::framework::adobe
