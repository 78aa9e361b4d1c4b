/*
 * Runs a clip's stabilisation and lens-breathing analysis on an engine manager, then serves
 * corrected frames, results and parameters from it. The constructor first tries the stored
 * analysis; otherwise work() takes the road: read, parse, check support, analyse, calculate, save.
 * beginAnalysis() belongs before work(), and a quick readMetadata() before a new analysis lifts an
 * earlier cancel. Phase, status, errors and the parameter state are written under m_statusMutex,
 * the engine tasks are listed under m_workersMutex, so other threads can ask for progress or
 * cancel. Further engine managers, one per device, are shared by the whole process.
 */
#include "tamsa_ofx/KvTamsaPlugin.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iomanip>
#include <map>
#include <optional>
#include <ostream>

#include "arvo/vulkan/IBufferManager.h"
#include "kv/KvString.h"
#include "tamsa_ofx/DataManager.h"
#include "tamsa_ofx/Worker.h"
#include "tamsa_ofx/util/Logger.h"
#include "velm_manager/SharedLibManager.h"
#include "velm_manager/VelmManager.h"

namespace tamsa_ofx {
namespace {

using status::CorrectionParamState;
using status::TaskPhase;
using status::TaskStatus;
using util::LOG_DEBUG;
using util::LOG_ERROR;
using util::LOG_INFO;
using util::LogLine;

constexpr float kMaxStabilizeMagnification = 1.4285715f;  // 10/7, unless horizon lock is applied

// The corrections of the parameter state, in the order of the log texts, with their flag bits.
struct CorrectionFields {
  char letter;
  velm::Flag bit;
  // Pointers to members let one loop read and write the same three fields for each correction
  // instead of repeating the code per correction.
  bool CorrectionParamState::*enable;
  bool CorrectionParamState::*apply;
  std::int32_t CorrectionParamState::*metaStatus;
  bool takesNonGuaranteed;  // capability bit 2 marks its support as given without guarantee
};

// applyFlags(), checkAbility() and the full copy in setParamState() loop over this table, so a new
// correction needs a row here. Its apply field must also be added by hand to setParamState(),
// which copies those fields one by one.
constexpr CorrectionFields kCorrections[] = {
    {'S', velm::kFlagStabilize, &CorrectionParamState::stabilizeEnable, &CorrectionParamState::stabilizeApply,
     &CorrectionParamState::stabilizeMetaStatus, true},
    {'H', velm::kFlagHorizonLock, &CorrectionParamState::horizonLockEnable, &CorrectionParamState::horizonLockApply,
     &CorrectionParamState::horizonLockMetaStatus, false},
    {'B', velm::kFlagBreathing, &CorrectionParamState::breathingEnable, &CorrectionParamState::breathingApply,
     &CorrectionParamState::breathingMetaStatus, false},
    {'D', velm::kFlagLensDistortion, &CorrectionParamState::lensDistortionEnable,
     &CorrectionParamState::lensDistortionApply, &CorrectionParamState::lensDistortionMetaStatus, true},
    {'R', velm::kFlagRollingShutter, &CorrectionParamState::rollingShutterEnable,
     &CorrectionParamState::rollingShutterApply, &CorrectionParamState::rollingShutterMetaStatus, false},
    {'F', velm::kFlagCameraworkOptimization, &CorrectionParamState::cameraworkOptimizationEnable,
     &CorrectionParamState::cameraworkOptimizationApply, &CorrectionParamState::cameraworkOptimizationMetaStatus,
     false},
};

velm::Flag applyFlags(const CorrectionParamState& s) {
  velm::Flag flags = 0;
  for (const CorrectionFields& c : kCorrections) {
    if (s.*c.apply) flags |= c.bit;
  }
  return flags;
}

// Only these two corrections have analysis and calculation tasks of their own; the others reach
// the engine as flag bits of these tasks.
velm::Flag enabledCorrections(const CorrectionParamState& s) {
  return (s.stabilizeEnable ? velm::kFlagStabilize : 0) | (s.breathingEnable ? velm::kFlagBreathing : 0);
}

bool stabilizeSupported(const CorrectionParamState& s) {
  // Support without guarantee counts as support here, so such a clip is still analysed and
  // corrected.
  return s.stabilizeMetaStatus == status::META_SUPPORTED || s.stabilizeMetaStatus == status::META_NONGUARANTEED;
}
bool breathingSupported(const CorrectionParamState& s) { return s.breathingMetaStatus == status::META_SUPPORTED; }

// Stabilisation runs when supported and stabilisation, rolling shutter or lens distortion is applied.
bool stabilizeRuns(const CorrectionParamState& s) {
  return stabilizeSupported(s) && (s.stabilizeApply || s.rollingShutterApply || s.lensDistortionApply);
}
bool breathingRuns(const CorrectionParamState& s) { return breathingSupported(s) && s.breathingApply; }

// The flags with their low two bits replaced.
velm::Flag withCorrection(velm::Flag flags, velm::Flag low) { return (flags & ~velm::Flag{3}) | low; }

const char* phaseName(TaskPhase phase) {
  static const char* const names[] = {"NONE",    "PRE_PARSE_CHECK", "READ_METADATA", "PARSE", "POST_PARSE_CHECK",
                                      "ANALYZE", "CALCULATE",       "COMPLETED"};
  // The enum value is the index into the names, so their order has to follow the order of the
  // phases. The range test keeps an unknown value from reading outside the array.
  return phase >= 0 && phase <= status::COMPLETED ? names[phase] : "";
}

const char* statusName(TaskStatus s) {
  switch (s) {
    case TaskStatus::NONE: return "NONE";
    case TaskStatus::RUNNING: return "RUNNING";
    case TaskStatus::COMPLETED: return "COMPLETED";
    case TaskStatus::CANCELING: return "CANCELING";
    case TaskStatus::WAITING: return "WAITING";
    case TaskStatus::FAILED: return "FAILED";
    case TaskStatus::CANCELED: return "CANCELED";
  }
  // Reached for a value that is none of the enumerators. The switch has no default label, so
  // compilers can warn when a new status lacks a case.
  return "";
}

// ---- the process-wide list of extra engine managers, one per device in use ----
// An entry lives while some analysis object uses its device; the last one to move off the device
// (another device, no device, or its destruction) releases the manager with its device. The map
// lives with its first entry: with no device in use nothing is left on the heap, so a library
// unloaded and loaded again leaves nothing behind, and nothing here is torn down at unload under
// an analysis object destroyed late.

struct DeviceEntry {
  std::shared_ptr<velm_manager::VelmManager> manager;
  // How many analysis objects hold this device's key in m_deviceKey. The count goes up in
  // setDevice() and down in releaseDeviceKey(), and the entry is erased when it reaches zero.
  std::size_t users = 0;
};

using DeviceList = std::map<std::uint64_t, DeviceEntry>;

struct Devices {
  std::mutex mutex;
  DeviceList* list = nullptr;
};

// With constinit the object needs no initialiser run at load time, so the mutex can be used
// however early another static object's constructor asks for it.
constinit Devices g_devices;

// The entry of a device, made when missing. Under the mutex.
DeviceEntry& deviceEntry(std::uint64_t key) {
  // A missing entry is made with no manager and zero users, so the caller has to fill it or erase
  // it before it lets go of the mutex.
  if (g_devices.list == nullptr) g_devices.list = new DeviceList();
  return (*g_devices.list)[key];
}

// Whether the device has an entry. Under the mutex.
bool hasDeviceEntry(std::uint64_t key) { return g_devices.list != nullptr && g_devices.list->count(key) != 0; }

// Drops the device's entry, and the map with its last entry. Under the mutex.
void eraseDeviceEntry(std::uint64_t key) {
  if (g_devices.list == nullptr) return;
  g_devices.list->erase(key);
  if (g_devices.list->empty()) {
    delete g_devices.list;
    g_devices.list = nullptr;
  }
}

// Packs the record's address and the low byte of the kind into one number. A record at 0x1000 with
// kind byte 2 gives 0x100002. The address stands for the device, so two records at different
// addresses count as two devices even with equal contents.
std::uint64_t deviceKey(const velm::Device& device) {
  if ((device.kind == velm::kDevicePluginVulkan || device.kind == velm::kDeviceHostVulkan) && device.record) {
    return (device.kind & 0xFFu) | (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(device.record)) << 8);
  }
  return 0;  // no device: nothing is kept
}

void releaseDeviceKey(std::uint64_t key) {
  if (key == 0) return;
  std::shared_ptr<velm_manager::VelmManager> released;
  {
    std::lock_guard<std::mutex> lock(g_devices.mutex);
    if (!hasDeviceEntry(key)) return;
    DeviceEntry& entry = g_devices.list->at(key);
    // With two users the first release leaves 1 and stops here; the second reaches 0 and goes on
    // to take the entry down.
    if (--entry.users > 0) return;
    // The manager is moved out before the erase, which ends the life of the entry that this
    // reference names. It is then shut down after the lock is dropped, so that other objects need
    // not wait for the device to be released.
    released = std::move(entry.manager);
    eraseDeviceEntry(key);
  }
  if (released) released->uninitializeDevice();
}

}  // namespace

