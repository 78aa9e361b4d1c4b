/*
 * Starts engine tasks on a shared VelmManager and follows them. A derived worker's run() hands its
 * stored arguments to the manager; the base class then cancels the task, reads its state and
 * progress, or polls it to an end. The status calls ask about m_task, not about what run()
 * started, so the two have to match. Without a manager or engine these calls report failure
 * instead of reaching the manager.
 */
#include "tamsa_ofx/Worker.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "velm_manager/VelmManager.h"

namespace tamsa_ofx {

Worker::Worker(std::shared_ptr<velm_manager::VelmManager> manager, bool withAsync, velm::Task task)
    : m_manager(std::move(manager)),
      m_task(task),
      m_async(withAsync ? std::make_shared<velm::Async>(velm::Async{{0, 0}}) : nullptr) {}

bool Worker::isReady() const { return m_manager && m_manager->hasEngine(); }

KvResult Worker::run() { return KV_OK; }

KvResult Worker::cancel() { return isReady() ? m_manager->cancel(m_task) : KV_E_FAIL; }

velm::Status Worker::getStatus() {
  if (!isReady()) return velm::kStatusFailed;
  float scratch = 0.0f;
  return m_manager->getTaskStatus(m_task, &scratch);
}

// With no engine getStatus() yields kStatusFailed, so the task counts as both ended and failed.
// Each of these three queries asks the manager anew, so two calls in a row may see different
// states.
bool Worker::isEndTask() { return isEndStatus(getStatus()); }

bool Worker::isFailedTask() { return isFailedStatus(getStatus()); }

bool Worker::isCanceledTask() { return isCanceledStatus(getStatus()); }

float Worker::progress() {
  if (!isReady()) return -1.0f;
  float progress = 0.0f;
  m_manager->getTaskStatus(m_task, &progress);
  return progress;
}

bool Worker::isEndStatus(velm::Status status) {
  return status == velm::kStatusCompleted || status == velm::kStatusCancelled || status == velm::kStatusFailed;
}

// Cancelling counts as cancelled here but not as an end in isEndStatus, so a task can be cancelled
// and still running.
bool Worker::isCanceledStatus(velm::Status status) {
  return status == velm::kStatusCancelling || status == velm::kStatusCancelled;
}

bool Worker::isFailedStatus(velm::Status status) { return status == velm::kStatusFailed; }

KvResult Worker::setTask(velm::Task task) {
  m_task = task;
  return KV_OK;
}

velm::Status Worker::waitEndTask() {
  if (!isReady()) return velm::kStatusFailed;
  // limit x 1000 / interval polls, at most 2^32 - 1; a setting below 1 ms polls once per
  // millisecond of the limit without sleeping, a negative limit not at all.
  const std::int64_t interval = m_polling.pollIntervalMilliseconds;
  // Capping the seconds at UINT64_MAX / 1000 keeps the multiplication from wrapping.
  const std::uint64_t limitMs =
      m_polling.pollLimitSeconds <= 0
          ? 0
          : std::min<std::uint64_t>(static_cast<std::uint64_t>(m_polling.pollLimitSeconds), UINT64_MAX / 1000) * 1000;
  // The divisor is at least 1, so a zero interval cannot divide by zero. 2 s at 500 ms gives 4
  // polls; 1 s at 1500 ms gives none.
  const std::uint64_t polls =
      std::min<std::uint64_t>(limitMs / static_cast<std::uint64_t>(std::max<std::int64_t>(interval, 1)), UINT32_MAX);
  velm::Status status = 0;
  float progress = 0.0f;
  for (std::uint64_t used = 0;; ++used) {
    // Tested before the limit, so the last permitted poll still counts. An end state is reported
    // after the sleep that follows its poll.
    if (isEndStatus(status)) {
      if (m_polling.statusCallback) m_polling.statusCallback(status);
      return status;
    }
    // Running out of polls returns failure without calling statusCallback and without cancelling
    // the task.
    if (used == polls) return velm::kStatusFailed;
    status = m_manager->getTaskStatus(m_task, &progress);
    if (m_polling.progressCallback) m_polling.progressCallback(progress);
    if (interval > 0) {
      // The sleep saturates at the largest count of nanoseconds.
      const auto maxMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds::max()).count();
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(interval, maxMs)));
    }
  }
}

AnalyzeWorker::AnalyzeWorker(std::shared_ptr<velm_manager::VelmManager> manager, bool withAsync,
                             velm::Correction correction, velm::Task task, velm::Flag flag)
    : Worker(std::move(manager), withAsync, task), m_correction(correction), m_flag(flag) {}

KvResult AnalyzeWorker::run() {
  if (!isReady()) return KV_E_FAIL;
  m_manager->needsAnalysis(m_correction, m_flag);  // asked first; the answer does not change the start
  return m_manager->analyze(m_correction, m_flag, async());
}

CalculateWorker::CalculateWorker(std::shared_ptr<velm_manager::VelmManager> manager, bool withAsync,
                                 velm::Correction correction, velm::Task task, velm::Info info)
    : Worker(std::move(manager), withAsync, task), m_correction(correction), m_info(info) {}

KvResult CalculateWorker::run() {
  if (!isReady()) return KV_E_FAIL;
  return m_manager->calculateRecommendation(m_correction, m_info, async());
}

// The task is fixed to kTaskParse, while the other two workers take theirs from the caller.
ParseWorker::ParseWorker(std::shared_ptr<velm_manager::VelmManager> manager, bool withAsync, const velm::Config& config,
                         const DataManager::Metadata& metadata)
    : Worker(std::move(manager), withAsync, velm::kTaskParse), m_config(config), m_metadata(metadata) {}

KvResult ParseWorker::run() {
  if (!isReady()) return KV_E_FAIL;
  return m_manager->parse(m_config, m_metadata, async());
}

}  // namespace tamsa_ofx
