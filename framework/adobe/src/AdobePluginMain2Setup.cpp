// The host layer's commands that do not render: About, process-wide set-up and set-down, the
// parameter declaration and the set-up of each instance in a sequence, with the migration of
// projects of the earlier plug-in generation.
#include <malloc.h>

#include <cstring>

#include "kv/KvCommon.h"
#include "CoreLink.h"
#include "PluginEnvironmentLink.h"
#include "SuiteScoper.h"
#include "framework/adobe/AdobeAccountSettingHandler.h"
#include "framework/adobe/AdobeEffectParamUiHandler.h"
#include "framework/adobe/AdobeEffectUtil.h"
#include "framework/adobe/AdobeParamSettingHandler.h"
#include "framework/adobe/AdobePluginMain2.h"
#include "framework/adobe/LegacySequenceData.h"
#include "framework/adobe/NleLogger.h"
#include "framework/adobe/OpaqueData.h"
#include "framework/adobe/PluginInfo.h"
#include "framework/adobe/ProcessCore.h"
#include "me_plugin/Resource.h"
#include "tamsa_ofx/KvTamsaPlugin.h"
#include "tamsa_ofx/TamsaDataFileManager.h"
#include "tamsa_ofx/util/Logger.h"
#include "zenoth/core/EffectParamUiLabel.h"
#include "zenoth/core/OnlineServiceHandler.h"
#include "zenoth/core/TQPHandlerSink.h"