std::size_t deviceManagerCount() {
  std::lock_guard<std::mutex> lock(g_devices.mutex);
  return g_devices.list == nullptr ? 0 : g_devices.list->size();
}

// ---- construction, loading, destruction ----

KvTamsaPlugin::KvTamsaPlugin(const std::string& clipPath, const KvTamsaPluginInitializeInfo& info,
                             std::shared_ptr<velm_manager::VelmManager> manager)
    : m_velmManager(manager ? std::move(manager) : velm_manager::createVelmManager()),
      m_dataFileManager(CreateTamsaDataFileManager(clipPath, info.productInfo)),
      m_paramState(std::make_shared<CorrectionParamState>()),
      m_clipPath(clipPath) {
  LogLine(LOG_DEBUG) << "KvTamsaPlugin"
                     << " " << std::quoted(clipPath) << ": isLoad " << int(info.isLoad);
  // A clip never analysed has no data file, another clip's file is not this clip's: only a data
  // file that cannot be used, a clip that cannot be read and this clip's analysis that the engine
  // refuses are errors.
  const char* why = nullptr;
  bool error = true;
  // A stored analysis that cannot be used does not stop the construction: the reason is logged, as
  // an error or as a debug line, and the object can still be analysed through the road.
  switch (loadStored()) {
    case LoadResult::Loaded: return;
    case LoadResult::NoFile:
      why = "no analysis data file";
      error = false;
      break;
    case LoadResult::FileUnusable: why = "the analysis data file cannot be used"; break;
    case LoadResult::ClipUnreadable: why = "the clip cannot be read"; break;
    case LoadResult::AnotherClips:
      why = "the analysis data file is another clip's";
      error = false;
      break;
    case LoadResult::NotTaken:
      why = "the analysis data file names no clip and the engine did not take it for this clip";
      error = false;
      break;
    case LoadResult::Refused: why = "the engine refused this clip's analysis data file"; break;
  }
  LogLine(error ? LOG_ERROR : LOG_DEBUG) << "KvTamsaPlugin"
                                         << " "
                                         << "load() is failed: " << why;
}

// No clip path and no data file manager here, so save() on such an object returns KV_E_FAIL.
KvTamsaPlugin::KvTamsaPlugin(std::shared_ptr<velm_manager::VelmManager> manager)
    : m_velmManager(manager ? std::move(manager) : velm_manager::createVelmManager()),
      m_paramState(std::make_shared<CorrectionParamState>()) {}

KvTamsaPlugin::~KvTamsaPlugin() {
  if (m_velmManager && KvFailed(m_velmManager->uninitializeDevice())) {
    LogLine(LOG_ERROR) << "~KvTamsaPlugin"
                       << " "
                       << "m_velmManager->uninitializeDevice() is failed";
  }
  // This gives back the object's use of the shared manager, which is separate from its own manager
  // shut down above. A key of 0 means it uses none, and the call does nothing.
  releaseDeviceKey(m_deviceKey);
}

bool KvTamsaPlugin::load() { return loadStored() == LoadResult::Loaded; }

KvTamsaPlugin::LoadResult KvTamsaPlugin::loadStored() {
  if (!m_dataFileManager || !m_velmManager) return LoadResult::Loaded;
  // A clip path that names no data file has none.
  const std::optional<StoredAnalysis> present =
      m_dataFileManager->dataFilePath().empty() ? std::nullopt : m_dataFileManager->loadIfPresent();
  // Two cases share this test: nothing at the path is NoFile, which is normal for a new clip,
  // while a file that is there but yields no bytes is FileUnusable, which the constructor logs as
  // an error.
  if (!present || present->bytes.empty()) {
    LogLine(LOG_DEBUG) << "getBinaryAnalyzeData"
                       << " : "
                       << "varDataPair is empty";
    return present ? LoadResult::FileUnusable : LoadResult::NoFile;
  }
  const StoredAnalysis& stored = *present;
  LogLine(LOG_DEBUG) << "getBinaryAnalyzeData"
                     << ": velm version: " << m_velmManager->getVersion() << ", data version: " << stored.version
                     << ", clip: " << (stored.identity.empty() ? "(not named)" : stored.identity);
  // The analysis belongs to the clip it was made from: the clip at the path now is read whole and
  // its identity compared with the file's (the file's state first, so that a change during the
  // read is seen later).
  const ClipFileState fileState = clipFileState(m_clipPath);
  auto data = std::make_shared<DataManager>();
  const bool read = !KvFailed(data->read(m_clipPath, false));
  // Empty in two cases: the read failed, or it gave fewer records than the clip has frames. Both
  // are handled as an unreadable clip, because a file cannot be matched against an identity that
  // was not made.
  const std::string identity =
      read ? tamsa_ofx::clipIdentity(data->getMetadata(), DataManager::getFormat(m_clipPath)) : std::string();
  if (identity.empty()) {
    LogLine(LOG_INFO) << "load"
                      << " : the clip " << m_clipPath << " cannot be read (" << data->getError()
                      << "): its analysis data file is not used";
    return LoadResult::ClipUnreadable;
  }
  // The object holds this clip's metadata from now on, whether or not the file is its analysis.
  {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_dataManager = data;
    m_clipIdentity = identity;
    m_clipFileState = fileState;
    m_anotherClipFileState.reset();
  }
  // A later readMetadata() sees this flag and reports the step as completed without reading the
  // clip again.
  m_isMetadataRead = true;
  if (!stored.identity.empty() && stored.identity != identity) {
    LogLine(LOG_INFO) << "load"
                      << " : the analysis data file " << m_dataFileManager->dataFilePath()
                      << " belongs to another clip (" << stored.identity << ") than the one at " << m_clipPath
                      << " now (" << identity << "): not used";
    return LoadResult::AnotherClips;
  }
  if (stored.identity.empty()) {
    // An older file names no clip: the engine parses this clip first and takes only its analysis.
    const bool parsed = !KvFailed(parseMetadataUnguarded(false));
    // The order matters: the clip has to be parsed before the engine gets the stored bytes, or it
    // would have no clip to compare them with. A failed parse skips the load.
    if (!parsed || KvFailed(m_velmManager->load(stored.bytes))) {
      LogLine(LOG_INFO) << "load"
                        << " : the analysis data file " << m_dataFileManager->dataFilePath()
                        << " names no clip and the engine did not take it as the analysis of " << m_clipPath
                        << ": not used";
      // The trial parse moved the phase to PARSE and may have set an error. Both are put back,
      // since setParamState() and setSection() take values only in the phases NONE and COMPLETED.
      // The call comes before the lock below because it locks the same mutex itself.
      updateTaskStatus(status::NONE, TaskStatus::NONE);
      std::lock_guard<std::mutex> lock(m_statusMutex);
      m_lastError.clear();
      m_engineFault = false;
      return LoadResult::NotTaken;
    }
  } else if (KvFailed(m_velmManager->load(stored.bytes))) {
    return LoadResult::Refused;
  }
  m_phase = status::COMPLETED;
  // Set also when the file named this clip and no parse was made here: the engine now holds a
  // loaded analysis, and parseMetadata() will skip its work.
  m_isParsed = true;
  return LoadResult::Loaded;
}

std::string KvTamsaPlugin::clipIdentity() const {
  std::lock_guard<std::mutex> lock(m_statusMutex);
  return m_clipIdentity;
}

// Answers in steps of rising cost: no identity or a running analysis gives false at once, an
// unchanged file state gives false after one stat call, a state already judged gives the
// remembered answer, and only a new state leads to a full read of the clip.
bool KvTamsaPlugin::holdsAnotherClip() {
  std::string identity;
  ClipFileState was;
  std::optional<ClipFileState> another;
  {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    if (m_clipIdentity.empty() || m_analysisRunning) return false;
    identity = m_clipIdentity;
    was = m_clipFileState;
    another = m_anotherClipFileState;
  }
  if (isWorking()) return false;
  const ClipFileState now = clipFileState(m_clipPath);
  if (now == was) return false;
  if (another && now == *another) return true;  // another clip was found at this very file state
  // This reads the whole clip, so no lock is held meanwhile. A clip that cannot be read gives an
  // empty identity, which differs from the held one and so counts as another clip.
  const std::string current = readClipIdentity(m_clipPath);
  {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    if (current == identity) {
      // Same content under a new file state, for example after the file was copied back or
      // touched: the new state is taken over, so the next call ends at the cheap comparison.
      m_clipFileState = now;
      m_anotherClipFileState.reset();
      return false;
    }
    m_anotherClipFileState = now;  // answered without a read while the file stays as it is
  }
  LogLine(LOG_INFO) << "holdsAnotherClip"
                    << " : the clip at " << m_clipPath << " is another clip now ("
                    << (current.empty() ? "unreadable" : current) << ", was " << identity
                    << "): its analysis is not used for it";
  return true;
}

