// The analysis object of one clip: it owns the clip's engine manager, metadata collection and
// analysis data file, and drives the engine along one road: read the metadata, parse it, check
// which corrections the clip supports, analyse, calculate, save. Each engine step runs as a task
// worker kept in a numbered slot, so that progress, failure and cancellation can be asked from
// another thread. It also keeps the clip's correction parameter state, hands the user's
// correction parameters to the engine and renders corrected frames.
//
// Locks: the status mutex, then the workers mutex, never the other way round.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kv/KvResult.h"
#include "tamsa_ofx/ClipIdentity.h"
#include "tamsa_ofx/TamsaDataFileManager.h"
#include "tamsa_ofx/status/Status.h"
#include "velm/VelmTypes.h"

namespace velm_manager {
class VelmManager;
}

namespace tamsa_ofx {

class DataManager;
class IWorker;

struct KvTamsaPluginInitializeInfo {
  bool isLoad = true;
  TamsaDataFileManager::ProductInfo productInfo;
};

class KvTamsaPlugin {
 public:
  // Worker slots.
  enum Slot : std::uint32_t {
    kSlotParse = 0,
    kSlotAnalyzeStabilize = 1,
    kSlotAnalyzeBreathing = 2,
    kSlotCalculateStabilize = 3,
    kSlotCalculateBreathing = 4,
    kSlotCalculateBoth = 5,
  };

  struct Magnificatoins {
    status::Magnification stabilize;
    status::Magnification breathingSB;
    status::Magnification breathingB;
  };

  // The object of a clip; loads the clip's data file. The manager is made with
  // velm_manager::createVelmManager unless one is given.
  KvTamsaPlugin(const std::string& clipPath, const KvTamsaPluginInitializeInfo& info,
                std::shared_ptr<velm_manager::VelmManager> manager = nullptr);
  // Without a clip: an engine manager only.
  explicit KvTamsaPlugin(std::shared_ptr<velm_manager::VelmManager> manager = nullptr);
  ~KvTamsaPlugin();
  KvTamsaPlugin(const KvTamsaPlugin&) = delete;
  KvTamsaPlugin& operator=(const KvTamsaPlugin&) = delete;

  // ---- the analysis road ----
  // Loads the clip's data file when it was made from the clip at the path now (its identity, read
  // from the clip's metadata, is the one the file carries; a file without one only when the engine,
  // having parsed this clip, accepts it). False when nothing was loaded.
  bool load();
  // The whole road; 0 when the analysis was completed and saved, else a failure.
  KvResult work();
  KvResult readMetadata(bool quick);
  KvResult parseMetadata(bool quick);
  KvResult checkSupport(bool quick);
  KvResult checkAbility(status::CorrectionParamState& state, velm::Flag flag, velm::Capability capability, bool quick);
  KvResult analyze();
  KvResult calculate();
  // Saves only a completed analysis; a failed or cancelled one leaves the data file alone.
  KvResult save();
  KvResult updateTaskStatus(status::TaskPhase phase, status::TaskStatus status);

  bool needsWork();
  bool isWorking() const;
  float progress();
  KvResult cancel();
  // A cancel honoured after the road may have completed: what a completed road reached is not used
  // (no frame, needsWork stays true) until the next analysis starts with a quick read, and the
  // data file it saved gives way to the one it replaced (or to none).
  void withdrawResults();
  bool isCanceled();
  bool isFailed();
  bool isCompleted();
  bool isCorrectionsEnd();
  // How the analysis stands, from one look under the status mutex (each task asked once): failed
  // (as isFailed), else cancelled (as isCanceled), else completed (as isCompleted), else running.
  // A thread that acts on the end acts on this one answer, so that no change between two
  // questions can leave it without one.
  enum class Outcome { Running, Completed, Canceled, Failed };
  Outcome outcome();
  // A new analysis is about to start (called before its threads): until work() has ended, its
  // outcome is not the completion an earlier analysis left in the engine.
  void beginAnalysis();
  std::shared_ptr<status::CorrectionParamState> metadataStatus() const { return m_paramState; }
  Magnificatoins getMagnifications();

