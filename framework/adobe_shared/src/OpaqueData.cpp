/*
 * Keeps one data block per effect instance and shares its address with the host through the opaque
 * data suite. registerData creates the block and hands it over, acquire asks the host for it, and
 * release or releaseAll gives it back before destroying it. The manager owns the blocks, and its
 * mutex is held during the suite calls as well as the map accesses. The destructor makes no suite
 * calls, so giving blocks back is left to those two methods.
 */
#include "framework/adobe/OpaqueData.h"

#include <cstring>
#include <string>

#include "framework/adobe/AdobeEffectUtil.h"

namespace zenoth::framework::adobe {

OpaqueDataManager::OpaqueDataManager(const FxOpaqueDataSuite* suite) : m_suite(suite) {}

OpaqueDataManager::~OpaqueDataManager() = default;

// Asks the host and does not look in m_blocks. Null means no suite, no such function or an error
// from the host.
OpaqueDataBase* OpaqueDataManager::acquire(std::uint32_t instanceId) {
  std::lock_guard lock(m_mutex);
  if (m_suite == nullptr || m_suite->acquire_opaque_effect_data == nullptr) return nullptr;
  void* data = nullptr;
  if (m_suite->acquire_opaque_effect_data(static_cast<std::int32_t>(instanceId), &data) != FX_ERR_NONE) return nullptr;
  return static_cast<OpaqueDataBase*>(data);
}

OpaqueDataBase* OpaqueDataManager::registerData(std::uint32_t instanceId) {
  std::lock_guard lock(m_mutex);
  // An id that already has a block keeps it, and the same address is offered to the host again.
  // The host holds on to that address, so m_blocks must be a container whose elements stay in
  // place when others are added.
  auto [it, inserted] = m_blocks.try_emplace(instanceId);
  OpaqueDataBase* block = &it->second;
  if (m_suite != nullptr && m_suite->register_opaque_effect_data != nullptr &&
      m_suite->register_opaque_effect_data(static_cast<std::int32_t>(instanceId), block) == FX_ERR_NONE) {
    return block;
  }
  m_blocks.erase(it);
  return nullptr;
}

void OpaqueDataManager::release(std::uint32_t instanceId) {
  std::lock_guard lock(m_mutex);
  auto it = m_blocks.find(instanceId);
  // An id without a block here is ignored, so a second release does nothing.
  if (it == m_blocks.end()) return;
  if (m_suite != nullptr && m_suite->release_opaque_effect_data != nullptr) {
    m_suite->release_opaque_effect_data(static_cast<std::int32_t>(instanceId), &it->second);
  }
  m_blocks.erase(it);
}

void OpaqueDataManager::releaseAll() {
  std::lock_guard lock(m_mutex);
  if (m_suite != nullptr && m_suite->release_opaque_effect_data != nullptr) {
    for (auto& [id, block] : m_blocks) m_suite->release_opaque_effect_data(static_cast<std::int32_t>(id), &block);
  }
  // Blocks are destroyed only after the loop has given each of them back, because the host was
  // handed their addresses.
  m_blocks.clear();
}

std::size_t OpaqueDataManager::size() const {
  std::lock_guard lock(m_mutex);
  return m_blocks.size();
}

void copyFrameRate(const FxInData* in_data, FxOutData* out_data, OpaqueDataBase& block) {
  AdobeEffectUtil::getTicksPerFrame(in_data, out_data, block.nativeClipFrameDuration, block.mediaFrameDuration);
}

}  // namespace zenoth::framework::adobe