std::shared_ptr<KvTamsaPlugin> CreateKvTamsaPlugin(const std::string& clipPath,
                                                   const KvTamsaPluginInitializeInfo& info) {
  return std::make_shared<KvTamsaPlugin>(clipPath, info);
}

std::shared_ptr<KvTamsaPlugin> CreateKvTamsaPlugin() { return std::make_shared<KvTamsaPlugin>(); }

// ---- workers ----

void KvTamsaPlugin::setWorker(Slot slot, std::shared_ptr<IWorker> worker) {
  std::lock_guard<std::mutex> lock(m_workersMutex);
  m_workers[slot] = std::move(worker);
}

KvTamsaPlugin::Workers KvTamsaPlugin::copyWorkers() const {
  // The copy shares ownership of the workers, so callers can loop over them without this lock even
  // while a slot is being replaced. Callers such as cancel() already hold m_statusMutex here: the
  // order is m_statusMutex first, then m_workersMutex, and taking them the other way round could
  // deadlock.
  std::lock_guard<std::mutex> lock(m_workersMutex);
  return m_workers;
}

// The engine keeps a cancelled or failed task's status until the task runs again: the workers of
// such tasks would keep a new analysis cancelled, or failed before it starts. Their slots are run
// afresh by the road.
void KvTamsaPlugin::forgetStoppedWorkers() {
  // Done in two passes: the workers are asked for their status without the lock, then the stopped
  // ones are erased under it.
  Workers stopped;
  for (const auto& [slot, worker] : copyWorkers()) {
    if (!worker) continue;
    const velm::Status task = worker->getStatus();
    if (Worker::isCanceledStatus(task) || Worker::isFailedStatus(task)) stopped.emplace(slot, worker);
  }
  std::lock_guard<std::mutex> lock(m_workersMutex);
  for (const auto& [slot, worker] : stopped) {
    const auto it = m_workers.find(slot);
    // The slot may have been given a new worker between the two passes; comparing the pointers
    // keeps that one in place.
    if (it != m_workers.end() && it->second == worker) m_workers.erase(it);
  }
}

// No engine task starts after a cancel; false when the analysis was cancelled before or during the run.
bool KvTamsaPlugin::runUnlessCanceled(Slot slot, const std::shared_ptr<IWorker>& worker) {
  if (isCanceled()) return false;
  // The worker is listed before it runs, so that cancel() and progress() on other threads can find
  // it while run() blocks this one.
  setWorker(slot, worker);
  // The result is not looked at here. A failed task shows in the worker's status, which isFailed()
  // finds before save() writes anything; the return value below tells only about a cancel.
  worker->run();
  return !isCanceled();
}

std::shared_ptr<IWorker> KvTamsaPlugin::worker(Slot slot) const {
  std::lock_guard<std::mutex> lock(m_workersMutex);
  const auto it = m_workers.find(slot);
  return it == m_workers.end() ? nullptr : it->second;
}

float KvTamsaPlugin::workerProgress(const Workers& workers, Slot slot) const {
  const auto it = workers.find(slot);
  return it == workers.end() || !it->second ? 0.0f : it->second->progress();
}

// ---- the road ----

KvResult KvTamsaPlugin::updateTaskStatus(TaskPhase phase, TaskStatus taskStatus) {
  // Callers must not hold m_statusMutex, which is not recursive. Code that already has it, such as
  // cancel(), sets phase and status directly.
  std::lock_guard<std::mutex> lock(m_statusMutex);
  LogLine(LOG_DEBUG) << "updateTaskStatus"
                     << ": ---------------------------------------------------- "
                     << "<" << phaseName(phase) << ">, <" << statusName(taskStatus) << ">";
  m_phase = phase;
  m_status = taskStatus;
  return KV_OK;
}

void KvTamsaPlugin::setFailed(TaskPhase phase) { updateTaskStatus(phase, TaskStatus::FAILED); }

std::string KvTamsaPlugin::lastError() const {
  std::lock_guard<std::mutex> lock(m_statusMutex);
  return m_lastError;
}

bool KvTamsaPlugin::hasEngine() const { return m_velmManager && m_velmManager->hasEngine(); }

std::string KvTamsaPlugin::engineProblem() const {
  // An empty text means that nothing is wrong. With an engine present the causes are tried in the
  // order device, support check, frame, and the first that holds is the answer; without one the
  // text tells whether the library or the engine object is missing.
  if (hasEngine()) {
    if (isDeviceRefused()) return "the stabilisation engine could not set up its compute device";
    if (isSupportRefused()) return "the stabilisation engine could not check which corrections the clip supports";
    if (isFrameRefused()) {
      std::lock_guard<std::mutex> lock(m_statusMutex);
      return m_frameProblem;
    }
    return {};
  }
  const velm_manager::SharedLibManager* library = m_velmManager ? m_velmManager->sharedLibManager() : nullptr;
  if (library == nullptr || !library->isLoaded()) {
    std::string text = "the stabilisation engine library could not be loaded";
    if (library != nullptr && !library->loadError().empty()) text += ": " + library->loadError();
    return text;
  }
  return "the stabilisation engine library could not make an engine object";
}

bool KvTamsaPlugin::isEngineFault() const {
  std::lock_guard<std::mutex> lock(m_statusMutex);
  return m_engineFault;
}

void KvTamsaPlugin::noteFrameFailure(const std::string& cause, bool engineFault) {
  if (engineFault) {
    {
      // The text is stored before the flag is raised, so that engineProblem() finds the cause of
      // this failure once it sees the flag.
      std::lock_guard<std::mutex> lock(m_statusMutex);
      m_frameProblem = cause;
    }
    m_frameRefused = true;
  }
  // exchange() returns the old value, so of many failing frames, even on several threads, one
  // writes the log line. noteFrameCorrected() and a quick metadata read let the next failure be
  // logged again.
  if (!m_frameFailureLogged.exchange(true)) {
    LogLine(LOG_ERROR) << "getFrame"
                       << " : " << cause;
  }
}

bool KvTamsaPlugin::lastFrameFailedInEngine() const {
  // Before the phase COMPLETED getFrame() turns requests away without asking the engine, so such a
  // failure is not put on the engine.
  return m_phase.load() == status::COMPLETED && m_velmManager && m_velmManager->lastFrameFailedInEngine();
}

void KvTamsaPlugin::noteFrameCorrected() {
  m_frameRefused = false;
  m_frameFailureLogged = false;
}

void KvTamsaPlugin::failWithoutEngine() {
  // Asked before the lock is taken, because engineProblem() can lock m_statusMutex itself.
  const std::string problem = engineProblem();
  LogLine(LOG_ERROR) << "KvTamsaPlugin"
                     << " " << problem;
  {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_lastError = problem.empty() ? "the stabilisation engine cannot be used" : problem;
    m_engineFault = true;
  }
  // The phase stays where it was; only the status becomes FAILED, which outcome() then reports.
  setFailed(m_phase.load());
}