namespace zenoth::framework::adobe {

using zenoth::module::utils::__nle_logger;
using zenoth::module::utils::NLE_DEBUG;
using zenoth::module::utils::NLE_INFO;
using zenoth::module::utils::nle_log;
using zenoth::module::utils::NLE_WARN;

namespace {

constexpr char kCore[] = "CORE";

// The analysis code's lines go into the plug-in's log: its DEBUG lines only at the debug level,
// its warnings and errors as warnings.
void analysisLogLine(int level, const char* text) {
  namespace A = tamsa_ofx::util;
  const int nle = level == A::LOG_INFO                            ? NLE_INFO
                  : level == A::LOG_WARN || level == A::LOG_ERROR ? NLE_WARN
                                                                  : NLE_DEBUG;
  nle_log(__nle_logger, nle, "ANALYSIS", "%s", text);
}

// Binds the instance to its clip (the core's instance set-up): at its first set-up with a clip,
// and again whenever the host gave it another clip.
FxErr bindInstance(const std::shared_ptr<AdobeParamSettingHandler>& handler) {
  handler->getVulkanBufferManagerPtr();
  return core_link::initializeInstance(handler) ? FX_ERR_NONE : FX_ERR_OPERATION_FAILED;
}

// Migrates the legacy record in the handle when it holds one; true when it did.
bool migrateHandle(const FxInData* in_data, FxHandle handle, std::uint64_t size, AdobeParamSettingHandler& handler) {
  if (in_data->utils == nullptr || in_data->utils->lock_handle == nullptr) return false;
  const void* bytes = in_data->utils->lock_handle(handle);
  if (bytes == nullptr) return false;
  bool migrated = false;
  if (const auto record = readLegacySequenceData(bytes, static_cast<std::size_t>(size))) {
    migrateLegacySequenceData(*record, handler, in_data->width, in_data->height);
    migrated = true;
  }
  if (in_data->utils->unlock_handle != nullptr) in_data->utils->unlock_handle(handle);
  return migrated;
}

// A clip's analysis data file that may not be replaced, in the plug-in's log.
void dataFileLine(int level, const char* category, const char* message) {
  nle_log(__nle_logger, level, category, "%s", message);
}

}  // namespace

FxErr AdobePluginMain2::GlobalSetup(FxInData* in_data, FxOutData* out_data, FxParamDef*[], FxLayer*) {
  const std::string language = AdobeEffectUtil::getLanguageInfo(in_data, out_data);
  logGlobalSetup(language);
  setHostLanguage(language);
  env::installLibraryFolderSource();
  tamsa_ofx::util::setLineSink(analysisLogLine);
  // The analysis object of a clip, made on first use (tests may have put in their own factory).
  AnalysisObjects::setFactoryUnlessSet([](const std::string& path) {
    return tamsa_ofx::CreateKvTamsaPlugin(path, tamsa_ofx::KvTamsaPluginInitializeInfo{true, {L"nle_plugin", 3, 0}});
  });
  zenoth::core::EFFECT_PARAM_UI_LABEL_COMMON::init();
  zenoth::core::EFFECT_PARAM_UI_LABEL::init();
  // The analyse row's warning icon from the bundle's resources, before any instance draws; once
  // loaded it stays for the life of the plug-in.
  if (AdobeEffectUtil::getIcon("warning.png") == nullptr) arvo::resource_init();
  installServices();
  tamsa_ofx::setDataFileRefusalSink(dataFileLine);
  reportCapabilities(in_data, out_data);

  // The host must offer per-instance data blocks for the effect to load.
  SuiteScoper<FxOpaqueDataSuite> opaqueData(in_data, out_data, FX_OPAQUE_DATA_SUITE, FX_OPAQUE_DATA_SUITE_VERSION);
  velm::createOpaqueDataManager(in_data);

  recordHostVersion(in_data, out_data);

  OptionalSuite<FxAppInfoSuite> appInfo(in_data, FX_APP_INFO_SUITE, FX_APP_INFO_SUITE_VERSION);
  if (appInfo && appInfo->get_app_info != nullptr) {
    std::uint32_t fourCC = 0;
    if (appInfo->get_app_info(FX_APP_INFO_FOURCC, &fourCC) == FX_ERR_NONE) m_fourCC.store(fourCC);
  }
  return FX_ERR_NONE;
}

FxErr AdobePluginMain2::GlobalSetdown(FxInData*, FxOutData*, FxParamDef*[], FxLayer*) {
  process_core::unload();
  velm::destroyOpaqueDataManager();
  // Analysis objects outlive the set-down (the instances' records hold them until unload): what
  // they write from now on goes nowhere, not into a log that unloading closes.
  tamsa_ofx::util::setLineSink(nullptr);
  nle_log(__nle_logger, NLE_INFO, kCore, "Global Setdown.");
  // What the analysis threads freed stays in their allocator arenas: handed back to the system, so
  // a host that loads and unloads the plug-in does not keep it.
  malloc_trim(0);
  return FX_ERR_NONE;
}

FxErr AdobePluginMain2::ParamsSetup(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer*) {
  const FxErr err = AdobeUIManager::setInitialUi(AdobeUsecases2::createEffectParamUiHandler(in_data, out_data, params));
  // The input layer and the declared parameters.
  out_data->num_params = AdobeUIManager::kParamCount;
  return err;
}

FxErr AdobePluginMain2::SequenceSetup(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer*) {
  const std::int32_t filterId = getFilterInstanceID(in_data, out_data);
  if (in_data->sequence_data == nullptr) {
    FxHandle handle = newSequenceData(in_data, filterId);
    if (handle != nullptr)
      out_data->sequence_data = handle;
    else
      nle_log(__nle_logger, NLE_WARN, kCore, "Sequence Setup, no sequence data for filter id: 0x%x", filterId);
  }
  AdobePtrData& record = getPtrData(filterId);
  const auto handler = AdobeUsecases2::getParamSetting(in_data, out_data, params, &record);
  handler->clipToTimelineFpsRatio()->set(AdobeEffectUtil::GetClipToTimelineFpsRatio(in_data, out_data));
  process_core::loadOnce();
  process_core::checkAccount(AdobeUsecases2::getAccountSetting(in_data, out_data, params));
  bool filled = false;
  handler->updateClipPath(filled);
  const std::string clipPath = handler->clipPath()->get();
  nle_log(__nle_logger, NLE_INFO, kCore, "Sequence Setup, filter id: 0x%x", filterId);
  if (clipPath.empty()) return FX_ERR_NONE;
  if (!record.takeFirstSetupPending()) {
    if (!filled) return FX_ERR_NONE;
    nle_log(__nle_logger, NLE_INFO, kCore, "Sequence Setup, filter id: 0x%x, the host gave another clip: %s", filterId,
            clipPath.c_str());
  }
  return bindInstance(handler);
}

FxErr AdobePluginMain2::SequenceResetup(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer*) {
  std::lock_guard lock(m_instanceMutex);
  const std::int32_t filterId = getFilterInstanceID(in_data, out_data);
  AdobePtrData& record = getPtrData(filterId);
  const auto handler = AdobeUsecases2::getParamSetting(in_data, out_data, params, &record);
  if (in_data->sequence_data != nullptr) {
    const std::uint64_t size = sequenceDataSize(in_data, in_data->sequence_data);
    auto migratedFlag = handler->isMigrated();
    bool migrated = migratedFlag->get() || migratedFlag->getDefault();
    if (size >= LegacySequenceRecord::kMinSize && !migrated) {
      migrated = migrateHandle(in_data, in_data->sequence_data, size, *handler);
      if (!migrated) {
        nle_log(__nle_logger, NLE_WARN, kCore,
                "Sequence Resetup, filter id: 0x%x, sequence data of %llu bytes not migrated; kept", filterId,
                static_cast<unsigned long long>(size));
      }
    }
    // Our own handle stays; a record that is in the parameters now gives way to one. A handle that
    // could not be read is kept with the project, for a later re-set-up or plug-in to read.
    if (size != kSequenceDataSize && migrated) {
      if (FxHandle handle = newSequenceData(in_data, filterId)) {
        if (in_data->utils->dispose_handle != nullptr) in_data->utils->dispose_handle(in_data->sequence_data);
        out_data->sequence_data = handle;
      }
    }
  }
  process_core::loadOnce();
  process_core::checkAccount(AdobeUsecases2::getAccountSetting(in_data, out_data, params));
  handler->clipToTimelineFpsRatio()->set(AdobeEffectUtil::GetClipToTimelineFpsRatio(in_data, out_data));
  bool filled = false;
  handler->updateClipPath(filled);
  const std::string clipPath = handler->clipPath()->get();
  nle_log(__nle_logger, NLE_INFO, kCore, "Sequence Resetup, filter id: 0x%x, clip path: %s", filterId,
          clipPath.c_str());
  if (clipPath.empty()) return FX_ERR_NONE;
  if (record.takeFirstSetupPending()) {
    handler->isSetDefaults()->setDefault(true);
  } else if (!filled) {
    return FX_ERR_NONE;
  } else {
    nle_log(__nle_logger, NLE_INFO, kCore, "Sequence Resetup, filter id: 0x%x, the host gave another clip: %s",
            filterId, clipPath.c_str());
  }
  return bindInstance(handler);
}

}  // namespace zenoth::framework::adobe
