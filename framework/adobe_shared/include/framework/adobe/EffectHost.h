// The host-layer plumbing both effect plug-ins share: the command table the entry point hands
// commands to, the instance records keyed by the host's filter instance id, the 4-byte
// sequence-data handle, the host frame descriptor, and the steps of global set-up that are the same
// in both effects.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "vop/host/FxEntry.h"
#include "vop/host/FxSuites.h"

namespace zenoth::core {
struct FrameData;
}

namespace zenoth::framework::adobe {

// The commands an effect's process-wide object carries out; the entry point dispatches to them.
class EffectCommands {
 public:
  virtual FxErr About(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output);
  virtual FxErr GlobalSetup(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output) = 0;
  virtual FxErr GlobalSetdown(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output) = 0;
  virtual FxErr ParamsSetup(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output) = 0;
  virtual FxErr SequenceSetup(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output) = 0;
  virtual FxErr SequenceResetup(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output) = 0;
  virtual FxErr SequenceSetdown(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output);
  virtual FxErr Render(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output) = 0;
  virtual FxErr UserChangedParam(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output,
                                 const FxUserChangedParamExtra* changed) = 0;
  virtual FxErr UpdateParameterUI(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output) = 0;
  virtual FxErr HandleEvent(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output,
                            FxEventExtra* event) = 0;

 protected:
  ~EffectCommands() = default;
};

// How an effect's entry point behaves.
struct EffectEntryOptions {
  // The effect's process-wide object, made on first use.
  EffectCommands& (*commands)();
  // Sequence set-down (command 8) reaches the object; otherwise it is answered with 0.
  bool dispatchesSequenceSetdown = false;
  // A host error code thrown by a failed suite acquisition is the command's result; otherwise every
  // exception ends the command with 512.
  bool hostCodeIsResult = true;
};

// The bodies of the two entry points (each effect's EffectMain.h functions forward to them):
// registration under the identity texts of PluginInfo.h, and one command, dispatched to the
// effect's object with every exception stopped here.
FxErr registerEffect(void* inPtr, FxPluginDataCallback callback) noexcept;
FxErr runEffectCommand(const EffectEntryOptions& options, std::int32_t cmd, FxInData* in_data, FxOutData* out_data,
                       FxParamDef* params[], FxLayer* output, void* extra) noexcept;

// The host's filter instance id of the calling instance; 0 without the utility suite.
std::int32_t filterInstanceId(const FxInData* in_data);

// One record per effect instance, keyed by the host's filter instance id, made on first use.
// Records never move: a reference stays valid until the records are cleared.
template <class Record>
class InstanceRecords {
 public:
  Record& get(std::int32_t filterInstanceId) {
    std::lock_guard lock(m_mutex);
    return m_records.try_emplace(filterInstanceId).first->second;
  }
  std::size_t size() const {
    std::lock_guard lock(m_mutex);
    return m_records.size();
  }
  // Records release what they hold as they are destroyed.
  void clear() {
    std::lock_guard lock(m_mutex);
    m_records.clear();
  }

 private:
  std::map<std::int32_t, Record> m_records;
  mutable std::mutex m_mutex;
};

// The sequence-data handle an instance gets: 4 bytes holding its filter instance id.
inline constexpr std::uint64_t kSequenceDataSize = 4;
// A new handle; null when none can be made.
FxHandle newSequenceData(const FxInData* in_data, std::int32_t filterId);
// The handle's size; 0 without the utility callbacks.
std::uint64_t sequenceDataSize(const FxInData* in_data, FxHandle handle);

// The descriptor of a host frame as the core sees it: data at the lowest-addressed row, the stride
// made positive; 'bgra' 5, 'Bgra' 6, 'BGra' 8, any other or unknown format 9.
std::shared_ptr<zenoth::core::FrameData> describeFrame(const FxLayer& layer, const FxPixelFormatSuite& pixelFormats);

// ---- global set-up steps both effects take ----
// Logs the version line, the language and the plug-in's folders.
void logGlobalSetup(const std::string& language);
// Records the host's UI language for the process (the UI texts and the service requests read it).
void setHostLanguage(const std::string& language);
// Points the online services at the plug-in's log and the core's facade at the services.
void installServices();
// The version, colour-depth flags and, in Premiere Pro, the pixel formats reported to the host.
void reportCapabilities(FxInData* in_data, FxOutData* out_data);
// The host application's version, for the analytics records.
void recordHostVersion(FxInData* in_data, FxOutData* out_data);

// An English UI text as the host shows it: translated into the host's UI language and encoded in
// that language's Mac text encoding ("Charset Conversion Error" when it does not convert).
std::string hostText(const std::wstring& english);
// The plug-in's folders, for the set-up log: the bundle's executable folder (ends with '/'), its
// resource folder and the folder shared with the sign-in application.
std::string ofxFolder();
std::string resourceFolder();
std::string tokenFolder();

}  // namespace zenoth::framework::adobe
