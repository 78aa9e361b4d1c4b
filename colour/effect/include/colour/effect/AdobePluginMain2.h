// The colour effect's process-wide host-layer object: its command handlers and one record per
// effect instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "colour/effect/AdobePtrData.h"
#include "framework/adobe/EffectHost.h"
#include "vop/host/FxSuites.h"

namespace zenoth::framework::adobe {

class OpaqueDataManager;

namespace quon {
// The colour effect's opaque-data manager, made at global set-up.
extern std::unique_ptr<OpaqueDataManager> g_opaqueDataManager;
}  // namespace quon

// Copies the input into the output where the two overlap (rows and pixels of each frame with its
// own pixel size and stride). False when the frames' pixel layouts differ or are unknown.
bool copyOverlap(const zenoth::core::FrameData& from, const zenoth::core::FrameData& to);

// What an older project kept in a sequence-data record of version 2.
struct OldSequenceRecord {
  bool hasEI = false, hasLUT = false;
  std::uint32_t ei = 0, iso = 0;
  std::string clipPath;
};
inline constexpr std::size_t kOldSequenceRecordMinSize = 68;
// The record in size bytes: present only when it is at least 68 bytes long and of version 2. The
// clip path ends at its NUL or at the end of the bytes.
std::optional<OldSequenceRecord> readOldSequenceRecord(const std::uint8_t* bytes, std::size_t size);

class AdobePluginMain2 final : public EffectCommands {
 public:
  static AdobePluginMain2& getInstance();

  // The host's filter instance id of the calling instance; 0 without the utility suite.
  static std::int32_t getFilterInstanceID(const FxInData* in_data, FxOutData* out_data);
  // The record of the calling instance, made on first use; valid until the plug-in unloads.
  AdobePtrData& getPtrData(const FxInData* in_data, FxOutData* out_data);
  AdobePtrData& getPtrData(std::int32_t filterInstanceId);
  std::size_t recordCount() const;

  FxErr GlobalSetup(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output) override;
  FxErr GlobalSetdown(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output) override;
  FxErr ParamsSetup(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output) override;
  FxErr SequenceSetup(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output) override;
  FxErr SequenceResetup(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output) override;
  FxErr SequenceSetdown(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output) override;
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
};

}  // namespace zenoth::framework::adobe
