// The host layer's process-wide object: the command handlers and one record per effect instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "framework/adobe/AdobePtrData.h"
#include "framework/adobe/EffectHost.h"
#include "vop/host/FxSuites.h"

namespace zenoth::framework::adobe {

class AdobePluginMain2 final : public EffectCommands {
 public:
  static AdobePluginMain2& getInstance();

  // The host's filter instance id of the calling instance; 0 without the utility suite.
  static std::int32_t getFilterInstanceID(const FxInData* in_data, FxOutData* out_data);
  // The record of the calling instance, made on first use; valid until the plug-in unloads.
  AdobePtrData& getPtrData(const FxInData* in_data, FxOutData* out_data);
  AdobePtrData& getPtrData(std::int32_t filterInstanceId);
  std::size_t recordCount() const;

  // True in Media Encoder (application code "AME ").
  static bool isAME();
  static std::atomic<std::uint32_t> m_fourCC;

  // Held by render and sequence re-set-up for their whole duration.
  std::mutex& instanceMutex() { return m_instanceMutex; }

  FxErr GlobalSetup(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output) override;
  FxErr GlobalSetdown(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output) override;
  FxErr ParamsSetup(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output) override;
  FxErr SequenceSetup(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output) override;
  FxErr SequenceResetup(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output) override;
  FxErr Render(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output) override;
  FxErr UserChangedParam(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output,
                         const FxUserChangedParamExtra* changed) override;
  FxErr UpdateParameterUI(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output) override;
  FxErr HandleEvent(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output,
                    FxEventExtra* event) override;
  FxErr DrawEvent(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output, FxEventExtra* event);

  AdobePluginMain2(const AdobePluginMain2&) = delete;
  AdobePluginMain2& operator=(const AdobePluginMain2&) = delete;
  ~AdobePluginMain2();

 private:
  AdobePluginMain2() = default;
  friend struct AdobePluginMain2Holder;

  InstanceRecords<AdobePtrData> instances;
  std::mutex m_instanceMutex;
};

}  // namespace zenoth::framework::adobe