  status::TaskPhase phase() const { return m_phase.load(); }
  status::TaskStatus taskStatus() const { return m_status.load(); }
  // Why the last analysis stopped at an error: a read that failed (naming the first frame that
  // cannot be read), a parse, an engine task or an exception; empty otherwise, also when the
  // support check found the clip's metadata insufficient. A new quick read clears it.
  std::string lastError() const;
  // The engine can be used: its library loaded and made an engine object.
  bool hasEngine() const;
  // Why there is no usable engine (the library missing or unusable, its compute device or its
  // frames refused); empty when it is usable.
  std::string engineProblem() const;
  // The engine refused the last compute device it was given (no frame can be corrected on it).
  bool isDeviceRefused() const { return m_deviceRefused.load(); }
  // The engine failed to correct a frame although the analysis holds its correction (it refused
  // the correction settings, or the frame itself); cleared only by a corrected frame: a new
  // analysis by the same engine does not show that it can correct frames again.
  bool isFrameRefused() const { return m_frameRefused.load(); }
  // The engine failed the last check of which corrections a clip supports (its own failure, not a
  // finding about the clip's records); cleared by a check it answers.
  bool isSupportRefused() const { return m_supportRefused.load(); }
  // An engine that can correct frames: there is one, it took its device, tells what a clip
  // supports and corrects frames.
  bool isEngineUsable() const { return hasEngine() && !isDeviceRefused() && !isSupportRefused() && !isFrameRefused(); }
  // The last analysis stopped because the engine itself failed (no engine, a compute device it
  // cannot use, a parse, analysis or calculation that failed for no fault of the clip's metadata,
  // or it could not check the clip's support): an installation fault rather than a finding about
  // the clip. A new quick read clears it.
  bool isEngineFault() const;
  // Ends an analysis that cannot start because there is no usable engine: failed, with the cause.
  void failWithoutEngine();
  // A frame that was not corrected: the cause is logged (once, until a frame is corrected again);
  // engineFault says that the engine, not the analysis, failed (see isFrameRefused).
  void noteFrameFailure(const std::string& cause, bool engineFault);
  void noteFrameCorrected();
  // The last getFrame failed in the engine itself, its analysis complete (see isFrameRefused).
  bool lastFrameFailedInEngine() const;

  // ---- parameters, results and frames ----
  velm::Flag getSupportFlag(velm::Format format, velm::Data nrtXml, velm::Data nrtBinary, velm::Data rtMeta);
  velm::Flag getSupportFlag(velm::Format format, const std::string& nrtXml, const std::vector<std::uint8_t>& nrtBinary,
                            const std::vector<std::uint8_t>& rtMeta);
  velm::Flag getPreEnableMetaFlag(const std::string& clipPath);
  static velm::Flag getFilteredFlag(velm::Correction correction, velm::Flag flag);
  void setParamState(const std::shared_ptr<status::CorrectionParamState>& state, bool all);
  void setSection(status::Section section);
  bool setParamStabilize(bool apply, float magnification, float croppingFactor, std::int32_t strength,
                         float manualRollAngle, bool horizonLock, bool lensDistortion, bool rollingShutter,
                         bool cameraworkOptimization, bool allowBlackArea, std::int32_t startFrame,
                         std::int32_t duration);
  bool setParamBreathing(bool apply, float magnification);
  // 0x80000008 with `out` untouched when the engine cannot give the series.
  KvResult getData(velm::DataType type, std::uint32_t first, std::uint32_t second, std::vector<double>& out);
  KvResult getManualRollMagnification(float& out);
  std::int32_t getRotate() const;
  std::int32_t getClipDurationFrames() const;
  KvResult getFrame(velm::Image output, const velm::Image& input, std::uint32_t frame, velm::ImageConfig config);
  KvResult setDevice(velm::Device device);
  static bool isDeviceSupported();

  // True when the clip at the path is no longer the clip whose analysis or metadata this object
  // holds (another clip copied over it): such an object must not serve the clip now there. Asks the
  // file system each time and reads the clip's metadata again only when its file changed since it
  // last did; false while an analysis runs and for an object that holds nothing of a clip yet.
  bool holdsAnotherClip();
  // The identity of the clip whose analysis or metadata the object holds (ClipIdentity.h); empty
  // when it holds none.
  std::string clipIdentity() const;