template <class Step>
KvResult KvTamsaPlugin::guarded(Step&& step, std::optional<TaskPhase> phase) {
  // Runs one step and turns an exception into the last error, the status FAILED and KV_E_FAIL. A
  // step that returns a failure by itself passes through unchanged, so it has to set its own cause
  // and status.
  std::string error;
  try {
    return step();
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  LogLine(LOG_ERROR) << "KvTamsaPlugin"
                     << " " << error;
  {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_lastError = error;
  }
  // A step called with its own phase fails in that phase; work() gives none, so the failure lands
  // in the phase that the road had reached.
  setFailed(phase ? *phase : m_phase.load());
  return KV_E_FAIL;
}

KvResult KvTamsaPlugin::work() {
  const KvResult r = guarded([this] { return workUnguarded(); }, std::nullopt);
  // Cleared whether the road succeeded, failed or threw. Until then outcome() does not report
  // Completed, even when the engine's tasks are done.
  std::lock_guard<std::mutex> lock(m_statusMutex);
  m_analysisRunning = false;
  return r;
}

void KvTamsaPlugin::beginAnalysis() {
  // The last two resets keep withdrawResults() from acting on the previous analysis: without them
  // a road cancelled early could put back a data file that belongs to an older run.
  std::lock_guard<std::mutex> lock(m_statusMutex);
  m_analysisRunning = true;
  m_roadCompleted = false;
  m_replacedDataFile.reset();
}

KvResult KvTamsaPlugin::workUnguarded() {
  // Each step runs only when the one before it succeeded, and the first failure code is what the
  // road returns.
  KvResult r = readMetadata(false);
  if (!KvFailed(r)) r = parseMetadata(false);
  if (!KvFailed(r)) r = checkSupport(false);
  // checkSupport() returns KV_OK with the status FAILED when the clip supports neither correction,
  // so the result alone would let the road go on to analyse nothing.
  if (!KvFailed(r) && (isFailed() || isCanceled())) r = KV_E_FAIL;
  if (!KvFailed(r)) r = analyze();
  if (!KvFailed(r)) r = calculate();
  if (!KvFailed(r)) {
    r = save();
    // Completion is asked again after the save, and only here does the road count as completed.
    // withdrawResults() relies on that flag to know that there is something to take back.
    if (!KvFailed(r) && isCompleted()) {
      LogLine(LOG_DEBUG) << "work"
                         << " "
                         << "Completed!!";
      updateTaskStatus(status::COMPLETED, TaskStatus::COMPLETED);
      std::lock_guard<std::mutex> lock(m_statusMutex);
      m_roadCompleted = true;
    }
  }
  // A cancelled road ends as cancel() leaves the object, whichever step saw the cancel, so that
  // the next analysis can take new parameters.
  if (KvFailed(r) && isCanceled()) updateTaskStatus(status::NONE, TaskStatus::NONE);
  // A cancelled road is left out, since a task stopped by a cancel is no engine failure to report.
  if (KvFailed(r) && !isCanceled()) noteEngineFailure();
  return r;
}

// An engine task that failed is the cause of a road without one yet.
void KvTamsaPlugin::noteEngineFailure() {
  // Searched from top to bottom: the first failed task names the error and the rest are not looked
  // at, so an early parse failure is not hidden behind a later step.
  static constexpr std::pair<Slot, const char*> kTasks[] = {
      {kSlotParse, "parse"},
      {kSlotAnalyzeStabilize, "stabilisation analysis"},
      {kSlotAnalyzeBreathing, "lens-breathing analysis"},
      {kSlotCalculateStabilize, "stabilisation calculation"},
      {kSlotCalculateBreathing, "lens-breathing calculation"},
      {kSlotCalculateBoth, "lens-breathing calculation with stabilisation"}};
  const Workers workers = copyWorkers();
  for (const auto& [slot, name] : kTasks) {
    const auto it = workers.find(slot);
    if (it == workers.end() || !it->second || !it->second->isFailedTask()) continue;
    const bool engineFault = m_velmManager && !m_velmManager->firstFailureBlamesClip();
    std::lock_guard<std::mutex> lock(m_statusMutex);
    // A cause that a step has already recorded is kept, together with its fault flag, because it
    // is more exact than the task's name.
    if (m_lastError.empty()) {
      m_lastError = std::string("the engine's ") + name + " failed";
      m_engineFault = engineFault;
    }
    return;
  }
}

KvResult KvTamsaPlugin::readMetadata(bool quick) {
  return guarded([this, quick] { return readMetadataUnguarded(quick); }, status::READ_METADATA);
}

KvResult KvTamsaPlugin::readMetadataUnguarded(bool quick) {
  // The quick read is the pre-check that starts an analysis: it lifts an earlier cancel. The road's
  // own full read keeps a cancel made since, so that one made before the road starts is not lost.
  std::shared_ptr<DataManager> data;
  {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    if (quick) {
      m_isCancelRequested = false;
      m_resultsWithdrawn = false;
      m_lastError.clear();  // a new analysis: an earlier failure's cause no longer holds
      m_engineFault = false;
      if (m_velmManager) m_velmManager->clearFailure();
    }
    data = m_dataManager;
  }
  if (quick) {
    // The data manager has a cancel flag of its own that outlasts a read. Left set, it would end
    // the next full read before its first frame, because the loop tests the value returned by
    // setProgress().
    if (data) data->setIsCanceled(false);
    forgetStoppedWorkers();
    m_frameFailureLogged = false;  // a frame that fails after the new analysis is logged again
  }
  if (isCanceled()) return KV_E_FAIL;
  // True after an earlier full read or after loadStored(). A quick read is then also answered from
  // the full metadata.
  if (m_isMetadataRead) {
    updateTaskStatus(status::READ_METADATA, TaskStatus::COMPLETED);
    return KV_OK;
  }
  updateTaskStatus(status::READ_METADATA, TaskStatus::RUNNING);
  if (!data) {
    data = std::make_shared<DataManager>();
    std::lock_guard<std::mutex> lock(m_statusMutex);
    // Made known before the read starts, so that cancel() and progress() can reach it while the
    // clip is being read.
    m_dataManager = data;
  }
  const ClipFileState fileState = clipFileState(m_clipPath);  // before the read: a change during it is seen later
  if (KvFailed(data->read(m_clipPath, quick))) {
    LogLine(LOG_ERROR) << "readMetadata"
                       << " "
                       << "Reading metadata was failed: " << data->getError();
    {
      std::lock_guard<std::mutex> lock(m_statusMutex);
      m_lastError = data->getError();
    }
    // After a cancel the phase and status are already NONE; setting FAILED over them would show
    // the user's stop as an error.
    if (!isCanceled()) setFailed(status::READ_METADATA);
    return KV_E_FAIL;
  }
  // Needed although the read succeeded: a cancelled read also returns KV_OK, with only part of the
  // frames. Going on would mark that part as the clip's full metadata.
  if (isCanceled()) return KV_E_FAIL;
  updateTaskStatus(status::READ_METADATA, TaskStatus::COMPLETED);
  // A quick read holds only frame 0, so it sets neither the identity nor m_isMetadataRead, and the
  // road still makes its full read.
  if (!quick) {
    // The clip the analysis is made from, whose data file carries its identity.
    const std::string identity = tamsa_ofx::clipIdentity(data->getMetadata(), DataManager::getFormat(m_clipPath));
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_clipIdentity = identity;
    m_clipFileState = fileState;
    m_anotherClipFileState.reset();
    m_isMetadataRead = true;
  }
  return KV_OK;
}

KvResult KvTamsaPlugin::parseMetadata(bool quick) {
  return guarded([this, quick] { return parseMetadataUnguarded(quick); }, status::PARSE);
}

KvResult KvTamsaPlugin::parseMetadataUnguarded(bool quick) {
  if (isCanceled()) return KV_E_FAIL;
  if (m_isParsed) {
    updateTaskStatus(status::PARSE, TaskStatus::COMPLETED);
    return KV_OK;
  }
  std::shared_ptr<DataManager> data;
  {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    data = m_dataManager;
  }
  if (!data) return KV_E_FAIL;
  updateTaskStatus(status::PARSE, TaskStatus::RUNNING);
  // The copy holds only pointers into the data manager's storage. The local shared pointer keeps
  // that storage alive until the parse has ended.
  const DataManager::Metadata metadata = data->getMetadata();
  const velm::Config config{DataManager::getFormat(m_clipPath), 0, metadata.rotation, quick, true, {0, 0}};
  auto parse = std::make_shared<ParseWorker>(m_velmManager, false, config, metadata);
  setWorker(kSlotParse, parse);
  const KvResult r = parse->run();
  if (KvFailed(r)) {
    {
      // The cause depends on the record count: with 0 records the clip simply has nothing to
      // parse, and the engine is not blamed whatever it reported.
      std::lock_guard<std::mutex> lock(m_statusMutex);
      m_lastError = metadata.rtMeta.count == 0 ? "the clip carries no per-frame metadata"
                                               : "the engine could not parse the clip's metadata";
      // Records the engine cannot read are the clip's fault; any other parse failure the engine's.
      m_engineFault = metadata.rtMeta.count != 0 && !m_velmManager->firstFailureBlamesClip();
    }
    if (!isCanceled()) setFailed(status::PARSE);
    return KV_E_FAIL;
  }
  updateTaskStatus(status::PARSE, TaskStatus::COMPLETED);
  m_isParsed = true;
  return r;
}

KvResult KvTamsaPlugin::checkSupport(bool quick) {
  if (isCanceled()) return KV_E_FAIL;
  updateTaskStatus(status::POST_PARSE_CHECK, TaskStatus::RUNNING);
  velm::Flag flag = 0;
  velm::Capability capability = 0;
  KvResult result = KV_OK;
  bool check = true;
  // The quick check runs before any parse and judges the clip by its first frame's record. The
  // full check asks the engine about the metadata it has parsed and also learns the capability
  // bits, which stay 0 in the quick case.
  if (quick) {
    std::shared_ptr<DataManager> data;
    {
      std::lock_guard<std::mutex> lock(m_statusMutex);
      data = m_dataManager;
    }
    if (data && m_velmManager) {
      const DataManager::Metadata m = data->getMetadata();
      // Without a first record the engine is not asked and the flag stays 0, so checkAbility()
      // switches off all corrections and the check ends as FAILED.
      if (m.rtMeta.count > 0 && m.rtMeta.frames) {
        const velm::Config config{DataManager::getFormat(m_clipPath), 0, 0, false, true, {0, 0}};
        bool engineFault = false;
        flag = m_velmManager->getSupportFlag(velm::kCorrectionBoth, config, m.nrtXml, m.nrtBinary, m.rtMeta.frames[0],
                                             &engineFault);
        // Written after each quick check that reaches the engine, so a later check that works
        // takes back the earlier report in engineProblem().
        m_supportRefused = engineFault;
        if (engineFault) return failSupportCheckInEngine();
      }
    }
  } else {
    result = m_velmManager ? m_velmManager->getValid(velm::kCorrectionBoth, flag, capability) : KV_E_FAIL;
    check = !KvFailed(result);
    if (!check) {
      LogLine(LOG_ERROR) << "checkSupport"
                         << " : "
                         << "m_velmManager->getValid() is failed";
      return failSupportCheckInEngine();
    }
  }
  if (check) checkAbility(*m_paramState, flag, capability, quick);
  bool usable = false;
  {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    usable = stabilizeSupported(*m_paramState) || breathingSupported(*m_paramState);
  }
  // One usable correction of the two is enough. With none the status is FAILED while the result
  // can still be KV_OK, so callers have to look at both.
  updateTaskStatus(status::POST_PARSE_CHECK, usable ? TaskStatus::COMPLETED : TaskStatus::FAILED);
  return result;
}

// An engine that cannot tell what the clip supports (the quick check before the analysis or the
// check after the parse) ends the analysis at once, as failed and as the engine's fault: the clip's
// metadata was never judged.
KvResult KvTamsaPlugin::failSupportCheckInEngine() {
  {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    // The lock is held during engineProblem(), which locks the same mutex only when an engine is
    // present. The hasEngine() test in front keeps that path out.
    m_lastError =
        hasEngine() ? "the stabilisation engine could not check which corrections the clip supports" : engineProblem();
    m_engineFault = true;
  }
  updateTaskStatus(status::POST_PARSE_CHECK, TaskStatus::FAILED);
  return KV_E_FAIL;
}

KvResult KvTamsaPlugin::checkAbility(CorrectionParamState& state, velm::Flag flag, velm::Capability capability,
                                     bool quick) {
  // The state is usually the shared m_paramState, so its fields change under the lock. The caller
  // must not hold it.
  std::lock_guard<std::mutex> lock(m_statusMutex);
  for (const CorrectionFields& c : kCorrections) {
    std::int32_t& meta = state.*c.metaStatus;
    // An exclusion by the quick check is final for later checks: if the quick check lacked D and
    // the full one reports it, D stays switched off. Only setParamState() with all set can write
    // another meta status over it.
    if ((flag & c.bit) && meta == status::META_EXCLUDED_QUICK) {
      state.*c.enable = false;
      state.*c.apply = false;
    } else if (flag & c.bit) {
      state.*c.enable = true;
      // Bit 2 matters only for corrections marked in the table. With capability 3, S and D become
      // NONGUARANTEED and H becomes SUPPORTED; with capability 1 all three become SUPPORTED.
      meta = c.takesNonGuaranteed && (capability & 2u) ? status::META_NONGUARANTEED : status::META_SUPPORTED;
    } else {
      if (quick) {
        // The quick check leaves its own mark instead of UNSUPPORTED, so that the later full check
        // can tell the two apart and keep the exclusion.
        meta = status::META_EXCLUDED_QUICK;
      } else if (meta != status::META_EXCLUDED_QUICK) {
        meta = status::META_UNSUPPORTED;
      }
      state.*c.enable = false;
      state.*c.apply = false;
    }
  }
  LogLine line(LOG_DEBUG);
  line << "checkAbility"
       << " flag: " << flag << ", capability: " << capability << "\n---------------MetaStatus-------------";
  for (const CorrectionFields& c : kCorrections) {
    const std::int32_t meta = state.*c.metaStatus;
    line << "\n" << c.letter << "_";
    if (c.letter == 'S') {
      line << (meta == status::META_SUPPORTED       ? "SUPPORTED"
               : meta == status::META_NONGUARANTEED ? "NONGUARANTEED"
                                                    : "UNSUPPORTED");
    } else {
      line << (meta == status::META_SUPPORTED ? "SUPPORTED" : "UNSUPPORTED");
    }
  }
  line << "\nEnabled features ";
  for (const CorrectionFields& c : kCorrections) {
    if (state.*c.enable) line << c.letter;
  }
  return KV_OK;
}

KvResult KvTamsaPlugin::analyze() {
  if (isCanceled()) return KV_E_FAIL;
  updateTaskStatus(status::ANALYZE, TaskStatus::RUNNING);
  CorrectionParamState state;
  {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    // Worked from a copy, so that the lock is free during the long engine tasks; cancel() and
    // progress() need it meanwhile.
    state = *m_paramState;
  }
  const velm::Flag enabled = enabledCorrections(state);
  const velm::Flag apply = applyFlags(state);
  if ((enabled & velm::kFlagStabilize) && stabilizeSupported(state)) {
    LogLine(LOG_DEBUG) << "analyze"
                       << " "
                       << "Run stabilize analysis";
    // The correction's own bit is added even when it is enabled but not applied, so its analysis
    // is ready if it is applied later.
    auto worker = std::make_shared<AnalyzeWorker>(m_velmManager, false, velm::kCorrectionStabilize,
                                                  velm::kTaskAnalyzeStabilize, apply | velm::kFlagStabilize);
    if (!runUnlessCanceled(kSlotAnalyzeStabilize, worker)) return KV_E_FAIL;
  }
  if ((enabled & velm::kFlagBreathing) && breathingSupported(state)) {
    LogLine(LOG_DEBUG) << "analyze"
                       << " "
                       << "Run breathing analysis";
    auto worker = std::make_shared<AnalyzeWorker>(m_velmManager, false, velm::kCorrectionBreathing,
                                                  velm::kTaskAnalyzeBreathing, apply | velm::kFlagBreathing);
    if (!runUnlessCanceled(kSlotAnalyzeBreathing, worker)) return KV_E_FAIL;
  }
  updateTaskStatus(status::ANALYZE, TaskStatus::COMPLETED);
  return KV_OK;
}

KvResult KvTamsaPlugin::calculate() {
  if (isCanceled()) return KV_E_FAIL;
  updateTaskStatus(status::CALCULATE, TaskStatus::RUNNING);
  CorrectionParamState state;
  {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    state = *m_paramState;
  }
  const velm::Flag enabled = enabledCorrections(state);
  const velm::Flag apply = applyFlags(state);
  const auto run = [&](Slot slot, velm::Correction correction, velm::Task task, velm::Flag flags) {
    auto worker = std::make_shared<CalculateWorker>(m_velmManager, false, correction, task,
                                                    velm::Info{flags, state.stabStrength});
    LogLine(LOG_DEBUG) << "calculate"
                       << " "
                       << "Run calculation: " << task;
    return runUnlessCanceled(slot, worker);
  };
  // Up to three calculations follow: stabilisation alone, breathing on top of stabilisation, and
  // breathing alone. With only one correction usable, only its own calculation runs.
  const bool stabilize = (enabled & velm::kFlagStabilize) && stabilizeSupported(state);
  const bool breathing = (enabled & velm::kFlagBreathing) && breathingSupported(state);
  // withCorrection() swaps the low two bits and keeps the rest: apply flags of 7 become 5 for this
  // run, and 6 for the breathing run below.
  if (stabilize && !run(kSlotCalculateStabilize, velm::kCorrectionStabilize, velm::kTaskCalculateStabilize,
                        withCorrection(apply, 1))) {
    return KV_E_FAIL;
  }
  // This run and the next use the same engine task and differ in their flags and slots.
  // isCompletedLocked() asks for the task, so it sees one status for both.
  if (stabilize && breathing &&
      !run(kSlotCalculateBoth, velm::kCorrectionBreathing, velm::kTaskCalculateBreathing, apply | 3)) {
    return KV_E_FAIL;
  }
  if (breathing && !run(kSlotCalculateBreathing, velm::kCorrectionBreathing, velm::kTaskCalculateBreathing,
                        withCorrection(apply, 2))) {
    return KV_E_FAIL;
  }
  updateTaskStatus(status::CALCULATE, TaskStatus::COMPLETED);
  // The recommended magnifications depend on the finished calculations, so they are fetched only
  // now. The returned copy is not needed, since the values are stored in the parameter state.
  getMagnifications();
  return KV_OK;
}

KvResult KvTamsaPlugin::save() {
  if (isCanceled() || !m_dataFileManager || !m_velmManager) return KV_E_FAIL;
  // A failed or unfinished analysis never replaces the clip's data file.
  if (isFailed() || !isCompleted()) {
    LogLine(LOG_ERROR) << "save"
                       << " "
                       << "the analysis is not completed: nothing is saved";
    return KV_E_FAIL;
  }
  const std::vector<std::uint8_t> analysis = m_velmManager->getAnalyzedData();
  // Has to come before the save, which writes over the very file that is kept here.
  keepReplacedDataFile();
  // The identity stored with the analysis is what loadStored() compares with the clip when the
  // file is opened again.
  const KvResult saved = m_dataFileManager->save(analysis, m_velmManager->getVersion(), clipIdentity());
  // The correction still applies in this session; only a later one must analyse the clip again.
  if (KvFailed(saved)) {
    LogLine(LOG_ERROR) << "save"
                       << " "
                       << (analysis.empty() ? "the engine gave no analysis to save"
                                            : "the analysis data file could not be written")
                       << ": the analysis of " << m_clipPath << " is not kept";
  }
  return saved;
}

KvTamsaPlugin::Magnificatoins KvTamsaPlugin::getMagnifications() {
  std::lock_guard<std::mutex> lock(m_statusMutex);
  if (!m_velmManager) return {};
  CorrectionParamState& s = *m_paramState;
  const bool stabilize = stabilizeRuns(s);
  const bool breathing = breathingRuns(s);
  const velm::Flag apply = applyFlags(s);
  const auto ask = [&](velm::Correction correction, velm::Flag flags, status::Magnification& target) {
    // Starts from the stored values and writes them back only after a successful answer, so a
    // refused request leaves the last good magnification.
    velm::Magnification m{target.val, target.min};
    if (KvFailed(m_velmManager->getRecommendation(correction, velm::Info{flags, s.stabStrength}, s.section.startFrame,
                                                  s.section.duration, m))) {
      return false;  // reported by the manager; the stored value stays
    }
    target = {m.value, m.minimum};
    return true;
  };
  if (stabilize && ask(velm::kCorrectionStabilize, withCorrection(apply, 1), s.stabilizeMagnification)) {
    // The cap applies to the recommended value and not to the minimum: 1.6 becomes 1.4285715,
    // while with horizon lock applied 1.6 stays.
    if (s.stabilizeMagnification.val > kMaxStabilizeMagnification && !s.horizonLockApply) {
      s.stabilizeMagnification.val = kMaxStabilizeMagnification;
    }
  }
  // Two breathing values are kept, with and without stabilisation. The first is asked for only
  // when both corrections run, otherwise it keeps its earlier value.
  if (stabilize && breathing) ask(velm::kCorrectionBreathing, apply | 3, s.breathingMagnification_SB);
  if (breathing) ask(velm::kCorrectionBreathing, withCorrection(apply, 2), s.breathingMagnification__B);
  LogLine(LOG_DEBUG) << "getMagnifications"
                     << " Stabilize: val " << s.stabilizeMagnification.val << " min " << s.stabilizeMagnification.min
                     << ", Breathing_SB: val " << s.breathingMagnification_SB.val << " min "
                     << s.breathingMagnification_SB.min << ", Breathing__B: val " << s.breathingMagnification__B.val
                     << " min " << s.breathingMagnification__B.min;
  return {s.stabilizeMagnification, s.breathingMagnification_SB, s.breathingMagnification__B};
}

bool KvTamsaPlugin::askNeeds(velm::Correction correction, bool& needsAnalysis, bool& needsCalculation) {
  CorrectionParamState state;
  {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    state = *m_paramState;
  }
  // A correction that is switched off counts as needing work, and so does a missing manager; both
  // output flags are then left as they were.
  if (!(enabledCorrections(state) & correction) || !m_velmManager) return true;
  const velm::Info info{withCorrection(applyFlags(state), correction), state.stabStrength};
  const bool analysis = m_velmManager->needsAnalysis(correction, info.flag);
  const bool calculation = m_velmManager->needsCalculation(correction, info);
  {
    // The two output references name fields of the shared parameter state, so they are written
    // under the lock, after the engine was asked without it.
    std::lock_guard<std::mutex> lock(m_statusMutex);
    needsAnalysis = analysis;
    needsCalculation = calculation;
  }
  LogLine(LOG_DEBUG) << "needsWork"
                     << " " << (correction == velm::kCorrectionStabilize ? "stabilize" : "brathing")
                     << " (needsAnalysis: " << analysis << ", needsCalculation: " << calculation << ")";
  return analysis || calculation;
}

bool KvTamsaPlugin::needsWork() {
  bool stabilize = false;
  bool breathing = false;
  {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    stabilize = stabilizeSupported(*m_paramState);
    breathing = breathingSupported(*m_paramState);
  }
  // Neither correction is supported: an analysis could give nothing, so none is asked for.
  if (!stabilize && !breathing) return false;
  {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    // The engine still holds the withdrawn results and would call them current. Until a quick
    // metadata read starts a new analysis, the answer therefore stays true.
    if (m_resultsWithdrawn) return true;
  }
  bool needs = false;
  if (stabilize) {
    // The call stands on the left of the || so that it runs in any case. With the operands
    // swapped, breathing would not be asked once stabilisation needs work, and its two flags would
    // go stale.
    needs = askNeeds(velm::kCorrectionStabilize, m_paramState->stabilizeNeedsAnalysis,
                     m_paramState->stabilizeNeedsCalculation) ||
            needs;
  }
  if (breathing) {
    needs = askNeeds(velm::kCorrectionBreathing, m_paramState->breathingNeedsAnalysis,
                     m_paramState->breathingNeedsCalculation) ||
            needs;
  }
  if (needs) return true;
  // Nothing is left to do, so the phase is set to COMPLETED, which getFrame() requires before it
  // hands out frames.
  m_phase = status::COMPLETED;
  LogLine(LOG_DEBUG) << "needsWork"
                     << " "
                     << "Need not work. VELM process is already completed.";
  return false;
}

bool KvTamsaPlugin::isWorking() const {
  const TaskPhase p = m_phase.load();
  // True only while a step is running. Between two steps, for example at READ_METADATA with status
  // COMPLETED, it is false although the road goes on, which is why holdsAnotherClip() also looks
  // at m_analysisRunning.
  return p >= status::PRE_PARSE_CHECK && p <= status::CALCULATE && m_status.load() == TaskStatus::RUNNING;
}

float KvTamsaPlugin::progress() {
  std::lock_guard<std::mutex> lock(m_statusMutex);
  const TaskPhase p = m_phase.load();
  const Workers workers = copyWorkers();
  const CorrectionParamState& s = *m_paramState;
  const bool stabilize = stabilizeRuns(s);
  const bool breathing = breathingRuns(s);
  const bool both = stabilize && breathing;
  float total = 0.0f;
  // The weights are 0.5 for reading, 0.2 each for parsing and analysing and 0.1 for calculating,
  // 1.0 in all. With the read at 100 and the parse at 50 the total is 50 + 10 = 60.
  if (p >= status::READ_METADATA) total = 0.5f * (m_dataManager ? m_dataManager->getProgress() : 0.0f);
  if (p >= status::PARSE) total += 0.2f * workerProgress(workers, kSlotParse);
  if (p >= status::ANALYZE) {
    float a = 0.0f;
    if (stabilize) a += workerProgress(workers, kSlotAnalyzeStabilize);
    if (breathing) a += workerProgress(workers, kSlotAnalyzeBreathing);
    // With two analyses their mean counts: 100 and 40 give 70, which adds 14 to the total.
    total += 0.2f * (both ? a * 0.5f : a * 1.0f);
  }
  if (p >= status::CALCULATE) {
    float c = 0.0f;
    if (stabilize) c += workerProgress(workers, kSlotCalculateStabilize);
    if (breathing) c += workerProgress(workers, kSlotCalculateBreathing);
    if (both) c += workerProgress(workers, kSlotCalculateBoth);
    // Both corrections together mean three calculations, so each counts for a third: 100, 100 and
    // 40 give about 80, which adds about 8.
    total += 0.1f * (both ? 0.333333f : 1.0f) * c;
  }
  LogLine(LOG_DEBUG) << "progress"
                     << " "
                     << "Total prog..." << total;
  return total;
}

KvResult KvTamsaPlugin::cancel() {
  std::lock_guard<std::mutex> lock(m_statusMutex);
  // The request stays set until a quick metadata read lifts it, so each later step of the road
  // refuses to start even if no engine task was running.
  m_isCancelRequested = true;
  if (m_dataManager) m_dataManager->cancel();
  for (const auto& [slot, worker] : copyWorkers()) {
    if (!worker || !m_velmManager) continue;
    // This asks the engine to stop the task and does not wait for the worker; the thread in run()
    // comes back on its own.
    const KvResult r = m_velmManager->cancel(worker->task());
    LogLine(LOG_INFO) << "cancel"
                      << " hr:" << r << " task:" << worker->task();
  }
  // Set directly, because updateTaskStatus() would lock the mutex that is already held here.
  m_phase = status::NONE;
  m_status = TaskStatus::NONE;
  return KV_OK;
}

void KvTamsaPlugin::withdrawResults() {
  // Comes before the lock below, since cancel() takes the same mutex.
  cancel();
  std::optional<ReplacedDataFile> replaced;
  {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    // A road cancelled before its end has not replaced what the engine held before it.
    if (!m_roadCompleted) return;
    m_resultsWithdrawn = true;
    replaced = std::move(m_replacedDataFile);
    // A moved-from optional still counts as holding a value, so it is reset to keep a second
    // withdrawal from writing the file again.
    m_replacedDataFile.reset();
  }
  // Nor is its data file kept: the one it replaced (or none) is the clip's again, through the data
  // file manager's rule, lock and whole-file write (a failed write leaves the saved file as it is).
  if (!m_dataFileManager || !replaced) return;
  // Two levels of empty are told apart: no replaced record at all returned above, while a record
  // without an analysis means that no file stood at the path, so the saved one is deleted.
  const std::optional<StoredAnalysis>& before = replaced->analysis;
  const KvResult put = before ? m_dataFileManager->saveToFile(before->version, before->bytes, before->identity)
                              : m_dataFileManager->deleteFile();
  if (KvFailed(put)) {
    LogLine(LOG_ERROR) << "withdrawResults"
                       << " the analysis data file of " << m_clipPath << " could not be put back";
  }
}

// Before a save: the data file that the save replaces, as the data file manager reads it (none when
// nothing stands at the path), for withdrawResults to put back. One that cannot be read is not
// kept, and then a withdrawal leaves the saved file alone.
void KvTamsaPlugin::keepReplacedDataFile() {
  std::optional<ReplacedDataFile> kept;
  if (m_dataFileManager) {
    std::optional<StoredAnalysis> stored = m_dataFileManager->loadIfPresent();
    // Three cases: no file is kept as a record without an analysis, a readable file is kept with
    // its bytes, and a file that yields no bytes leaves the record empty.
    if (!stored || !stored->bytes.empty()) kept = ReplacedDataFile{std::move(stored)};
  }
  std::lock_guard<std::mutex> lock(m_statusMutex);
  m_replacedDataFile = std::move(kept);
}

bool KvTamsaPlugin::isCanceledLocked(const Workers& workers) const {
  const TaskStatus s = m_status.load();
  // The caller holds m_statusMutex and passes its copy of the workers. A cancel counts wherever it
  // shows first: in the status, in one of the engine tasks or in the request flag.
  if (s == TaskStatus::CANCELED || s == TaskStatus::CANCELING) return true;
  for (const auto& [slot, worker] : workers) {
    if (worker && worker->isCanceledTask()) return true;
  }
  return m_isCancelRequested;
}

bool KvTamsaPlugin::isCanceled() {
  std::lock_guard<std::mutex> lock(m_statusMutex);
  return isCanceledLocked(copyWorkers());
}

bool KvTamsaPlugin::isFailed() {
  std::lock_guard<std::mutex> lock(m_statusMutex);
  // A worker's failure counts even when the status says otherwise, since the analysis and
  // calculation steps do not set FAILED for a task that failed.
  if (m_status.load() == TaskStatus::FAILED) return true;
  for (const auto& [slot, worker] : copyWorkers()) {
    if (worker && worker->isFailedTask()) return true;
  }
  return false;
}

bool KvTamsaPlugin::isCompleted() {
  std::lock_guard<std::mutex> lock(m_statusMutex);
  return isCompletedLocked();
}

bool KvTamsaPlugin::isCompletedLocked() {
  if (!m_velmManager) return false;
  const CorrectionParamState& s = *m_paramState;
  // Rolling shutter and lens distortion are carried out by the stabilisation calculation, so
  // either of them makes that task one that has to be completed.
  const bool stabilize = (s.stabilizeApply && s.stabilizeEnable) || (s.rollingShutterApply && s.rollingShutterEnable) ||
                         (s.stabilizeEnable && s.lensDistortionApply);
  const bool breathing = s.breathingApply && s.breathingEnable;
  // With no correction applied there is no task to wait for, and the answer is true.
  bool completed = true;
  if (stabilize)
    completed = m_velmManager->getTaskStatus(velm::kTaskCalculateStabilize, nullptr) == velm::kStatusCompleted;
  if (breathing) {
    completed =
        m_velmManager->getTaskStatus(velm::kTaskCalculateBreathing, nullptr) == velm::kStatusCompleted && completed;
  }
  return completed;
}

bool KvTamsaPlugin::isCorrectionsEnd() { return isCompleted() || isCanceled() || isFailed(); }

KvTamsaPlugin::Outcome KvTamsaPlugin::outcome() {
  // All parts are read under one lock, so the answer does not mix states from before and after a
  // change, as three separate calls could.
  std::lock_guard<std::mutex> lock(m_statusMutex);
  const TaskStatus s = m_status.load();
  bool failed = s == TaskStatus::FAILED;
  bool canceled = s == TaskStatus::CANCELED || s == TaskStatus::CANCELING || m_isCancelRequested;
  for (const auto& [slot, worker] : copyWorkers()) {
    if (!worker) continue;
    const velm::Status task = worker->getStatus();
    failed = failed || Worker::isFailedStatus(task);
    canceled = canceled || Worker::isCanceledStatus(task);
  }
  // A failure wins over a cancel, so an error that came before the user's stop is still reported.
  if (failed) return Outcome::Failed;
  if (canceled) return Outcome::Canceled;
  // The engine's tasks can be completed while the road is still saving; work() has to end before
  // the result counts as Completed.
  if (m_analysisRunning) return Outcome::Running;
  return isCompletedLocked() ? Outcome::Completed : Outcome::Running;
}

// ---- parameters, results and frames ----

velm::Flag KvTamsaPlugin::getSupportFlag(velm::Format format, velm::Data nrtXml, velm::Data nrtBinary,
                                         velm::Data rtMeta) {
  if (!m_velmManager) return 0;
  const velm::Config config{format, 0, 0, false, true, {0, 0}};
  bool engineFault = false;
  const velm::Flag flag =
      m_velmManager->getSupportFlag(velm::kCorrectionBoth, config, nrtXml, nrtBinary, rtMeta, &engineFault);
  // Written after each check, so an answer from the engine also clears an earlier refusal.
  m_supportRefused = engineFault;
  return flag;
}

velm::Flag KvTamsaPlugin::getSupportFlag(velm::Format format, const std::string& nrtXml,
                                         const std::vector<std::uint8_t>& nrtBinary,
                                         const std::vector<std::uint8_t>& rtMeta) {
  // The engine only reads the blocks.
  const auto block = [](const void* data, std::size_t size) {
    // The record's size has 32 bits; a larger block is cut to 4294967295 bytes instead of wrapping
    // round to a small number.
    return velm::Data{static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX)), 0, const_cast<void*>(data)};
  };
  return getSupportFlag(format, block(nrtXml.data(), nrtXml.size()), block(nrtBinary.data(), nrtBinary.size()),
                        block(rtMeta.data(), rtMeta.size()));
}

