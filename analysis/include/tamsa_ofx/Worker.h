// Workers of the engine's long tasks (the parse of a clip's metadata, an analysis, a calculation):
// a worker starts its task through the clip's engine manager and answers questions about it
// (status, end, failure, cancellation, progress) by asking the engine afresh each time. Workers
// start no thread and take no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "kv/KvResult.h"
#include "tamsa_ofx/DataManager.h"
#include "velm/VelmTypes.h"

namespace velm_manager {
class VelmManager;
}

namespace tamsa_ofx {

// How waitEndTask polls.
struct PollingSetting {
  std::function<void(float)> progressCallback = [](float) {};
  std::function<void(velm::Status)> statusCallback = [](velm::Status) {};
  std::int64_t pollIntervalMilliseconds = 10;
  std::int64_t pollLimitSeconds = 10;
};

class IWorker {
 public:
  virtual KvResult run() = 0;
  virtual KvResult cancel() = 0;
  virtual velm::Task task() const = 0;
  virtual bool isEndTask() = 0;
  virtual bool isFailedTask() = 0;
  virtual bool isCanceledTask() = 0;
  virtual velm::Status getStatus() = 0;
  virtual float progress() = 0;
  virtual std::int32_t reserved() = 0;

 protected:
  // Workers are owned through shared pointers to their own classes.
  ~IWorker() = default;
};

class Worker : public IWorker {
 public:
  // withAsync: hand the engine an asynchronous-task record (zero-filled) instead of none.
  Worker(std::shared_ptr<velm_manager::VelmManager> manager, bool withAsync, velm::Task task);
  virtual ~Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // The base worker starts nothing: 0.
  KvResult run() override;
  KvResult cancel() override;
  velm::Task task() const override { return m_task; }
  bool isEndTask() override;
  bool isFailedTask() override;
  bool isCanceledTask() override;
  // 6 (failed) without an engine.
  velm::Status getStatus() override;
  // -1 without an engine.
  float progress() override;
  std::int32_t reserved() override { return 0; }

  // Polls the task's status until it has ended (completed, cancelled or failed) and answers that
  // status; 6 when no engine is there or the poll limit is used up (the task is left running).
  velm::Status waitEndTask();

  KvResult setTask(velm::Task task);
  const PollingSetting& pollingSetting() const { return m_polling; }
  void setPollingSetting(PollingSetting setting) { m_polling = std::move(setting); }

  // The status table: ended is completed (3), cancelled (5) or failed (6); cancelled is
  // cancelling (4) or cancelled (5); failed is 6. Any other value (7 and above too) is none of them.
  static bool isEndStatus(velm::Status status);
  static bool isCanceledStatus(velm::Status status);
  static bool isFailedStatus(velm::Status status);

 protected:
  // The manager, its library and its engine object are all there.
  bool isReady() const;
  velm::Async* async() const { return m_async.get(); }

  std::shared_ptr<velm_manager::VelmManager> m_manager;
  velm::Task m_task;
  std::shared_ptr<velm::Async> m_async;
  PollingSetting m_polling;
};

class AnalyzeWorker final : public Worker {
 public:
  AnalyzeWorker(std::shared_ptr<velm_manager::VelmManager> manager, bool withAsync, velm::Correction correction,
                velm::Task task, velm::Flag flag);
  KvResult run() override;
  void setFlag(velm::Flag flag) { m_flag = flag; }

 private:
  velm::Correction m_correction;
  velm::Flag m_flag;
};

class CalculateWorker final : public Worker {
 public:
  CalculateWorker(std::shared_ptr<velm_manager::VelmManager> manager, bool withAsync, velm::Correction correction,
                  velm::Task task, velm::Info info);
  KvResult run() override;
  void setInfo(velm::Info info) { m_info = info; }

 private:
  velm::Correction m_correction;
  velm::Info m_info;
};

// The parse task (task number 0). The metadata records point into the clip's DataManager, which
// must outlive the parse.
class ParseWorker final : public Worker {
 public:
  ParseWorker(std::shared_ptr<velm_manager::VelmManager> manager, bool withAsync, const velm::Config& config,
              const DataManager::Metadata& metadata);
  KvResult run() override;

 private:
  velm::Config m_config;
  DataManager::Metadata m_metadata;
};

}  // namespace tamsa_ofx
