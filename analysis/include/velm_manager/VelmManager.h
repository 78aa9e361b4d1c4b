// One engine object of the stabilisation engine library, with every operation wrapped: the engine's
// answer becomes the system's result code (0, or 0x80000008 for a failure) and failures are logged.
// Without the library or without an engine object every operation answers its "no engine" value
// and nothing is called.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kv/KvResult.h"
#include "tamsa_ofx/DataManager.h"
#include "velm/VelmTypes.h"

namespace velm_manager {

class SharedLibManager;

// The largest byte block handed to the engine: its records count bytes in 32 bits.
inline constexpr std::uint64_t kMaxEngineBlockBytes = UINT32_MAX;

class VelmManager {
 public:
  // Loads the library from the plug-in's library folder (libraryFolder()) and makes the engine object.
  VelmManager();
  // The same from the given library folder.
  explicit VelmManager(const std::string& libraryFolder);
  ~VelmManager();
  VelmManager(const VelmManager&) = delete;
  VelmManager& operator=(const VelmManager&) = delete;

  // The values handed to createVelmMgr: an empty folder and no dynamic loading of Vulkan.
  static std::string getVulkanLibraryFolder();
  static bool useVulkanDynamicLoad();

  // Both the library manager and the engine object exist (logs when not).
  bool hasVelm() const;
  // The same test without a log line.
  bool hasEngine() const { return m_sharedLibManager && m_velm; }

  KvResult parse(const velm::Config& config, velm::Data nrtXml, velm::Data nrtBinary, velm::RtMeta rtMeta,
                 velm::Async* async);
  // The collected clip metadata's three records, in order, to the form above.
  KvResult parse(const velm::Config& config, const tamsa_ofx::DataManager::Metadata& metadata, velm::Async* async);
  // The export's result unchanged; the failure code without the export (outputs untouched).
  KvResult isSupported(velm::Correction correction, const velm::Config& config, velm::Data nrtXml, velm::Data nrtBinary,
                       velm::Data firstFrame, velm::Flag* flag, std::uint32_t* capability);
  // The flag isSupported writes, or 0 when it fails or is missing; engineFault (when given) tells
  // whether the engine failed the check itself rather than finding the clip's records unusable.
  velm::Flag getSupportFlag(velm::Correction correction, const velm::Config& config, velm::Data nrtXml,
                            velm::Data nrtBinary, velm::Data firstFrame, bool* engineFault = nullptr);
  // Both outputs are written only on success.
  KvResult getValid(velm::Correction correction, velm::Flag& flag, velm::Capability& capability);
  KvResult fetchSections(velm::Sections& sections, velm::Correction correction);
  // Count first, then the entries into `entries` (resized to the count).
  KvResult fetchVectorSection(velm::Sections& sections, std::vector<velm::Section>& entries,
                              velm::Correction correction);
  // True unless the engine answers 0 and says no.
  bool needsAnalysis(velm::Correction correction, velm::Flag flag);
  bool needsCalculation(velm::Correction correction, velm::Info info);
  KvResult analyze(velm::Correction correction, velm::Flag flag, velm::Async* async);
  KvResult calculateRecommendation(velm::Correction correction, velm::Info info, velm::Async* async);
  // (value, minimum) as the engine left them, starting from (1, 1).
  std::pair<float, float> getRecommendation(velm::Correction correction, velm::Info info, std::uint32_t start,
                                            std::uint32_t duration);
  // The same with the engine's result: `magnification` is written only on success.
  KvResult getRecommendation(velm::Correction correction, velm::Info info, std::uint32_t start, std::uint32_t duration,
                             velm::Magnification& magnification);
  KvResult setParam(velm::Correction correction, const void* param);
  // A device without a record pointer goes to the engine as null.
  KvResult initializeDevice(velm::Device device);
  KvResult getFrame(velm::Image output, const velm::Image& input, std::uint32_t frame, velm::ImageConfig config);
  KvResult uninitializeDevice();
  // The status the engine writes (starting from 0); 6 (failed) without engine. `progress` may be null.
  velm::Status getTaskStatus(velm::Task task, float* progress);
  KvResult cancel(velm::Task task);
  // The failure code, without calling the engine, for more than kMaxEngineBlockBytes bytes.
  KvResult load(const std::vector<std::uint8_t>& bytes);
  KvResult load(const std::uint8_t* bytes, std::size_t size);
  // The engine's saved analysis; empty on failure.
  std::vector<std::uint8_t> getAnalyzedData();
  // 0 for success, 1 for failure (the output untouched when the size could not be learnt).
  std::int32_t getData(velm::DataType type, std::uint32_t first, std::uint32_t second,
                       std::vector<std::uint8_t>& output);
  // The engine's version text; empty when it was never read.
  std::string getVersion() const;

  // The library's state, for diagnostics.
  const SharedLibManager* sharedLibManager() const { return m_sharedLibManager.get(); }

  // The engine's first failing answer of parse, analyze or calculateRecommendation since the last
  // clearFailure (0: none), and whether it blames the clip's metadata rather than the engine.
  velm::Result firstFailure() const { return m_firstFailure.load(); }
  bool firstFailureBlamesClip() const;
  void clearFailure() { m_firstFailure.store(0); }
  // The last getFrame failed in the engine itself: not for want of an analysis or calculation for
  // the settings, nor for a frame or picture it was not given to correct.
  bool lastFrameFailedInEngine() const;

 private:
  void makeEngine();
  velm::Result noteFailure(velm::Result engineResult);

  std::atomic<velm::Result> m_firstFailure{0};
  std::atomic<velm::Result> m_lastFrameResult{0};
  velm::IVelmMgr* m_velm = nullptr;
  std::unique_ptr<SharedLibManager> m_sharedLibManager;
};

std::shared_ptr<VelmManager> createVelmManager();

}  // namespace velm_manager