velm::Flag KvTamsaPlugin::getPreEnableMetaFlag(const std::string& clipPath) {
  if (utf8ToWstring(clipPath).empty()) return 0;
  // A local data manager is used, so checking a path leaves the metadata and identity of this
  // object's own clip alone. The result 0 covers a failed read as well as a clip without records.
  DataManager data;
  if (data.read(clipPath, true) != KV_OK) return 0;
  const DataManager::Metadata m = data.getMetadata();
  if (m.rtMeta.count == 0 || !m.rtMeta.frames) return 0;
  return getSupportFlag(DataManager::getFormat(clipPath), m.nrtXml, m.nrtBinary, m.rtMeta.frames[0]);
}

// Sets the low two bits for a single correction: a flag of 7 gives 5 for stabilisation and 6 for
// breathing. Another correction value, such as both together, gives 0.
velm::Flag KvTamsaPlugin::getFilteredFlag(velm::Correction correction, velm::Flag flag) {
  if (correction == velm::kCorrectionStabilize) return withCorrection(flag, 1);
  if (correction == velm::kCorrectionBreathing) return withCorrection(flag, 2);
  return 0;
}

void KvTamsaPlugin::setParamState(const std::shared_ptr<CorrectionParamState>& state, bool all) {
  const TaskPhase p = m_phase.load();
  // While the road is under way new parameters are dropped without a message, because its steps
  // read the state one after another and would otherwise work with different values.
  if ((p != status::NONE && p != status::COMPLETED) || !state) return;
  std::lock_guard<std::mutex> lock(m_statusMutex);
  // The caller may pass the object's own state, for which there is nothing to copy.
  if (state == m_paramState) return;
  {
    LogLine line(LOG_DEBUG);
    line << "setParamState"
         << " "
         << "Update m_paramState -> <";
    for (const CorrectionFields& c : kCorrections)
      line << ((*state).*c.enable ? c.letter : '_') << (c.letter == 'F' ? "" : " ");
    line << ">";
  }
  CorrectionParamState& s = *m_paramState;
  s.stabilizeApply = state->stabilizeApply;
  s.breathingApply = state->breathingApply;
  s.stabStrength = state->stabStrength;
  s.horizonLockApply = state->horizonLockApply;
  s.lensDistortionApply = state->lensDistortionApply;
  s.rollingShutterApply = state->rollingShutterApply;
  s.cameraworkOptimizationApply = state->cameraworkOptimizationApply;
  // Without all, only the user's choices above are taken over. The enable and meta status fields
  // are results of checkAbility() and are replaced only by a caller that brings a full state.
  if (all) {
    for (const CorrectionFields& c : kCorrections) {
      s.*c.enable = (*state).*c.enable;
      s.*c.metaStatus = (*state).*c.metaStatus;
    }
  }
}