  // The worker in a slot (null when empty), for diagnostics.
  std::shared_ptr<IWorker> worker(Slot slot) const;
  const std::string& clipPath() const { return m_clipPath; }

 private:
  using Workers = std::unordered_map<std::uint32_t, std::shared_ptr<IWorker>>;

  void setWorker(Slot slot, std::shared_ptr<IWorker> worker);
  Workers copyWorkers() const;
  void forgetStoppedWorkers();
  bool runUnlessCanceled(Slot slot, const std::shared_ptr<IWorker>& worker);
  float workerProgress(const Workers& workers, Slot slot) const;
  bool isCanceledLocked(const Workers& workers) const;
  bool isCompletedLocked();
  void setFailed(status::TaskPhase phase);
  void noteEngineFailure();
  KvResult failSupportCheckInEngine();
  void keepReplacedDataFile();
  // What load() found: this clip's analysis taken, or why not.
  enum class LoadResult { Loaded, NoFile, FileUnusable, ClipUnreadable, AnotherClips, NotTaken, Refused };
  LoadResult loadStored();
  bool askNeeds(velm::Correction correction, bool& needsAnalysis, bool& needsCalculation);
  KvResult readMetadataUnguarded(bool quick);
  KvResult parseMetadataUnguarded(bool quick);
  KvResult workUnguarded();
  // Runs a step; an exception fails it (phase FAILED, or the current phase without one) with its text.
  template <class Step>
  KvResult guarded(Step&& step, std::optional<status::TaskPhase> phase);
  void releaseDevice();

  std::shared_ptr<velm_manager::VelmManager> m_velmManager;
  std::shared_ptr<TamsaDataFileManager> m_dataFileManager;
  std::shared_ptr<DataManager> m_dataManager;
  std::atomic<status::TaskPhase> m_phase{status::NONE};
  std::atomic<status::TaskStatus> m_status{status::TaskStatus::NONE};
  std::shared_ptr<status::CorrectionParamState> m_paramState;
  Workers m_workers;
  mutable std::mutex m_workersMutex;
  mutable std::mutex m_statusMutex;
  std::string m_clipPath;
  // The clip whose metadata was read whole or whose analysis was loaded, and its file's state then;
  // under the status mutex.
  std::string m_clipIdentity;
  ClipFileState m_clipFileState;
  // The clip file's state when holdsAnotherClip last found another clip there; under the status mutex.
  std::optional<ClipFileState> m_anotherClipFileState;
  bool m_isMetadataRead = false;
  bool m_isParsed = false;
  bool m_analysisRunning = false;    // beginAnalysis() was called and work() has not ended since
  bool m_isCancelRequested = false;  // cancel() was called since the last quick (pre-check) read
  bool m_resultsWithdrawn = false;   // withdrawResults() was called since the last quick read
  bool m_roadCompleted = false;      // the road since beginAnalysis() completed
  // The data file the road's save replaced, as the data file manager read it; none before a save
  // and when it could not be read.
  struct ReplacedDataFile {
    std::optional<StoredAnalysis> analysis;  // none: nothing stood at the path
  };
  std::optional<ReplacedDataFile> m_replacedDataFile;
  std::uint32_t m_deviceKind = velm::kDeviceNone;
  const velm::DeviceRecord* m_deviceHandle = nullptr;
  velm::DeviceRecord m_deviceRecord{nullptr, nullptr, nullptr};
  std::uint64_t m_deviceKey = 0;  // the device list entry this object uses (0: none)
  std::string m_lastError;
  bool m_engineFault = false;
  std::atomic<bool> m_deviceRefused{false};
  std::atomic<bool> m_frameRefused{false};
  std::atomic<bool> m_supportRefused{false};
  std::atomic<bool> m_frameFailureLogged{false};
  std::string m_frameProblem;  // under the status mutex
};

std::shared_ptr<KvTamsaPlugin> CreateKvTamsaPlugin(const std::string& clipPath,
                                                   const KvTamsaPluginInitializeInfo& info);
std::shared_ptr<KvTamsaPlugin> CreateKvTamsaPlugin();

// The number of extra engine managers kept for devices in use (for tests and diagnostics).
std::size_t deviceManagerCount();

}  // namespace tamsa_ofx
