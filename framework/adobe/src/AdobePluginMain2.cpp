// The host layer's main translation unit: the plug-in's logger, the process-wide object and the
// per-instance records.
#include "framework/adobe/AdobePluginMain2.h"

#include <memory>

#include "kv/KvCommon.h"
#include "SuiteScoper.h"
#include "arvo/vulkan/AnalyzeMessageImage.h"
#include "arvo/vulkan/IBufferManager.h"
#include "framework/adobe/NleLogger.h"
#include "framework/adobe/PluginInfo.h"
#include "tamsa_ofx/KvTamsaPlugin.h"

namespace zenoth::module::utils {
NleLogger __nle_logger(L"velm", L"nle_plugin", zenoth::framework::adobe::PLUGIN_INFO::MAJOR_VERSION,
                       zenoth::framework::adobe::PLUGIN_INFO::MINOR_VERSION);
}  // namespace zenoth::module::utils

namespace zenoth::framework::adobe {

std::atomic<std::uint32_t> AdobePluginMain2::m_fourCC{0};

// Owns the process-wide object; destroys it when the plug-in unloads.
struct AdobePluginMain2Holder {
  std::unique_ptr<AdobePluginMain2> instance{new AdobePluginMain2};
};

namespace {

std::mutex g_creationMutex;

}  // namespace

AdobePluginMain2& AdobePluginMain2::getInstance() {
  std::lock_guard lock(g_creationMutex);
  // Made on first use, after everything the plug-in set up at load: it is therefore destroyed at
  // unload before the GPU frame path's process-wide objects to which its records give their uses
  // back.
  static AdobePluginMain2Holder holder;
  return *holder.instance;
}

AdobePluginMain2::~AdobePluginMain2() { instances.clear(); }

std::int32_t AdobePluginMain2::getFilterInstanceID(const FxInData* in_data, FxOutData*) {
  return filterInstanceId(in_data);
}

AdobePtrData& AdobePluginMain2::getPtrData(const FxInData* in_data, FxOutData* out_data) {
  return getPtrData(getFilterInstanceID(in_data, out_data));
}

AdobePtrData& AdobePluginMain2::getPtrData(std::int32_t filterInstanceId) { return instances.get(filterInstanceId); }

std::size_t AdobePluginMain2::recordCount() const { return instances.size(); }

bool AdobePluginMain2::isAME() { return m_fourCC.load() == FX_APP_FOURCC_MEDIA_ENCODER; }

}  // namespace zenoth::framework::adobe