void KvTamsaPlugin::setSection(status::Section section) {
  // Kept out while the road is under way, as in setParamState(). getMagnifications() passes the
  // section on when it asks for the recommended values.
  const TaskPhase p = m_phase.load();
  if (p != status::NONE && p != status::COMPLETED) return;
  std::lock_guard<std::mutex> lock(m_statusMutex);
  LogLine(LOG_DEBUG) << "setSection"
                     << " "
                     << "Update section -> " << section.startFrame << ", " << section.duration;
  m_paramState->section = section;
}

bool KvTamsaPlugin::setParamStabilize(bool apply, float magnification, float croppingFactor, std::int32_t strength,
                                      float manualRollAngle, bool horizonLock, bool lensDistortion, bool rollingShutter,
                                      bool cameraworkOptimization, bool allowBlackArea, std::int32_t startFrame,
                                      std::int32_t duration) {
  if (!m_velmManager || !m_velmManager->hasEngine()) return false;
  // The braces set all fields to zero first, so a field that is not assigned below reaches the
  // engine as zero and not as a random value.
  velm::StabilizeParam p{};
  p.apply = apply;
  p.magnification = magnification;
  p.croppingFactor = croppingFactor;
  p.strength = strength;
  p.horizonLock = horizonLock;
  p.lensDistortion = lensDistortion;
  p.rollingShutter = rollingShutter;
  p.cameraworkOptimization = cameraworkOptimization;
  p.allowBlackArea = allowBlackArea;
  p.sectionStart = startFrame;
  p.sectionDuration = duration;
  p.manualRollAngle = manualRollAngle;
  return !KvFailed(m_velmManager->setParam(velm::kCorrectionStabilize, &p));
}

