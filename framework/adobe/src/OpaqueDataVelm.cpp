// The stabilisation effect's opaque-data manager and the hand-over of its instance blocks.
#include <cstring>
#include <string>

#include "kv/KvCommon.h"
#include "framework/adobe/AdobeParamSettingHandler.h"
#include "framework/adobe/OpaqueData.h"

namespace zenoth::framework::adobe {

namespace velm {

std::unique_ptr<OpaqueDataManager> g_opaqueDataManager;

namespace {
// The suite is kept for the manager's life; the basic suite it came from releases it at set-down.
const FxBasicSuite* g_suiteOwner = nullptr;
}  // namespace

void createOpaqueDataManager(const FxInData* in_data) {
  destroyOpaqueDataManager();
  const void* suite = nullptr;
  const FxBasicSuite* basic = in_data != nullptr ? in_data->basic : nullptr;
  if (basic != nullptr && basic->acquire_suite != nullptr &&
      basic->acquire_suite(FX_OPAQUE_DATA_SUITE, FX_OPAQUE_DATA_SUITE_VERSION, &suite) == FX_ERR_NONE &&
      suite != nullptr) {
    g_suiteOwner = basic;
  } else {
    suite = nullptr;
  }
  g_opaqueDataManager = std::make_unique<OpaqueDataManager>(static_cast<const FxOpaqueDataSuite*>(suite));
}

void destroyOpaqueDataManager() {
  if (g_opaqueDataManager) g_opaqueDataManager->releaseAll();
  g_opaqueDataManager.reset();
  if (g_suiteOwner != nullptr && g_suiteOwner->release_suite != nullptr) {
    g_suiteOwner->release_suite(FX_OPAQUE_DATA_SUITE, FX_OPAQUE_DATA_SUITE_VERSION);
  }
  g_suiteOwner = nullptr;
}

bool sendOpaqueData(const FxInData* in_data, FxOutData* out_data, std::int32_t instanceId,
                    const std::shared_ptr<AdobeParamSettingHandler>& handler) {
  if (!handler || !g_opaqueDataManager) return false;
  auto clipPath = handler->clipPath();
  if (!clipPath) return false;
  const std::string path = clipPath->get();
  // The block holds 767 bytes of path and the terminating zero; a longer path is refused, not cut.
  if (path.empty() || path.size() >= sizeof(OpaqueDataBase::clipPath)) return false;
  const auto id = static_cast<std::uint32_t>(instanceId);
  OpaqueDataBase* block = g_opaqueDataManager->acquire(id);
  if (block == nullptr) block = g_opaqueDataManager->registerData(id);
  if (block == nullptr) return false;
  copyFrameRate(in_data, out_data, *block);
  std::memset(block->clipPath, 0, sizeof block->clipPath);
  std::memcpy(block->clipPath, path.data(), path.size());
  return true;
}

}  // namespace velm

}  // namespace zenoth::framework::adobe
