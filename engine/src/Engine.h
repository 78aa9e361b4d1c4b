// The engine object behind createVelmMgr.
//
// parse runs on the calling thread; analyze and calculateRecommendation run on a worker thread of
// their own, and the call waits for the task to end unless an Async record is given (then it answers
// at once). Status, progress and cancel are answered from any thread while a task runs, and getFrame
// may run at the same time.
#pragma once

#include "Analysis.h"
#include "TestSettings.h"
#include "Warp.h"
#include "velm/VelmLib.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace velm_engine {

class VulkanFrames;
struct SavedAnalysis;

class Engine final : public velm::IVelmMgr {
 public:
  explicit Engine(TestSettings settings);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  velm::Result parse(const velm::Config& config, velm::Data nrtXml, velm::Data nrtBinary, velm::RtMeta rtMeta,
                     velm::Async* async) override;
  velm::Result getValid(velm::Correction correction, velm::Flag* flag, velm::Capability* capability) override;
  velm::Result fetchSections(velm::Correction correction, velm::Sections* sections) override;
  velm::Result reserved3() override;
  velm::Result reserved4() override;
  velm::Result needsAnalysis(velm::Correction correction, velm::Flag flag, bool* needs) override;
  velm::Result analyze(velm::Correction correction, velm::Flag flag, velm::Async* async) override;
  velm::Result needsCalculation(velm::Correction correction, velm::Info info, bool* needs) override;
  velm::Result calculateRecommendation(velm::Correction correction, velm::Info info, velm::Async* async) override;
  velm::Result getRecommendation(velm::Correction correction, velm::Info info, velm::Magnification* magnification,
                                 std::uint32_t start, std::uint32_t duration) override;
  velm::Result setParam(velm::Correction correction, const void* param) override;
  velm::Result reserved11() override;
  velm::Result initializeDevice(const velm::Device* device) override;
  velm::Result getFrame(velm::Image& output, velm::Image& input, std::uint32_t frame,
                        velm::ImageConfig config) override;
  velm::Result uninitializeDevice() override;
  velm::Result getTaskStatus(velm::Task task, velm::Status* status, float* progress) override;
  velm::Result cancel(velm::Task task) override;
  velm::Result load(const velm::Data* block) override;
  velm::Result save(velm::Data* block) override;
  velm::Result getData(velm::DataType type, std::uint32_t first, std::uint32_t second, velm::Data* block) override;

  // The transform getFrame applies to one frame of the given size.
  velm::Result frameTransform(std::uint32_t frame, std::uint32_t width, std::uint32_t height,
                              velm::ImageConfig rotation, WarpTransform& transform);

  const TestSettings& settings() const { return m_settings; }

 private:
  struct TaskSlot {
    std::mutex mutex;              // orders finishing against cancelling
    std::condition_variable wake;  // cancel requested, task ended
    std::atomic<velm::Status> status{velm::kStatusIdle};
    std::atomic<float> progress{0.0f};
    std::atomic<bool> cancelRequested{false};
    velm::Result result = velm::kOk;
    std::thread worker;
  };
  class TaskProgress;

  // The task body computes into its own storage and answers a result; `publish` stores it when the
  // task was neither cancelled nor failed.
  using Body = std::function<velm::Result(FrameProgress&)>;
  using Publish = std::function<void()>;
  velm::Result runTask(velm::Task task, Step step, Body body, Publish publish, velm::Async* async);
  velm::Result finishTask(TaskSlot& slot, velm::Result result, const Publish& publish);
  bool anyTaskBusy() const;
  static bool isBusy(velm::Status status);

  std::shared_ptr<const ParsedClip> clip() const;
  std::shared_ptr<const StabilizeCalc> findStabilize(CalcKey key) const;
  std::shared_ptr<const BreathingCalc> findBreathing(CalcKey key) const;
  velm::Result rebuild(SavedAnalysis& saved);
  velm::Result writeBlock(const std::vector<std::uint8_t>& bytes, velm::Data* block);
  // The magnification that hides the picture's edges in every frame of the section at once (at
  // least 1): the one enlargement a render adds to the parameters' when they ask for less, so
  // that all frames keep one zoom. Kept for the last settings and picture size asked about.
  double clipCoverScale(const std::shared_ptr<const StabilizeCalc>& calc, const velm::StabilizeParam& sp,
                        velm::ImageConfig rotation, std::uint32_t width, std::uint32_t height);

  const TestSettings m_settings;
  std::array<TaskSlot, velm::kTaskCount> m_tasks;
  std::mutex m_startMutex;  // task starts, parse and load

  mutable std::mutex m_stateMutex;  // everything below up to the frame mutex
  std::shared_ptr<const ParsedClip> m_clip;
  std::shared_ptr<const MotionPath> m_motion;
  std::shared_ptr<const std::vector<float>> m_zoom;
  std::vector<std::shared_ptr<const StabilizeCalc>> m_stabilizeCalcs;
  std::vector<std::shared_ptr<const BreathingCalc>> m_breathingCalcs;
  bool m_hasStabilizeParam = false;
  velm::StabilizeParam m_stabilizeParam{};
  bool m_hasBreathingParam = false;
  velm::BreathingParam m_breathingParam{};

  struct CoverKey {
    std::shared_ptr<const StabilizeCalc> calc;
    std::uint32_t width = 0, height = 0;
    velm::ImageConfig rotation = 0;
    float manualRollAngle = 0;
    std::int32_t sectionStart = 0, sectionDuration = 0;
    bool operator==(const CoverKey&) const = default;
  };
  std::mutex m_coverMutex;
  std::optional<std::pair<CoverKey, double>> m_cover;

  std::mutex m_frameMutex;  // the device and the buffers of getFrame
  std::unique_ptr<VulkanFrames> m_vulkan;
  std::vector<std::uint8_t> m_scratch;  // host-frame mode: input copy when input and output overlap
};

}  // namespace velm_engine