bool KvTamsaPlugin::setParamBreathing(bool apply, float magnification) {
  if (!m_velmManager || !m_velmManager->hasEngine()) return false;
  velm::BreathingParam p{};
  p.apply = apply;
  p.magnification = magnification;
  return !KvFailed(m_velmManager->setParam(velm::kCorrectionBreathing, &p));
}

KvResult KvTamsaPlugin::getData(velm::DataType type, std::uint32_t first, std::uint32_t second,
                                std::vector<double>& out) {
  if (!m_velmManager) {
    LogLine(LOG_ERROR) << "getData"
                       << " "
                       << "m_velmManager is nullptr";
    return KV_E_FAIL;
  }
  std::vector<std::uint8_t> bytes;
  // Here 0 means success, so the result is compared directly and not passed through KvFailed().
  if (m_velmManager->getData(type, first, second, bytes) != 0) {
    LogLine(LOG_ERROR) << "getData"
                       << " "
                       << "the engine gave no data of type " << type;
    return KV_E_FAIL;
  }
  // Only whole values are taken: 20 bytes give 2 doubles and the last 4 bytes are dropped. The
  // copy with memcpy avoids reading doubles through a byte pointer.
  std::vector<double> series(bytes.size() / sizeof(double));
  if (!series.empty()) std::memcpy(series.data(), bytes.data(), series.size() * sizeof(double));
  std::lock_guard<std::mutex> lock(m_statusMutex);
  // The caller may pass the stored series itself as out. The copy is then skipped, and the move
  // below fills it.
  if (&out != &m_paramState->stabilizeGraphData) out = series;
  m_paramState->stabilizeGraphData = std::move(series);
  return KV_OK;
}

