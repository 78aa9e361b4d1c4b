/*
 * Runs the correction pipeline behind the library's interface: parse stores a clip, analyze
 * derives motion or zoom from it, calculateRecommendation stores results per setting, and getFrame
 * warps a picture with them. Analysis and calculation run on a worker thread per task slot, parse
 * on the calling thread. Results are immutable objects behind shared pointers, swapped under
 * m_stateMutex, so readers copy the pointers and work without the lock. m_startMutex decides which
 * task may start, a slot's mutex guards its ending and cancelling, and m_frameMutex guards the
 * device and the scratch buffer. Calls made before their prerequisite exists end in kErrState.
 */
#include "Engine.h"

#include "Limits.h"
#include "SavedAnalysis.h"
#include "VulkanFrames.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

namespace velm_engine {
namespace {

using namespace velm;

// Wraps the body of an interface method so that an exception, such as a failed allocation, becomes
// a result code. Locks held in the body are released by unwinding before the code is returned.
template <typename F>
Result guarded(F&& f) {
  try {
    return f();
  } catch (...) {  // nothing may leave the library
    return kErrFailed;
  }
}

// -1 is accepted as a rotation the clip does not state; frameTransform later treats it as 0.
bool validRotation(std::int32_t rotation) {
  return rotation == -1 || rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270;
}

// An empty block may have a null pointer, but a block with a size must point to something.
bool validBlock(const Data& block, std::uint32_t limit) {
  return block.size <= limit && (block.size == 0 || block.data);
}

bool validCorrection(Correction c) { return c == kCorrectionStabilize || c == kCorrectionBreathing; }

// Both ranges are half-open, so bytes 0 to 99 and a range starting at 100 do not overlap. The
// addresses are compared as integers because ordering pointers into unrelated buffers is not
// defined by the language.
bool overlaps(const void* a, std::size_t aBytes, const void* b, std::size_t bBytes) {
  auto pa = reinterpret_cast<std::uintptr_t>(a), pb = reinterpret_cast<std::uintptr_t>(b);
  return pa < pb + bBytes && pb < pa + aBytes;
}

// Rebuilds the flag from the stored parameters so that stabilizeKey and breathingKey give the same
// key as the calculation made for these settings. The stabilise bit is set regardless of p.apply;
// callers decide whether stabilisation is on.
Flag paramFlag(const StabilizeParam& p) {
  return kFlagStabilize | (p.horizonLock ? kFlagHorizonLock : 0) |
         (p.cameraworkOptimization ? kFlagCameraworkOptimization : 0);
}

}  // namespace

// Connects the frame loops to a task slot: it publishes their progress and turns a cancel request,
// or a failure set in the test settings, into a stop. It holds references, so the settings and the
// slot must outlive the loop.
class Engine::TaskProgress final : public FrameProgress {
 public:
  TaskProgress(const TestSettings& settings, TaskSlot& slot, Step step)
      : m_settings(settings), m_slot(slot), m_step(step) {}

  bool frameDone(std::uint64_t done, std::uint64_t total) override {
    const double percent = total ? 100.0 * double(done) / double(total) : 100.0;
    float reported = static_cast<float>(percent);
    if (const std::uint32_t steps = m_settings.progressSteps) {
      // Integer division rounds progress down to whole steps: with 4 steps, 37 of 100 frames gives
      // 148 / 100 = 1 and reports 25 percent. The failure test below still uses the exact
      // percentage.
      reported = static_cast<float>(double(done * steps / total) * 100.0 / steps);
    }
    m_slot.progress.store(reported);
    if (m_settings.fails(m_step) && percent >= m_settings.failAtPercent) {
      stopReason = kErrFault;
      return false;
    }
    if (const std::uint32_t slow = m_settings.slowFor(m_step)) {
      std::unique_lock lock(m_slot.mutex);
      // The delay is a wait on the slot's condition, not a sleep, so a cancel request or the
      // destructor ends it at once. The lock is released before the next frame is worked on.
      m_slot.wake.wait_for(lock, std::chrono::milliseconds(slow), [&] { return m_slot.cancelRequested.load(); });
    }
    if (m_slot.cancelRequested.load()) {
      stopReason = kErrCancelled;
      return false;
    }
    return true;
  }