KvResult KvTamsaPlugin::getManualRollMagnification(float& out) {
  if (!m_velmManager) return KV_E_FAIL;
  std::vector<std::uint8_t> bytes;
  if (m_velmManager->getData(velm::kDataManualRollMagnification, 0, 0, bytes) != 0) {
    LogLine(LOG_ERROR) << "getManualRollMagnification"
                       << " "
                       << "the engine gave no magnification";
    return KV_E_FAIL;
  }
  // With fewer than 4 bytes out keeps its old value and the result is still KV_OK, so the caller
  // should set out beforehand.
  if (bytes.size() >= sizeof(float)) std::memcpy(&out, bytes.data(), sizeof(float));
  return KV_OK;
}

std::int32_t KvTamsaPlugin::getRotate() const {
  std::lock_guard<std::mutex> lock(m_statusMutex);
  return m_dataManager ? m_dataManager->getMetadata().rotation : 0;
}

std::int32_t KvTamsaPlugin::getClipDurationFrames() const {
  std::lock_guard<std::mutex> lock(m_statusMutex);
  // The frame count has 64 bits and the result 32: a count of 3000000000 is returned as 2147483647
  // instead of turning negative.
  return m_dataManager
             ? static_cast<std::int32_t>(std::min<std::uint64_t>(m_dataManager->getMetadata().frameCount, INT32_MAX))
             : 0;
}

KvResult KvTamsaPlugin::getFrame(velm::Image output, const velm::Image& input, std::uint32_t frame,
                                 velm::ImageConfig config) {
  if (!m_velmManager) {
    LogLine(LOG_ERROR) << "getFrame"
                       << " "
                       << "m_velmManager is nullptr";
    return KV_E_FAIL;
  }
  // The phase becomes COMPLETED at the end of the road, after a stored analysis was loaded, or
  // when needsWork() finds nothing to do.
  if (m_phase.load() != status::COMPLETED) {
    LogLine(LOG_ERROR) << "getFrame"
                       << " "
                       << "Not Completed";
    return KV_E_FAIL;
  }
  return m_velmManager->getFrame(output, input, frame, config);
}

KvResult KvTamsaPlugin::setDevice(velm::Device device) {
  bool keepRecord = false;
  if (device.kind == m_deviceKind &&
      (device.kind == velm::kDevicePluginVulkan || device.kind == velm::kDeviceHostVulkan) && device.record) {
    if (device.record->device == m_deviceRecord.device) return KV_OK;
    keepRecord = true;
  }
  if (m_velmManager) {
    // The old device is released before the new one is set up, so after a refusal the manager has
    // neither.
    m_velmManager->uninitializeDevice();
    const KvResult r = m_velmManager->initializeDevice(device);
    if (KvFailed(r)) {
      // A host may offer the same refused device again and again; it is logged once, until a
      // device has been accepted.
      if (!m_deviceRefused.exchange(true)) {
        LogLine(LOG_ERROR) << "setDevice"
                           << " : "
                           << "the engine refused the compute device";
      }
      return r;
    }
    m_deviceRefused = false;
  }
  // One further engine manager per device in use.
  const std::uint64_t key = deviceKey(device);
  if (key != m_deviceKey) {
    if (key != 0) {
      std::lock_guard<std::mutex> lock(g_devices.mutex);
      DeviceEntry& entry = deviceEntry(key);
      if (!entry.manager) {
        auto manager = velm_manager::createVelmManager();
        // A manager that cannot set up the device is not stored, so the entry is erased below and
        // no half-made manager is left for other objects to share.
        if (!KvFailed(manager->initializeDevice(device))) entry.manager = std::move(manager);
      }
      if (entry.manager) {
        ++entry.users;
      } else {
        eraseDeviceEntry(key);  // tried again on the next call
      }
    }
    // Called after the lock above has ended, because it locks the same mutex. The new device is
    // taken before the old one is given back.
    releaseDeviceKey(m_deviceKey);
    m_deviceKey = key;
    {
      std::lock_guard<std::mutex> lock(g_devices.mutex);
      // Without an entry this object counts as no user of the device. The key goes back to 0, so
      // the destructor has nothing to release and the next call compares as a change.
      if (key != 0 && !hasDeviceEntry(key)) m_deviceKey = 0;
    }
  }
  m_deviceKind = device.kind;
  m_deviceHandle = device.record;
  m_deviceRecord = keepRecord ? *device.record : velm::DeviceRecord{nullptr, nullptr, nullptr};
  return KV_OK;
}

bool KvTamsaPlugin::isDeviceSupported() {
  return arvo::vulkan::isSupportedVersion(VK_NULL_HANDLE) && arvo::vulkan::isSupported(VK_NULL_HANDLE);
}

}  // namespace tamsa_ofx