 private:
  const TestSettings& m_settings;
  TaskSlot& m_slot;
  Step m_step;
};

Engine::Engine(TestSettings settings) : m_settings(std::move(settings)) {}

// All slots are told to stop before any is joined, so the workers wind down at the same time
// instead of one after another. The joins must come before the members go away, because the
// workers use this and its slots until finishTask returns.
Engine::~Engine() {
  for (TaskSlot& slot : m_tasks) {
    std::lock_guard lock(slot.mutex);
    // The flag is set under the slot's mutex so that a worker cannot test it, find it false and
    // then miss the notification before it starts to wait.
    slot.cancelRequested = true;
    slot.wake.notify_all();
  }
  for (TaskSlot& slot : m_tasks) {
    if (slot.worker.joinable()) slot.worker.join();
  }
  std::lock_guard lock(m_frameMutex);
  m_vulkan.reset();
}

// A cancelling task still counts as busy: its worker runs on until the next frameDone and
// finishTask, and starting another run in the slot before that would collide with it.
bool Engine::isBusy(Status status) {
  return status == kStatusStarting || status == kStatusRunning || status == kStatusCancelling;
}

bool Engine::anyTaskBusy() const {
  return std::any_of(m_tasks.begin(), m_tasks.end(), [](const TaskSlot& s) { return isBusy(s.status.load()); });
}

// Ends a run in one step under the slot's mutex: it settles the result, publishes it and sets the
// final status. As cancel takes the same mutex, a request either arrives first and nothing is
// published, or finds the task no longer running and changes nothing. The publish callbacks take
// m_stateMutex while this mutex is held, so code that takes a slot's mutex while holding
// m_stateMutex could deadlock.
Result Engine::finishTask(TaskSlot& slot, Result result, const Publish& publish) {
  std::lock_guard lock(slot.mutex);
  if (result == kOk && slot.cancelRequested.load()) result = kErrCancelled;
  if (result == kOk && publish) {
    try {
      publish();
    } catch (...) {
      // A publish that throws, for instance when a list cannot grow, ends the task as failed
      // rather than completed.
      result = kErrFailed;
    }
  }
  slot.result = result;
  if (result == kOk) {
    slot.progress = 100.0f;
    slot.status = kStatusCompleted;
  } else {
    slot.status = result == kErrCancelled ? kStatusCancelled : kStatusFailed;
  }
  slot.wake.notify_all();
  return result;
}

// Starts body on the slot's thread and has finishTask call publish if it succeeds. With async set
// it returns as soon as the thread exists and the outcome is read through getTaskStatus; without
// it the caller waits and receives the task's own result.
Result Engine::runTask(Task task, Step step, Body body, Publish publish, Async* async) {
  TaskSlot& slot = m_tasks[task];
  {
    std::lock_guard start(m_startMutex);
    // A task is refused while its own slot or a parse is busy, but other slots may run beside it.
    // Parse in turn refuses to start while any slot is busy, so the clip is not replaced under a
    // running worker.
    if (isBusy(slot.status) || isBusy(m_tasks[kTaskParse].status)) return kErrBusy;
    // Assigning a new thread to a std::thread that is still joinable would terminate the program,
    // so this join has to precede the assignment below.
    if (slot.worker.joinable()) slot.worker.join();  // the previous run has ended
    slot.cancelRequested = false;
    slot.progress = 0.0f;
    slot.status = kStatusStarting;
    try {
      slot.worker = std::thread([this, &slot, step, body = std::move(body), publish = std::move(publish)] {
        Status expected = kStatusStarting;
        // The exchange moves on only from starting. If cancel has already set cancelling, that
        // status stays and the first frameDone stops the run.
        slot.status.compare_exchange_strong(expected, kStatusRunning);
        TaskProgress progress(m_settings, slot, step);
        Result result;
        try {
          result = body(progress);
        } catch (...) {
          result = kErrFailed;
        }
        finishTask(slot, result, publish);
      });
    } catch (...) {
      // Without a thread nobody else would end this run, and the slot would stay at starting and
      // refuse later tasks as busy.
      finishTask(slot, kErrFailed, nullptr);
      return kErrFailed;
    }
  }
  if (async) return kOk;
  // The wait happens after m_startMutex is released, so other threads can start tasks in other
  // slots meanwhile. Waiting on the status rather than on the notification alone covers a worker
  // that finished before this point.
  std::unique_lock lock(slot.mutex);
  slot.wake.wait(lock, [&] { return !isBusy(slot.status.load()); });
  return slot.result;
}

// The returned pointer keeps the clip alive for the caller even if a later parse or load replaces
// m_clip.
std::shared_ptr<const ParsedClip> Engine::clip() const {
  std::lock_guard lock(m_stateMutex);
  return m_clip;
}

// Keys are compared exactly, so callers must pass one made by stabilizeKey, which drops the flag
// bits that do not change the result.
std::shared_ptr<const StabilizeCalc> Engine::findStabilize(CalcKey key) const {
  std::lock_guard lock(m_stateMutex);
  for (const auto& calc : m_stabilizeCalcs) {
    if (calc->key == key) return calc;
  }
  return nullptr;
}

std::shared_ptr<const BreathingCalc> Engine::findBreathing(CalcKey key) const {
  std::lock_guard lock(m_stateMutex);
  for (const auto& calc : m_breathingCalcs) {
    if (calc->key == key) return calc;
  }
  return nullptr;
}

// Stores calc as the newest entry. An entry with the same key is removed first, so keys stay
// unique and a recalculation does not push out another setting; if the list is still full, the
// entry at the front, the oldest, goes. getData relies on the newest being at the back.
template <typename T>
static void keep(std::vector<std::shared_ptr<const T>>& list, std::shared_ptr<const T> calc) {
  std::erase_if(list, [&](const auto& c) { return c->key == calc->key; });
  if (list.size() >= kMaxStoredCalculations) list.erase(list.begin());
  list.push_back(std::move(calc));
}

// Runs on the calling thread and ignores the Async argument, but uses its slot like the other
// tasks, so getTaskStatus and cancel work from another thread. The new clip is built aside and
// replaces the old one only on success; a failed parse leaves the earlier clip and its results in
// place.
Result Engine::parse(const Config& config, Data nrtXml, Data nrtBinary, RtMeta rtMeta, Async*) {
  return guarded([&]() -> Result {
    TaskSlot& slot = m_tasks[kTaskParse];
    {
      std::lock_guard start(m_startMutex);
      if (anyTaskBusy()) return kErrBusy;
      if (slot.worker.joinable()) slot.worker.join();
      slot.cancelRequested = false;
      slot.progress = 0.0f;
      // Once the status is running, runTask refuses new tasks, which is why m_startMutex need not
      // be held during the parse itself.
      slot.status = kStatusRunning;
    }
    auto parsed = std::make_shared<ParsedClip>();
    auto body = [&]() -> Result {
      // The arguments are checked inside the body rather than before the slot is taken, so a bad
      // argument also ends the task with the status failed.
      if (config.format > kFormatOther || !validRotation(config.rotation)) return kErrInvalidArg;
      if (rtMeta.count == 0) return kErrNoData;
      if (rtMeta.count > kMaxFrames || !rtMeta.frames) return kErrInvalidArg;
      if (!validBlock(nrtXml, kMaxNrtXmlBytes) || !validBlock(nrtBinary, kMaxNrtBinaryBytes)) return kErrInvalidArg;
      parsed->format = config.format;
      parsed->rotation = config.rotation;
      parsed->quickCheck = config.quickCheck;
      if (nrtXml.size) parsed->nrtXml.assign(static_cast<const char*>(nrtXml.data), nrtXml.size);
      if (nrtBinary.size) {
        auto* p = static_cast<const std::uint8_t*>(nrtBinary.data);
        parsed->nrtBinary.assign(p, p + nrtBinary.size);
      }
      const std::uint32_t n = rtMeta.count;
      parsed->frames.resize(n);
      std::vector<std::uint8_t> scratch;
      std::uint32_t nonEmpty = 0, malformed = 0;
      TaskProgress progress(m_settings, slot, Step::Parse);
      for (std::uint32_t i = 0; i < n; ++i) {
        const Data& record = rtMeta.frames[i];
        if (record.size > kMaxFrameRecordBytes || (record.size && !record.data)) return kErrInvalidArg;
        if (record.size) ++nonEmpty;
        if (!readFrameRecord(config.format, static_cast<const std::uint8_t*>(record.data), record.size,
                             parsed->frames[i], scratch)) {
          ++malformed;
        }
        if (!progress.frameDone(i + 1, n)) return progress.stopReason;
      }
      // Single unreadable records are tolerated. Of 10 records with 4 empty, 6 malformed ones fail
      // the clip and 5 do not; a clip whose records are all empty passes as one without data.
      if (nonEmpty > 0 && malformed == nonEmpty) return kErrInvalidData;
      // The counts must be taken before publishing, since the clip is shared as const from then
      // on.
      parsed->summarize();
      return kOk;
    };
    Result result;
    try {
      result = body();
    } catch (...) {
      result = kErrFailed;
    }
    // The clip is replaced and everything derived from the old one is dropped under one lock, so
    // no reader sees a new clip with old motion, zoom or calculations. The later tasks return to
    // idle to match; none of them can be running here.
    return finishTask(slot, result, [&] {
      std::lock_guard lock(m_stateMutex);
      m_clip = parsed;
      m_motion.reset();
      m_zoom.reset();
      m_stabilizeCalcs.clear();
      m_breathingCalcs.clear();
      for (Task t = kTaskAnalyzeStabilize; t < kTaskCount; ++t) {
        m_tasks[t].status = kStatusIdle;
        m_tasks[t].progress = 0.0f;
      }
    });
  });
}

Result Engine::getValid(Correction correction, Flag* flag, Capability* capability) {
  return guarded([&]() -> Result {
    if (m_settings.fails(Step::GetValid)) return kErrFault;
    if (!flag || !capability || (!validCorrection(correction) && correction != kCorrectionBoth)) {
      return kErrInvalidArg;
    }
    auto parsed = clip();
    if (!parsed) return kErrState;
    Support support = supportOf(*parsed, correction);
    *flag = support.flag;
    *capability = support.capability;
    return kOk;
  });
}

// Lists runs of consecutive frames that support the same corrections. With null entries it only
// reports the count, so a caller can ask for the size first and then call again with room for the
// list.
Result Engine::fetchSections(Correction correction, Sections* sections) {
  return guarded([&]() -> Result {
    if (!sections || (!validCorrection(correction) && correction != kCorrectionBoth)) return kErrInvalidArg;
    auto parsed = clip();
    if (!parsed) return kErrState;
    auto flagsOf = [&](const FrameSample& f) {
      Flag flag = 0;
      if (correction != kCorrectionBreathing && (f.flags & FrameSample::kMotion)) {
        flag |= kFlagStabilize | kFlagHorizonLock | kFlagCameraworkOptimization;
      }
      if (correction != kCorrectionStabilize && (f.flags & FrameSample::kLens)) flag |= kFlagBreathing;
      return flag;
    };
    // Runs of frames whose metadata supports the same corrections.
    std::uint32_t count = 0;
    const std::uint32_t n = parsed->frameCount();
    for (std::uint32_t i = 0, start = 0; i <= n; ++i) {
      // A run closes when the flags differ from those of its first frame, and i == n closes the
      // last one. Flags A A 0 B over 4 frames give {0, 2, A} and {3, 1, B}; the run without
      // support is left out.
      if (i == n || (i > start && flagsOf(parsed->frames[i]) != flagsOf(parsed->frames[start]))) {
        const Flag flag = flagsOf(parsed->frames[start]);
        if (flag) {
          if (sections->entries && count < sections->count) sections->entries[count] = {{start, i - start, flag}};
          ++count;
        }
        start = i;
      }
    }
    const bool fits = sections->entries && sections->count >= count;
    const bool asked = sections->entries != nullptr;
    // The full count is written even when the array is too short. In that case the entries that
    // fit have been filled and the result is kErrInvalidArg.
    sections->count = count;
    return !asked || fits ? kOk : kErrInvalidArg;
  });
}

Result Engine::reserved3() { return kErrNotImplemented; }
Result Engine::reserved4() { return kErrNotImplemented; }
Result Engine::reserved11() { return kErrNotImplemented; }

// Answers from the stored motion and zoom alone; the flag plays no part. For both corrections one
// missing analysis is enough to need it. Without a clip the answer is set to true although the
// call returns kErrState.
Result Engine::needsAnalysis(Correction correction, Flag, bool* needs) {
  return guarded([&]() -> Result {
    if (!needs || (!validCorrection(correction) && correction != kCorrectionBoth)) return kErrInvalidArg;
    std::lock_guard lock(m_stateMutex);
    *needs = true;
    if (!m_clip) return kErrState;
    const bool stabilize = correction != kCorrectionBreathing && !m_motion;
    const bool breathing = correction != kCorrectionStabilize && !m_zoom;
    *needs = stabilize || breathing;
    return kOk;
  });
}

// Looks for a stored calculation under the same key that calculateRecommendation would use, so
// changing a setting that is not in the key needs no new run. Both corrections at once are
// refused, as each has its own key and list.
Result Engine::needsCalculation(Correction correction, Info info, bool* needs) {
  return guarded([&]() -> Result {
    if (!needs || !validCorrection(correction) || info.strength < 0 || info.strength > 100) return kErrInvalidArg;
    *needs = true;
    if (!clip()) return kErrState;
    *needs = correction == kCorrectionStabilize ? !findStabilize(stabilizeKey(info.flag, info.strength))
                                                : !findBreathing(breathingKey(info.flag, info.strength));
    return kOk;
  });
}

// The worker fills an object that only its two lambdas share, and the engine sees it when publish
// stores it. A missing clip is reported from inside the task, so the slot also ends as failed.
Result Engine::analyze(Correction correction, Flag, Async* async) {
  return guarded([&]() -> Result {
    if (!validCorrection(correction)) return kErrInvalidArg;
    auto parsed = clip();
    if (correction == kCorrectionStabilize) {
      auto path = std::make_shared<MotionPath>();
      return runTask(
          kTaskAnalyzeStabilize, Step::Analyze,
          [parsed, path](FrameProgress& progress) {
            return parsed ? analyzeStabilize(*parsed, progress, *path) : kErrState;
          },
          [this, parsed, path] {
            std::lock_guard lock(m_stateMutex);
            // A parse or load may have replaced the clip between the copy taken above and the
            // start of the task; motion from the old clip must not be attached to the new one.
            if (m_clip != parsed) return;
            m_motion = path;
            // The stored stabilisation results were computed from the previous motion path.
            // Breathing results go only where their key includes stabilisation; those for
            // breathing alone stay.
            m_stabilizeCalcs.clear();
            std::erase_if(m_breathingCalcs, [](const auto& c) { return (c->key.flag & kFlagStabilize) != 0; });
          },
          async);
    }
    auto zoom = std::make_shared<std::vector<float>>();
    return runTask(
        kTaskAnalyzeBreathing, Step::Analyze,
        [parsed, zoom](FrameProgress& progress) {
          return parsed ? analyzeBreathing(*parsed, progress, *zoom) : kErrState;
        },
        [this, parsed, zoom] {
          std::lock_guard lock(m_stateMutex);
          if (m_clip != parsed) return;
          m_zoom = zoom;
          m_breathingCalcs.clear();
        },
        async);
  });
}

// Takes clip, motion and zoom under one lock so that they belong together, then calculates from
// these copies. A missing analysis makes the task fail with kErrState.
Result Engine::calculateRecommendation(Correction correction, Info info, Async* async) {
  return guarded([&]() -> Result {
    if (!validCorrection(correction) || info.strength < 0 || info.strength > 100) return kErrInvalidArg;
    std::shared_ptr<const ParsedClip> parsed;
    std::shared_ptr<const MotionPath> motion;
    std::shared_ptr<const std::vector<float>> zoom;
    {
      std::lock_guard lock(m_stateMutex);
      parsed = m_clip;
      motion = m_motion;
      zoom = m_zoom;
    }
    if (correction == kCorrectionStabilize) {
      auto calc = std::make_shared<StabilizeCalc>();
      const CalcKey key = stabilizeKey(info.flag, info.strength);
      return runTask(
          kTaskCalculateStabilize, Step::Calculate,
          [parsed, motion, calc, key](FrameProgress& progress) {
            return parsed && motion ? calculateStabilize(*parsed, *motion, key, progress, *calc) : kErrState;
          },
          [this, motion, calc] {
            std::lock_guard lock(m_stateMutex);
            // An analysis has its own slot and can replace m_motion while this calculation runs.
            // The result is kept only if the path it was computed from is still the current one.
            // The template argument is spelled out because the pointer to a non-const calculation
            // has to convert to the list's const type.
            if (m_motion == motion) keep<StabilizeCalc>(m_stabilizeCalcs, calc);
          },
          async);
    }
    const CalcKey key = breathingKey(info.flag, info.strength);
    auto calc = std::make_shared<BreathingCalc>();
    return runTask(
        kTaskCalculateBreathing, Step::Calculate,
        [zoom, calc, key](FrameProgress& progress) {
          return zoom ? calculateBreathing(*zoom, key, progress, *calc) : kErrState;
        },
        [this, zoom, calc] {
          std::lock_guard lock(m_stateMutex);
          if (m_zoom == zoom) keep<BreathingCalc>(m_breathingCalcs, calc);
        },
        async);
  });
}

// Needs a finished calculation for exactly these settings and starts none itself. The caller's
// magnification is written only on success.
Result Engine::getRecommendation(Correction correction, Info info, Magnification* magnification, std::uint32_t start,
                                 std::uint32_t duration) {
  return guarded([&]() -> Result {
    if (m_settings.fails(Step::Recommendation)) return kErrFault;
    if (!magnification || !validCorrection(correction)) return kErrInvalidArg;
    Magnification result{};
    Result r;
    if (correction == kCorrectionStabilize) {
      auto calc = findStabilize(stabilizeKey(info.flag, info.strength));
      if (!calc) return kErrState;
      r = recommend(calc->correction.required, start, duration, result);
    } else {
      auto calc = findBreathing(breathingKey(info.flag, info.strength));
      if (!calc) return kErrState;
      r = recommend(calc->combined, start, duration, result);
    }
    if (r == kOk) *magnification = result;
    return r;
  });
}

// The correction decides which structure param must point to. The values are checked on a local
// copy, so a refused call leaves the earlier parameters in force.
Result Engine::setParam(Correction correction, const void* param) {
  return guarded([&]() -> Result {
    if (m_settings.fails(Step::SetParam)) return kErrFault;
    if (!param || !validCorrection(correction)) return kErrInvalidArg;
    // The finite check comes first because a NaN or an infinity must not reach the transform.
    auto inRange = [](float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; };
    if (correction == kCorrectionStabilize) {
      StabilizeParam p;
      // Copying the bytes avoids relying on the alignment of the caller's pointer.
      std::memcpy(&p, param, sizeof p);
      if (!inRange(p.magnification, 0.1f, 10.0f) || !inRange(p.croppingFactor, 0.0f, 10.0f) || p.strength < 0 ||
          p.strength > 100 || p.sectionStart < 0 || p.sectionDuration < 0 ||
          !inRange(p.manualRollAngle, -180.0f, 180.0f)) {
        return kErrInvalidArg;
      }
      std::lock_guard lock(m_stateMutex);
      m_stabilizeParam = p;
      m_hasStabilizeParam = true;
    } else {
      BreathingParam p;
      std::memcpy(&p, param, sizeof p);
      if (!inRange(p.magnification, 0.1f, 10.0f)) return kErrInvalidArg;
      std::lock_guard lock(m_stateMutex);
      m_breathingParam = p;
      m_hasBreathingParam = true;
    }
    return kOk;
  });
}

namespace {

// The frame's stabilising turn (degrees, returned) and its shift before magnification (pixels, in
// ux and uy) in a picture of w x h shown at `rotation`, the manual roll of horizon lock included.
// Frames outside the marked section are not moved.
double pictureCorrection(const StabilizeCalc& calc, const StabilizeParam& sp, std::uint32_t frame, ImageConfig rotation,
                         double w, double h, double& ux, double& uy) {
  // A duration of 0 means the whole clip. Otherwise start 100 with duration 50 covers frames 100
  // to 149; the sum is 64-bit because two large 32-bit values could overflow. The frame must lie
  // within the calculation's series, which the callers check.
  const bool inSection =
      sp.sectionDuration == 0 || (std::int64_t(frame) >= sp.sectionStart &&
                                  std::int64_t(frame) < std::int64_t(sp.sectionStart) + sp.sectionDuration);
  double angle = 0, sx = 0, sy = 0;
  if (inSection) {
    angle = calc.correction.angle[frame];
    sx = calc.correction.tx[frame];
    sy = calc.correction.ty[frame];
  }
  // The displacement is measured in the camera's orientation; turn it with the clip.
  const bool sideways = rotation == 90 || rotation == 270;
  // The stored shift is a fraction of the camera's picture, whose width is the shown height when
  // the clip lies sideways. At 90 degrees in a 1080 x 1920 picture, sx = 0.01 gives vx = 19.2
  // pixels, which the switch below turns into uy = 19.2.
  const double vx = sx * (sideways ? h : w), vy = sy * (sideways ? w : h);
  ux = uy = 0;
  switch (rotation) {
    case 0: ux = vx, uy = vy; break;
    case 90: ux = -vy, uy = vx; break;
    case 180: ux = -vx, uy = -vy; break;
    case 270: ux = vy, uy = -vx; break;
  }
  if (sp.horizonLock && sp.manualRollAngle != 0) {
    // The whole corrected picture turns by the manual angle about the centre, its shift with it.
    const double a = double(sp.manualRollAngle) * std::numbers::pi / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    // Both components are computed from the old ux and uy before either is overwritten. A manual
    // angle of 90 degrees turns a shift of (10, 0) into (0, 10).
    const double rx = c * ux - s * uy, ry = s * ux + c * uy;
    ux = rx, uy = ry;
    angle += sp.manualRollAngle;
  }
  return angle;
}

}  // namespace

// Finds the one scale that covers the picture's edges over all corrected frames. The first request
// for a setting walks the whole section and later ones take the stored value; the mutex is held
// throughout, so simultaneous requests do not repeat the walk.
double Engine::clipCoverScale(const std::shared_ptr<const StabilizeCalc>& calc, const StabilizeParam& sp,
                              ImageConfig rotation, std::uint32_t width, std::uint32_t height) {
  std::lock_guard lock(m_coverMutex);
  // The key holds every input of the loop below, and a new input to pictureCorrection has to be
  // added here or a stale scale would be returned. The manual angle counts as 0 without horizon
  // lock, because it then has no effect.
  CoverKey key{
      calc, width, height, rotation, sp.horizonLock ? sp.manualRollAngle : 0.0f, sp.sectionStart, sp.sectionDuration};
  if (m_cover && m_cover->first == key) return m_cover->second;
  // Frames outside the section are not moved: only the section's can ask for more than 1.
  const std::size_t n = calc->correction.angle.size();
  std::size_t begin = 0, end = n;
  if (sp.sectionDuration != 0) {
    begin = std::min<std::size_t>(n, std::size_t(std::max<std::int32_t>(sp.sectionStart, 0)));
    end = std::min<std::size_t>(n, std::size_t(std::int64_t(sp.sectionStart) + sp.sectionDuration));
  }
  double largest = 1.0;
  for (std::size_t i = begin; i < end; ++i) {
    double ux, uy;
    const double angle = pictureCorrection(*calc, sp, static_cast<std::uint32_t>(i), rotation, width, height, ux, uy);
    largest = std::max(largest, coverScale(angle, ux, uy, width, height));
  }
  // Only the latest setting is remembered; this replaces the previous entry.
  m_cover.emplace(key, largest);
  return largest;
}

// Combines the stored parameters and calculations into the turn, scale and shift of one frame. It
// starts no calculation: if the parameters ask for a correction that has not been calculated, the
// result is kErrState. The output is written only on success.
Result Engine::frameTransform(std::uint32_t frame, std::uint32_t width, std::uint32_t height, ImageConfig rotation,
                              WarpTransform& transform) {
  if (rotation == -1) rotation = 0;  // the clip does not say
  if (!(rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270)) return kErrInvalidArg;
  std::shared_ptr<const ParsedClip> parsed;
  std::shared_ptr<const std::vector<float>> zoom;
  bool stabilize, breathing, hasStabilizeParam;
  StabilizeParam sp;
  float breathingMagnification;
  {
    // Everything is copied in one go, so a setParam or a new analysis during the call cannot mix
    // old and new values within a frame.
    std::lock_guard lock(m_stateMutex);
    parsed = m_clip;
    zoom = m_zoom;
    hasStabilizeParam = m_hasStabilizeParam;
    stabilize = m_hasStabilizeParam && m_stabilizeParam.apply;
    breathing = m_hasBreathingParam && m_breathingParam.apply;
    sp = m_stabilizeParam;
    breathingMagnification = m_breathingParam.magnification;
  }
  if (!parsed) return kErrState;
  if (frame >= parsed->frameCount()) return kErrInvalidArg;
  WarpTransform t;
  const double w = width, h = height;
  // The magnification of the frame: the stabilisation's (or, without it, the cropping factor that
  // lens distortion and rolling shutter ask for), the manual roll's, and the lens-breathing
  // magnification counted from the clip's widest view (the breathing zoom of the frame over the
  // clip's largest). Over the frame of the widest view it is the product of the magnifications the
  // parameters hold, as the panel's summary shows it. Covering the picture's edges may raise it,
  // but by one amount for the whole clip, never frame by frame.
  double scale = 1.0;
  double ux = 0, uy = 0;  // the shift before magnification, pixels
  std::shared_ptr<const StabilizeCalc> calc;
  if (stabilize) {
    calc = findStabilize(stabilizeKey(paramFlag(sp), sp.strength));
    if (!calc) return kErrState;
    // The calculation is looked up after the lock was released and may belong to a different clip
    // by now, so its length is checked separately.
    if (frame >= calc->correction.angle.size()) return kErrState;
    t.angleDegrees = pictureCorrection(*calc, sp, frame, rotation, w, h, ux, uy);
    scale = sp.magnification;
    if (sp.horizonLock && sp.manualRollAngle != 0) scale *= manualRollScale(sp.manualRollAngle, parsed->aspect);
  } else if (hasStabilizeParam && (sp.lensDistortion || sp.rollingShutter)) {
    scale = sp.croppingFactor;
  }
  if (breathing) {
    // Without stabilisation the flag is 0 and breathingKey ignores the strength. The lookup only
    // confirms that the calculation was made; the values used below come from the zoom series.
    const Flag flag = stabilize ? paramFlag(sp) : 0;
    if (!zoom || zoom->empty() || !findBreathing(breathingKey(flag, sp.strength))) return kErrState;
    const float widest = *std::max_element(zoom->begin(), zoom->end());
    // With a breathing magnification of 1.25 and a largest zoom of 1.25, a frame at 1.1 gets 1.25
    // * 1.1 / 1.25 = 1.1, and the frame with the largest zoom gets the full 1.25.
    scale *= double(breathingMagnification) * (*zoom)[frame] / widest;
  }
  // Covering sets a lower bound and does not multiply: a scale of 1.2 stays when 1.1 would cover,
  // and rises to 1.3 when that is needed.
  if (stabilize && !sp.allowBlackArea) scale = std::max(scale, clipCoverScale(calc, sp, rotation, width, height));
  t.scale = scale;
  // The shift was measured before magnification and grows with it: 10 pixels at scale 1.2 become
  // 12.
  t.tx = scale * ux;
  t.ty = scale * uy;
  transform = t;
  return kOk;
}

// Warps one picture from input to output, which must agree in size and format but may differ in
// row length and row order. With hostFrames set the data pointers are read as plain memory;
// otherwise they are passed to the Vulkan object, which brings the pixels over and takes the
// result back.
Result Engine::getFrame(Image& output, Image& input, std::uint32_t frame, ImageConfig config) {
  return guarded([&]() -> Result {
    if (m_settings.fails(Step::GetFrame)) return kErrFault;
    const std::uint32_t bpp = bytesPerPixel(input.format);
    auto validImage = [&](const Image& image) {
      // The side limits are tested before the row length, which keeps width * bpp small when it is
      // computed.
      return image.data && image.width > 0 && image.height > 0 && image.width <= kMaxImageSide &&
             image.height <= kMaxImageSide && image.bottomUp <= 1 && image.rowBytes >= image.width * bpp;
    };
    if (bpp == 0 || output.format != input.format || output.width != input.width || output.height != input.height ||
        !validImage(input) || !validImage(output)) {
      return kErrInvalidArg;
    }
    WarpTransform transform;
    if (Result r = frameTransform(frame, input.width, input.height, config, transform); r != kOk) return r;

    // Frames are warped one at a time, since m_scratch and the Vulkan object are shared. The
    // transform is worked out before this lock is taken.
    std::lock_guard lock(m_frameMutex);
    const std::size_t inBytes = std::size_t(input.rowBytes) * input.height;
    const std::size_t outBytes = std::size_t(output.rowBytes) * output.height;
    FrameView src{nullptr, input.width, input.height, input.rowBytes, input.format, input.bottomUp == 1};
    FrameView dst{nullptr, output.width, output.height, output.rowBytes, output.format, output.bottomUp == 1};
    if (m_settings.hostFrames) {
      src.data = static_cast<std::uint8_t*>(input.data);
      dst.data = static_cast<std::uint8_t*>(output.data);
      // A warp reads source pixels from places other than the one it writes, so on overlapping
      // buffers it would read pixels it had already replaced. The source is copied first; the
      // scratch buffer only grows and is reused for later frames.
      if (overlaps(input.data, inBytes, output.data, outBytes)) {
        if (m_scratch.size() < inBytes) m_scratch.resize(inBytes);
        std::memcpy(m_scratch.data(), input.data, inBytes);
        src.data = m_scratch.data();
      }
      return warpFrame(src, dst, transform) ? kOk : kErrInvalidArg;
    }
    if (!m_vulkan) return kErrDevice;
    src.data = m_vulkan->download(input.data, inBytes);
    dst.data = m_vulkan->outputStaging(outBytes);
    if (!src.data || !dst.data) return kErrDevice;
    if (!warpFrame(src, dst, transform)) return kErrInvalidArg;
    return m_vulkan->upload(output.data, outBytes) ? kOk : kErrDevice;
  });
}

// Sets the device that getFrame uses. A null device, kind none or a missing record releases the
// current one and counts as success. Holding m_frameMutex keeps the device from being changed in
// the middle of a frame.
Result Engine::initializeDevice(const Device* device) {
  return guarded([&]() -> Result {
    if (m_settings.fails(Step::InitializeDevice)) return kErrFault;
    std::lock_guard lock(m_frameMutex);
    if (!device || device->kind == kDeviceNone || !device->record) {
      m_vulkan.reset();
      return kOk;
    }
    if (device->kind != kDevicePluginVulkan && device->kind != kDeviceHostVulkan) return kErrInvalidArg;
    const DeviceRecord record = *device->record;
    // Repeated calls with the same device and instance keep the existing object instead of
    // building it anew.
    if (m_vulkan && m_vulkan->record().device == record.device && m_vulkan->record().instance == record.instance) {
      return kOk;
    }
    // The old object is released before the new one is created. If creation fails there is no
    // device left, and getFrame returns kErrDevice until a later call succeeds.
    m_vulkan.reset();
    m_vulkan = VulkanFrames::create(record);
    return m_vulkan ? kOk : kErrDevice;
  });
}

Result Engine::uninitializeDevice() {
  return guarded([&]() -> Result {
    std::lock_guard lock(m_frameMutex);
    m_vulkan.reset();
    return kOk;
  });
}

// Reads the two values without a lock, so polling does not wait for a running task. They are
// loaded one after the other and may come from slightly different moments.
Result Engine::getTaskStatus(Task task, Status* status, float* progress) {
  if (!status) return kErrInvalidArg;
  if (task >= kTaskCount) {
    *status = kStatusFailed;
    return kErrInvalidArg;
  }
  *status = m_tasks[task].status.load();
  if (progress) *progress = m_tasks[task].progress.load();
  return kOk;
}

// Only asks for the stop and returns without waiting; the worker notices at its next frameDone and
// finishTask then sets cancelled. A task that is idle or has ended is left as it is, and the call
// still returns kOk.
Result Engine::cancel(Task task) {
  return guarded([&]() -> Result {
    if (m_settings.fails(Step::Cancel)) return kErrFault;
    if (task >= kTaskCount) return kErrInvalidArg;
    TaskSlot& slot = m_tasks[task];
    std::lock_guard lock(slot.mutex);
    const Status status = slot.status.load();
    if (status == kStatusStarting || status == kStatusRunning) {
      slot.cancelRequested = true;
      slot.status = kStatusCancelling;
      slot.wake.notify_all();
    }
    return kOk;
  });
}

// Recomputes motion, zoom and calculations from the saved samples and keys, since a saved block
// holds no results. Everything is built in local objects and moved in at the end, so a failure
// leaves the engine as it was. The caller must hold m_startMutex with no task busy, because the
// task states are overwritten here.
Result Engine::rebuild(SavedAnalysis& saved) {
  NoProgress run;
  auto parsed = std::make_shared<ParsedClip>(std::move(saved.clip));
  std::shared_ptr<MotionPath> motion;
  std::shared_ptr<std::vector<float>> zoom;
  std::vector<std::shared_ptr<const StabilizeCalc>> stabilizeCalcs;
  std::vector<std::shared_ptr<const BreathingCalc>> breathingCalcs;
  if (saved.stabilizeAnalysed) {
    motion = std::make_shared<MotionPath>();
    if (analyzeStabilize(*parsed, run, *motion) != kOk) return kErrInvalidData;
  }
  if (saved.breathingAnalysed) {
    zoom = std::make_shared<std::vector<float>>();
    if (analyzeBreathing(*parsed, run, *zoom) != kOk) return kErrInvalidData;
  }
  for (const CalcKey& key : saved.stabilizeCalcs) {
    auto calc = std::make_shared<StabilizeCalc>();
    if (calculateStabilize(*parsed, *motion, key, run, *calc) != kOk) return kErrInvalidData;
    // Going through keep applies the same limit and uniqueness as a live run, and the saved order
    // is preserved, so the newest calculation is again at the back.
    keep<StabilizeCalc>(stabilizeCalcs, calc);
  }
  for (const CalcKey& key : saved.breathingCalcs) {
    auto calc = std::make_shared<BreathingCalc>();
    if (calculateBreathing(*zoom, key, run, *calc) != kOk) return kErrInvalidData;
    keep<BreathingCalc>(breathingCalcs, calc);
  }
  std::lock_guard lock(m_stateMutex);
  m_clip = parsed;
  m_motion = motion;
  m_zoom = zoom;
  m_stabilizeCalcs = std::move(stabilizeCalcs);
  m_breathingCalcs = std::move(breathingCalcs);
  auto mark = [&](Task task, bool done) {
    m_tasks[task].status = done ? kStatusCompleted : kStatusIdle;
    m_tasks[task].progress = done ? 100.0f : 0.0f;
  };
  mark(kTaskParse, true);
  mark(kTaskAnalyzeStabilize, m_motion != nullptr);
  mark(kTaskAnalyzeBreathing, m_zoom != nullptr);
  mark(kTaskCalculateStabilize, !m_stabilizeCalcs.empty());
  mark(kTaskCalculateBreathing, !m_breathingCalcs.empty());
  return kOk;
}

// Holds m_startMutex from the busy check to the end of the rebuild, so no task can start on state
// that is about to be replaced.
Result Engine::load(const Data* block) {
  return guarded([&]() -> Result {
    if (m_settings.fails(Step::Load)) return kErrFault;
    if (!block || (block->size && !block->data)) return kErrInvalidArg;
    std::lock_guard start(m_startMutex);
    if (anyTaskBusy()) return kErrBusy;
    SavedAnalysis saved;
    if (Result r = decodeSavedAnalysis(static_cast<const std::uint8_t*>(block->data), block->size, saved); r != kOk) {
      return r;
    }
    // The rebuild runs on the saved frame samples: with a clip parsed, only that clip's analysis is
    // taken, never another clip's.
    {
      std::lock_guard lock(m_stateMutex);
      if (m_clip && !sameSamples(*m_clip, saved.clip)) return kErrInvalidData;
    }
    return rebuild(saved);
  });
}

// block->size is the capacity on entry and the needed size on return. For 500 bytes, a null data
// pointer gives size 500 and kOk, and a capacity of 200 gives size 500 and kErrInvalidArg with
// nothing copied.
Result Engine::writeBlock(const std::vector<std::uint8_t>& bytes, Data* block) {
  const auto size = static_cast<std::uint32_t>(bytes.size());
  if (!block->data) {
    block->size = size;
    return kOk;
  }
  if (block->size < size) {
    block->size = size;
    return kErrInvalidArg;
  }
  if (size) std::memcpy(block->data, bytes.data(), size);
  block->size = size;
  return kOk;
}

Result Engine::save(Data* block) {
  return guarded([&]() -> Result {
    if (m_settings.fails(Step::Save)) return kErrFault;
    if (!block) return kErrInvalidArg;
    SavedAnalysis saved;
    {
      // The clip and keys are copied under the lock and encoded after it, so tasks can publish
      // during the encoding. Only the keys of the calculations are saved; rebuild computes their
      // values again.
      std::lock_guard lock(m_stateMutex);
      if (!m_clip) return kErrState;
      saved.clip = *m_clip;
      saved.stabilizeAnalysed = m_motion != nullptr;
      saved.breathingAnalysed = m_zoom != nullptr;
      for (const auto& c : m_stabilizeCalcs) saved.stabilizeCalcs.push_back(c->key);
      for (const auto& c : m_breathingCalcs) saved.breathingCalcs.push_back(c->key);
    }
    return writeBlock(encodeSavedAnalysis(saved), block);
  });
}

Result Engine::getData(DataType type, std::uint32_t first, std::uint32_t second, Data* block) {
  return guarded([&]() -> Result {
    if (m_settings.fails(Step::GetData)) return kErrFault;
    if (!block) return kErrInvalidArg;
    std::shared_ptr<const ParsedClip> parsed;
    std::shared_ptr<const StabilizeCalc> calc;
    bool hasParam;
    StabilizeParam sp;
    {
      std::lock_guard lock(m_stateMutex);
      parsed = m_clip;
      hasParam = m_hasStabilizeParam;
      sp = m_stabilizeParam;
      // The newest calculation serves the graph only while no stabilisation parameters have been
      // set. Once they are, the calculation must match them exactly, or the graph request returns
      // kErrState.
      if (!m_stabilizeCalcs.empty()) calc = m_stabilizeCalcs.back();
    }
    std::vector<std::uint8_t> bytes;
    if (type == kDataStabilizeGraph) {
      if (hasParam) calc = findStabilize(stabilizeKey(paramFlag(sp), sp.strength));
      if (!calc) return kErrState;
      if (first > second) return kErrInvalidArg;
      const auto& series = calc->correction.required;
      // The range is half-open and cut to the series: first 90 and second 200 on 100 frames give
      // 10 values, 80 bytes as doubles. A range wholly past the end gives an empty block, not an
      // error.
      const std::size_t end = std::min<std::size_t>(second, series.size());
      const std::size_t begin = std::min<std::size_t>(first, end);
      bytes.resize((end - begin) * sizeof(double));
      for (std::size_t i = begin; i < end; ++i) {
        const double v = series[i];
        std::memcpy(bytes.data() + (i - begin) * sizeof(double), &v, sizeof v);
      }
    } else if (type == kDataDevicesInUse) {
      const std::uint32_t count = VulkanFrames::liveCount();
      bytes.resize(sizeof count);
      std::memcpy(bytes.data(), &count, sizeof count);
    } else if (type == kDataManualRollMagnification) {
      // Before a clip is parsed the 16:9 picture shape stands in, so the magnification can be
      // asked for at any time. Without parameters it is 1.
      const double aspect = parsed ? parsed->aspect : 16.0 / 9.0;
      const float v = hasParam ? static_cast<float>(manualRollScale(sp.manualRollAngle, aspect)) : 1.0f;
      bytes.resize(sizeof v);
      std::memcpy(bytes.data(), &v, sizeof v);
    } else {
      return kErrInvalidArg;
    }
    return writeBlock(bytes, block);
  });
}

}  // namespace velm_engine
